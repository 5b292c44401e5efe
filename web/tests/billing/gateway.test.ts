import { describe, expect, it } from 'vitest';
import {
  formatCredits,
  formatCreditsDelta,
  formatMoney,
  formatMoneyFixed,
  formatShanghaiTime,
  maskPhone,
  serviceTimeToIso,
} from '../../src/billing/format';
import {
  BillingDataError,
  createPaidFeatureGateway,
  isFrameablePaymentUrl,
  orderStatusOf,
  planCatalog,
  readPage,
  readLedgerEntry,
  readOrder,
  type BillingService,
} from '../../src/billing/gateway';
import * as t from '../../src/billing/texts';
import { ApiError } from '../../src/client/serviceClient';

type Handler = (body: unknown) => unknown;

/** The service calls by "METHOD /path?query"; each handler answers or throws. */
function fakeBillingService(routes: Record<string, Handler>) {
  const calls: { key: string; body: unknown; token: string | null | undefined; timeoutMs?: number }[] = [];
  const answer = async (key: string, body: unknown, token: string | null | undefined, timeoutMs?: number) => {
    calls.push({ key, body, token, timeoutMs });
    const handler = routes[key];
    if (!handler) throw new ApiError(`no route ${key}`, 404);
    return handler(body);
  };
  const service: BillingService = {
    apiGet: (path, token, options) => answer(`GET ${path}`, undefined, token, options?.timeoutMs) as never,
    apiPostJson: (path, json, token) => answer(`POST ${path}`, json, token) as never,
    apiPostEmpty: (path, token) => answer(`POST ${path}`, undefined, token) as never,
  };
  return { service, calls };
}

const kEnd = Date.parse('2026-12-31T23:59:59+08:00');
const order = (extra: Record<string, unknown> = {}) => ({
  order_no: 'O1001',
  payment_url: 'https://cashier.test/pay/O1001',
  product_name: '涡轮加速包',
  price: 4900,
  payable_amount: 990,
  discount_amount: 3910,
  total_koin: 2000,
  ...extra,
});

function gatewayWith(routes: Record<string, Handler>, options: { token?: string | null; now?: () => number; base?: string } = {}) {
  const fake = fakeBillingService({ 'GET /users': () => ({ credits: 100, total_credits: 100, is_first_purchase_discount: true }), ...routes });
  const gateway = createPaidFeatureGateway({
    service: fake.service,
    getAccessToken: () => (options.token === undefined ? 'tok' : options.token),
    now: options.now ?? (() => kEnd - 1000),
    serviceBaseUrl: options.base ?? 'https://svc.test/api',
  });
  return { gateway, calls: fake.calls };
}

describe('billing formats', () => {
  it.each<[number, string, string]>([
    [4900, '¥49', '¥49.00'],
    [990, '¥9.9', '¥9.90'],
    [1005, '¥10.05', '¥10.05'],
    [1234500, '¥12,345', '¥12,345.00'],
    [0, '¥0', '¥0.00'],
    [-3910, '', '-¥39.10'],
  ])('money %d fen reads %s and %s with two decimals', (fen, short, fixed) => {
    if (short) expect(formatMoney({ currency: 'CNY', amountMinor: fen })).toBe(short);
    expect(formatMoneyFixed(fen)).toBe(fixed);
  });

  it('writes credits grouped, changes signed, and masks phones', () => {
    expect(formatCredits(123456)).toBe('123,456');
    expect([formatCreditsDelta(2000), formatCreditsDelta(-35), formatCreditsDelta(0)]).toEqual(['+2,000', '-35', '0']);
    expect(formatMoney({ currency: 'CNY', amountMinor: 990 }, { blankAfterSign: true })).toBe('¥ 9.9');
    expect([maskPhone('13800001234'), maskPhone('138 0000 1234'), maskPhone('12345'), maskPhone(null)]).toEqual([
      '138****1234',
      '138****1234',
      t.kPaymentCurrentAccount,
      t.kPaymentCurrentAccount,
    ]);
  });

  it.each([
    ['2026.03.01 09:05', '2026-03-01T09:05:00+08:00'],
    ['2026-03-02 10:00:07', '2026-03-02T10:00:07+08:00'],
    ['2026-03-02T02:00:00Z', '2026-03-02T02:00:00Z'],
    ['2026.3.1 09:05', '2026.3.1 09:05'],
    ['', ''],
  ])('reads the service time %j as Beijing time', (text, iso) => {
    expect(serviceTimeToIso(text)).toBe(iso);
  });

  it('shows a time in Beijing time whatever the computer zone', () => {
    const saved = process.env.TZ;
    process.env.TZ = 'America/New_York';
    try {
      const iso = serviceTimeToIso('2026.03.01 09:05');
      expect(new Date(iso).toISOString()).toBe('2026-03-01T01:05:00.000Z');
      expect(formatShanghaiTime(iso)).toBe('2026-03-01 09:05');
      expect(formatShanghaiTime(iso, { seconds: true, ledger: true })).toBe('2026.03.01   09:05:00');
    } finally {
      process.env.TZ = saved;
    }
  });
});

describe('the plan catalog and record conversions', () => {
  it.each<[string, boolean, number, number, number | null, string | null, 'active' | 'inactive']>([
    ['eligible at the last second of the campaign', true, kEnd, 990, 4900, t.kFirstPurchaseBadge, 'active'],
    ['eligible one second later', true, kEnd + 1000, 4900, null, null, 'inactive'],
    ['not eligible during the campaign', false, kEnd - 1, 4900, null, null, 'active'],
  ])('turbo %s', (_name, eligible, now, price, listPrice, badge, status) => {
    const catalog = planCatalog(eligible, now);
    const turbo = catalog.plans.find((plan) => plan.id === 'turbo')!;
    expect(turbo.price?.amountMinor).toBe(price);
    expect(turbo.originalPrice?.amountMinor ?? null).toBe(listPrice);
    expect(turbo.badge).toBe(badge);
    expect(catalog.campaignStatus).toBe(status);
    expect(catalog.campaignEndsAt).toBe(status === 'active' ? '2026-12-31T23:59:59+08:00' : null);
    expect(catalog.plans.map((plan) => [plan.id, plan.purchasable, plan.price?.amountMinor ?? null])).toEqual([
      ['experience', false, null],
      ['turbo', true, price],
      ['rocket', true, 13900],
    ]);
  });

  it.each([
    [0, 'created'],
    [1, 'paid'],
    [2, 'completed'],
    [3, 'failed'],
    [4, 'closed'],
    [7, 'closed'],
    ['1', 'closed'],
  ])('maps order status %j to %s', (number, status) => {
    expect(orderStatusOf(number)).toBe(status);
  });

  const ledgerPage = (extra: Record<string, unknown>) => ({ entries: [], page_number: 1, page_size: 10, total_count: 0, ...extra });
  it.each<[string, Record<string, unknown>]>([
    ['a negative total', { total_count: -1 }],
    ['a fractional page size', { page_size: 10.5 }],
    ['a zero page number', { page_number: 0 }],
    ['a total beyond safe integers', { total_count: 2 ** 53 }],
    ['no list', { entries: null }],
    ['a ledger change that is no integer', { entries: [{ type: '充值', credits: 1.5, created_at: '' }] }],
  ])('fails the whole page on %s', (_name, extra) => {
    expect(() => readPage(ledgerPage(extra), 'entries', readLedgerEntry)).toThrow(BillingDataError);
  });

  it('reads ledger entries and orders, with the requested size for orders without one', () => {
    const ledger = readPage(
      ledgerPage({
        entries: [
          { type: ' 充值 ', credits: 2000, created_at: '2026.03.01 09:05' },
          { type: '  ', credits: -35, created_at: '2026-03-02 10:00:00' },
        ],
        total_count: 11,
      }),
      'entries',
      readLedgerEntry,
    );
    expect(ledger).toEqual({
      items: [
        { displayLabel: '充值', creditsDelta: 2000, occurredAt: '2026-03-01T09:05:00+08:00' },
        { displayLabel: '积分变动', creditsDelta: -35, occurredAt: '2026-03-02T10:00:00+08:00' },
      ],
      page: 1,
      pageSize: 10,
      total: 11,
    });
    const orders = readPage(
      { orders: [{ order_no: 'O1', product_name: '涡轮加速包', total_koin: 2000, paid_amount: 990, status: 2, paid_at: null }], page_number: 1, total_count: 1 },
      'orders',
      readOrder,
      10,
    );
    expect(orders.pageSize).toBe(10);
    expect(orders.items[0]).toEqual({ orderNo: 'O1', planName: '涡轮加速包', grantedCredits: 2000, paidAmount: { currency: 'CNY', amountMinor: 990 }, status: 'completed', paidAt: null });
    expect(() => readOrder({ order_no: 'O2', total_koin: 1, paid_amount: -1, status: 0 })).toThrow(BillingDataError);
  });
});

describe('the paid-feature gateway', () => {
  it('asks for a signed-in user before any call', async () => {
    const { gateway, calls } = gatewayWith({}, { token: null });
    await expect(gateway.getCatalog()).rejects.toMatchObject({ name: 'ApiError', status: 401, message: t.kBillingSignInFirst });
    await expect(gateway.getOrders(1, 10)).rejects.toMatchObject({ status: 401 });
    expect(calls).toEqual([]);
  });

  it('sends pages as page_number and page_size', async () => {
    const { gateway, calls } = gatewayWith({
      'GET /credits/ledger?page_number=2&page_size=10': () => ({ entries: [], page_number: 2, page_size: 10, total_count: 11 }),
    });
    expect(await gateway.getCreditTransactions(2, 10)).toEqual({ items: [], page: 2, pageSize: 10, total: 11 });
    expect(calls.map((c) => c.key)).toEqual(['GET /credits/ledger?page_number=2&page_size=10']);
  });

  // `records` null: the record page cannot be read (the redemption itself went through).
  const redeemed = (answer: unknown, records: unknown[] | null, totals: [number, number]) => {
    const users = [totals[0], totals[1]];
    return {
      'GET /users': () => ({ credits: 2000 + (users[0] ?? 0), total_credits: users.shift() }),
      'POST /credits/redemptions': () => answer,
      'GET /credits/redemptions?page_number=1&page_size=1': () => {
        if (records === null) throw new ApiError('boom', 500);
        return { redemption_records: records, page_number: 1, page_size: 1, total_count: records.length };
      },
    };
  };
  it.each<[string, unknown, unknown[] | null, [number, number], { redeemedCredits: number; balance: number | null } | null]>([
    ['the answer names the redeemed credits', { redeemed_credits: 100, credits: 7, balance: 2100 }, [], [0, 0], { redeemedCredits: 100, balance: 2100 }],
    ['the answer names only credits', { credits: 100 }, [], [0, 0], { redeemedCredits: 100, balance: 2000 }],
    ['a record with the same code', {}, [{ code: ' GIFT-100 ', credits: 80 }], [0, 0], { redeemedCredits: 80, balance: 2000 }],
    ['a record of another code: the growth of total credits', {}, [{ code: 'OTHER', credits: 80 }], [2000, 2050], { redeemedCredits: 50, balance: 4050 }],
    ['nothing at all', {}, [], [2000, 2000], null],
    ['a shrinking total', {}, [], [2000, 1900], null],
    ['an unreadable record page: the growth of total credits', {}, null, [2000, 2100], { redeemedCredits: 100, balance: 4100 }],
  ])('redeems a code: %s', async (_name, answer, records, totals, expected) => {
    const { gateway, calls } = gatewayWith(redeemed(answer, records, totals));
    const result = gateway.redeemCode('  GIFT-100 ');
    if (expected) await expect(result).resolves.toEqual(expected);
    else await expect(result).rejects.toMatchObject({ name: 'ApiError', status: 502, message: t.kRedeemResultOdd });
    expect(calls.find((c) => c.key === 'POST /credits/redemptions')?.body).toEqual({ code: 'GIFT-100' });
  });

  it('creates an order and turns it into a payment session', async () => {
    const now = kEnd - 1000;
    const { gateway, calls } = gatewayWith({ 'POST /orders': () => order() }, { now: () => now });
    const session = await gateway.createPaymentSession({ planId: 'turbo', channel: 'alipay' });
    expect(calls.find((c) => c.key === 'POST /orders')?.body).toEqual({ product_id: 1, payment_method: 1, quit_url: '', return_url: '', code: '' });
    expect(session).toMatchObject({
      sessionId: 'O1001',
      channel: 'alipay',
      status: 'created',
      paymentUrl: 'https://cashier.test/pay/O1001',
      qrCodeUrl: null,
      qrExpiresAt: new Date(now + 900_000).toISOString(),
      pollAfterMs: 1500,
      plan: { id: 'turbo', name: '涡轮加速包', grantedCredits: 2000, price: { amountMinor: 990 }, originalPrice: { amountMinor: 4900 } },
    });
    const wechat = await gatewayWith({ 'POST /orders': () => order({ discount_amount: 0, product_id: 2 }) }).gateway.createPaymentSession({ planId: 'rocket', channel: 'wechat' });
    expect(wechat.plan.originalPrice).toBeNull();
    expect(wechat.qrCodeUrl).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(atob(wechat.qrCodeUrl!.split(',')[1]!)).toContain('width="400"');
  });

  it.each<[string, string, 'alipay' | 'wechat', string]>([
    ['an empty payment address', '   ', 'wechat', 'https://svc.test/api'],
    ['a script address in the frame', 'javascript:alert(1)', 'alipay', 'https://svc.test/api'],
    ['a data address in the frame', 'data:text/html,<b>x</b>', 'alipay', 'https://svc.test/api'],
    ['plain http in the frame', 'http://cashier.test/pay', 'alipay', 'https://svc.test/api'],
    ['plain http to another loopback port', 'http://127.0.0.1:9/pay', 'alipay', 'http://127.0.0.1:47830/api'],
  ])('refuses %s', async (_name, url, channel, base) => {
    const { gateway } = gatewayWith({ 'POST /orders': () => order({ payment_url: url }) }, { base });
    await expect(gateway.createPaymentSession({ planId: 'turbo', channel })).rejects.toMatchObject({ name: 'ApiError', status: 502, message: t.kPaymentQrFailed });
  });

  it('frames https, or the loopback stand-in its own service names', () => {
    expect(isFrameablePaymentUrl('https://openapi.alipay.com/gateway?x=1', 'https://svc.test/api')).toBe(true);
    expect(isFrameablePaymentUrl('http://127.0.0.1:47830/pay/O1', 'http://127.0.0.1:47830/api')).toBe(true);
    expect(isFrameablePaymentUrl('https://user:pw@pay.test/', 'https://svc.test/api')).toBe(false);
    expect(isFrameablePaymentUrl('not a url', 'http://127.0.0.1:47830/api')).toBe(false);
  });

  it('refuses the free plan without an order', async () => {
    const { gateway, calls } = gatewayWith({ 'POST /orders': () => order() });
    await expect(gateway.createPaymentSession({ planId: 'experience', channel: 'alipay' })).rejects.toMatchObject({ status: 400, message: t.kPlanNotPurchasable });
    expect(calls.some((c) => c.key === 'POST /orders')).toBe(false);
  });

  it.each<[string, () => unknown, number, string | RegExp]>([
    ['created', () => ({ order_no: 'O/1', status: 0 }), 0, 'created'],
    ['created past its expiry', () => ({ order_no: 'O/1', status: 0 }), 900_000, 'expired'],
    ['paid', () => ({ order_no: 'O/1', status: 1 }), 0, 'paid'],
    ['the service says the session expired', () => { throw new ApiError('expired', 410, { code: 'PAYMENT_SESSION_EXPIRED' }); }, 0, 'expired'],
    ['another order in the answer', () => ({ order_no: 'O2', status: 1 }), 0, /instead of/],
    ['a service failure', () => { throw new ApiError('boom', 500); }, 0, /boom/],
  ])('reads a payment session: %s', async (_name, answer, later, expected) => {
    let now = 0;
    const { gateway, calls } = gatewayWith({ 'POST /orders': () => order({ order_no: 'O/1' }), 'GET /orders/O%2F1': answer }, { now: () => now });
    await gateway.createPaymentSession({ planId: 'turbo', channel: 'wechat' });
    now = later;
    const read = gateway.getPaymentSession('O/1');
    if (typeof expected === 'string') await expect(read).resolves.toMatchObject({ sessionId: 'O/1', status: expected });
    else await expect(read).rejects.toThrow(expected);
    expect(calls.at(-1)?.timeoutMs).toBe(10_000);
  });

  it('knows only the sessions it created', async () => {
    const { gateway } = gatewayWith({});
    await expect(gateway.getPaymentSession('O9')).rejects.toMatchObject({ status: 404, code: 'PAYMENT_SESSION_NOT_FOUND', message: t.kPaymentSessionMissing });
  });
});
