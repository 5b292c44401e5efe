import { createRoot, createSignal } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { planCatalog, type PaidFeatureGateway, type PaymentChannel, type PaymentSession, type PaymentStatus, type PlanId } from '../../src/billing/gateway';
import { createPaidFeatureStore } from '../../src/billing/paidFeature';
import { ApiError } from '../../src/client/serviceClient';
import { deferred } from '../support/deferred';

const kStart = Date.parse('2026-06-01T00:00:00Z');

/**
 * A gateway whose orders get numbers O1, O2, ... and whose status answers come from `statuses`
 * (a status, an error to throw, or 'hang' for a request that only ends by its abort).
 */
function fakeGateway() {
  let orders = 0;
  const created: { planId: PlanId; channel: PaymentChannel }[] = [];
  const polled: string[] = [];
  const statuses: (PaymentStatus | Error | 'hang')[] = [];
  const sessions = new Map<string, PaymentSession>();
  const catalog = planCatalog(true, kStart);
  const gateway = {
    getCatalog: vi.fn(async () => catalog),
    getCreditTransactions: vi.fn(async (page: number, pageSize: number) => ({ items: [], page, pageSize, total: 0 })),
    getBenefitPackages: vi.fn(async (page: number, pageSize: number) => ({ items: [], page, pageSize, total: 0 })),
    getOrders: vi.fn(async (page: number, pageSize: number) => ({ items: [], page, pageSize, total: 0 })),
    acknowledgeCreditUpgradeNotice: vi.fn(async () => {}),
    redeemCode: vi.fn(async () => ({ redeemedCredits: 100, balance: 2100 })),
    createPaymentSession: vi.fn(async (input: { planId: PlanId; channel: PaymentChannel }) => {
      created.push(input);
      orders += 1;
      const session: PaymentSession = {
        sessionId: `O${orders}`,
        plan: catalog.plans.find((p) => p.id === input.planId)!,
        channel: input.channel,
        status: 'created',
        paymentUrl: `https://pay.test/O${orders}`,
        qrCodeUrl: null,
        qrExpiresAt: new Date(Date.now() + 900_000).toISOString(),
        pollAfterMs: 1500,
      };
      sessions.set(session.sessionId, session);
      return session;
    }),
    forget: vi.fn(),
    getPaymentSession: vi.fn((id: string, signal?: AbortSignal) => {
      polled.push(id);
      const next = statuses.shift() ?? 'created';
      if (next === 'hang') {
        return new Promise<PaymentSession>((_, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }
      if (next instanceof Error) return Promise.reject(next);
      return Promise.resolve({ ...sessions.get(id)!, status: next });
    }),
  };
  return { gateway: gateway as unknown as PaidFeatureGateway & typeof gateway, created, polled, statuses };
}

function setup(confirmed: boolean | null = null) {
  const fake = fakeGateway();
  const refreshUserInfo = vi.fn(async () => {});
  const markCreditUpgradeConfirmed = vi.fn(async () => {});
  const store = createRoot(() =>
    createPaidFeatureStore({ gateway: fake.gateway, refreshUserInfo, getCreditUpgradeConfirmed: () => confirmed, markCreditUpgradeConfirmed }),
  );
  return { ...fake, store, refreshUserInfo, markCreditUpgradeConfirmed };
}

/** Lets timers up to `ms` fire and every answer they started settle. */
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

async function readyToPay(channel: PaymentChannel = 'alipay') {
  const s = setup();
  await s.store.loadCatalog();
  expect(await s.store.startPayment('turbo', channel)).toBe(true);
  expect(s.store.paymentState().kind).toBe('ready');
  return s;
}

describe('the payment of a credit package', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(kStart);
  });
  afterEach(() => vi.useRealTimers());

  it('polls a created order until it is paid, then until the credits are delivered', async () => {
    const s = await readyToPay();
    s.store.loadOrders();
    await advance(0);
    s.statuses.push('created', 'paid', 'paid', 'completed');
    await advance(1500);
    expect(s.store.paymentState().kind).toBe('ready');
    await advance(1500);
    expect(s.store.paymentState()).toMatchObject({ kind: 'delivering', pollingStopped: false });
    // The first paid answer reloads the catalog and the orders that were shown before.
    expect(s.gateway.getCatalog).toHaveBeenCalledTimes(2);
    expect(s.gateway.getOrders).toHaveBeenCalledTimes(2);
    await advance(3000);
    expect(s.store.paymentState().kind).toBe('delivering');
    await advance(3000);
    expect(s.store.paymentState().kind).toBe('succeeded');
    expect(s.refreshUserInfo).toHaveBeenCalledTimes(1);
    expect(s.store.paidDataRevision()).toBe(1);
    expect(s.gateway.getCreditTransactions).not.toHaveBeenCalled();
    await advance(10_000);
    expect(s.polled).toHaveLength(4);
  });

  it.each<[PaymentStatus, string]>([
    ['failed', 'failed'],
    ['closed', 'closed'],
    ['expired', 'expired'],
  ])('stops polling when the order is %s', async (status, kind) => {
    const s = await readyToPay();
    s.statuses.push(status);
    await advance(1500);
    expect(s.store.paymentState().kind).toBe(kind);
    await advance(10_000);
    expect(s.polled).toHaveLength(1);
  });

  it('turns three failed status reads into an error, and its retry polls the same order', async () => {
    const s = await readyToPay();
    const boom = new ApiError('boom', 500);
    s.statuses.push(boom, boom);
    await advance(1500);
    expect(s.store.paymentState()).toMatchObject({ kind: 'ready', pollError: boom });
    await advance(1500);
    expect(s.store.paymentState()).toMatchObject({ kind: 'ready', pollError: boom });
    // A read that outlives its limit counts like any failure.
    s.statuses.push(new Error('timed out'));
    await advance(1500);
    expect(s.store.paymentState()).toMatchObject({ kind: 'error', session: { sessionId: 'O1' } });
    await advance(10_000);
    expect(s.polled).toHaveLength(3);

    expect(s.store.refreshPaymentStatus()).toBe(true);
    expect(s.store.paymentState().kind).toBe('ready');
    await advance(0);
    expect(s.polled).toEqual(['O1', 'O1', 'O1', 'O1']);
    expect(s.created).toHaveLength(1);
  });

  it('stops after twenty delivery polls and resumes on a refresh', async () => {
    const s = await readyToPay();
    s.statuses.push(...Array<PaymentStatus>(40).fill('paid'));
    await advance(1500);
    expect(s.store.paymentState()).toMatchObject({ kind: 'delivering', pollingStopped: false });
    await advance(3000 * 25);
    expect(s.store.paymentState()).toMatchObject({ kind: 'delivering', pollingStopped: true });
    // The paid answer in ready counts as the first of the twenty.
    const polls = s.polled.length;
    expect(polls).toBe(20);
    await advance(30_000);
    expect(s.polled).toHaveLength(polls);
    s.statuses.length = 0;
    s.statuses.push('completed');
    expect(s.store.refreshPaymentStatus()).toBe(true);
    expect(s.store.paymentState()).toMatchObject({ kind: 'delivering', pollingStopped: false });
    await advance(0);
    expect(s.store.paymentState().kind).toBe('succeeded');
  });

  it('expires an unpaid code after 15 minutes; a restart makes a new order', async () => {
    const s = await readyToPay();
    s.statuses.push(...Array<PaymentStatus>(1000).fill('created'));
    await advance(900_000);
    expect(s.store.paymentState()).toMatchObject({ kind: 'expired', session: { sessionId: 'O1', status: 'expired' } });
    const polls = s.polled.length;
    await advance(10_000);
    expect(s.polled).toHaveLength(polls);
    expect(await s.store.restartPayment()).toBe(true);
    expect(s.store.paymentState()).toMatchObject({ kind: 'ready', session: { sessionId: 'O2' } });
    expect(s.created.map((c) => c.channel)).toEqual(['alipay', 'alipay']);
  });

  it.each<[string, PaymentStatus, string, number]>([
    ['still unpaid: a new order with the other method', 'created', 'ready', 2],
    ['paid meanwhile: the delivery view instead', 'paid', 'delivering', 1],
  ])('switches to WeChat, %s', async (_name, status, kind, orders) => {
    const s = await readyToPay('alipay');
    s.statuses.push(status);
    expect(await s.store.restartPayment('wechat')).toBe(true);
    expect(s.store.paymentState().kind).toBe(kind);
    expect(s.created).toHaveLength(orders);
    if (orders === 2) expect(s.created[1]).toEqual({ planId: 'turbo', channel: 'wechat' });
  });

  it('shows the delivery of a paid order again when buying after leaving the page', async () => {
    const s = await readyToPay();
    s.statuses.push('paid', 'hang');
    await advance(1500);
    expect(s.store.paymentState().kind).toBe('delivering');
    s.store.cancelPayment();
    expect(s.store.paymentState().kind).toBe('idle');
    expect(s.store.selectedPlanId()).toBeNull();
    expect(await s.store.startPayment('rocket', 'wechat')).toBe(true);
    expect(s.store.paymentState()).toMatchObject({ kind: 'delivering', session: { sessionId: 'O1' } });
    expect(s.store.selectedPlanId()).toBe('turbo');
    expect(s.created).toHaveLength(1);
  });

  it('ignores the answers of an attempt cancelled meanwhile', async () => {
    const s = setup();
    await s.store.loadCatalog();
    const order = deferred<PaymentSession>();
    s.gateway.createPaymentSession.mockImplementationOnce(() => order.promise);
    const starting = s.store.startPayment('turbo');
    expect(s.store.paymentState().kind).toBe('creating');
    expect(await s.store.startPayment('turbo')).toBe(false);
    s.store.cancelPayment();
    order.resolve({ ...(await s.gateway.createPaymentSession({ planId: 'turbo', channel: 'alipay' })), sessionId: 'late' });
    await starting;
    await advance(5000);
    expect(s.store.paymentState().kind).toBe('idle');
    expect(s.polled).toEqual([]);

    // A status read in flight when the dialog closes changes nothing either.
    await s.store.startPayment('turbo');
    const read = deferred<PaymentSession>();
    s.gateway.getPaymentSession.mockImplementationOnce(() => read.promise);
    await advance(1500);
    const open = s.store.paymentState() as { session: PaymentSession };
    s.store.cancelPayment();
    read.resolve({ ...open.session, status: 'completed' });
    await advance(0);
    expect(s.store.paymentState().kind).toBe('idle');
  });

  it('forgets the data and the undelivered purchase of the previous account when another signs in', async () => {
    const s = await readyToPay();
    const [account, setAccount] = createSignal<string | null>('13800000000');
    createRoot(() => s.store.followAccount(account));
    await s.store.loadOrders();
    s.statuses.push('paid', 'hang');
    await advance(1500);
    expect(s.store.paymentState().kind).toBe('delivering');
    setAccount(null);
    setAccount('13900000000');
    expect(s.store.paymentState().kind).toBe('idle');
    expect([s.store.catalog(), s.store.orders(), s.store.ordersStatus()]).toEqual([null, null, 'idle']);
    expect(s.gateway.forget).toHaveBeenCalled();
    await s.store.loadCatalog();
    await s.store.startPayment('turbo');
    expect(s.store.paymentState()).toMatchObject({ kind: 'ready', session: { sessionId: 'O2' } });
  });

  it.each<[string, PlanId, boolean]>([
    ['the free plan', 'experience', false],
    ['a plan not in the catalog yet', 'rocket', false],
  ])('makes no order for %s', async (_name, plan, loadFirst) => {
    const s = setup();
    if (plan === 'experience' || loadFirst) await s.store.loadCatalog();
    expect(await s.store.startPayment(plan)).toBe(false);
    expect(s.store.selectPlan(plan)).toBe(false);
    expect(s.created).toEqual([]);
  });

  it('turns a failed order creation into an error without session; a restart orders again', async () => {
    const s = setup();
    await s.store.loadCatalog();
    s.gateway.createPaymentSession.mockRejectedValueOnce(new ApiError('no', 502));
    await s.store.startPayment('rocket', 'wechat');
    expect(s.store.paymentState()).toMatchObject({ kind: 'error', channel: 'wechat', plan: { id: 'rocket' } });
    expect(s.store.refreshPaymentStatus()).toBe(false);
    expect(await s.store.restartPayment()).toBe(true);
    expect(s.store.paymentState().kind).toBe('ready');
    expect(s.gateway.createPaymentSession).toHaveBeenCalledTimes(2);
    expect(s.gateway.createPaymentSession).toHaveBeenLastCalledWith({ planId: 'rocket', channel: 'wechat' }, expect.any(AbortSignal));
  });
});

describe('the record loaders', () => {
  it('share a ready or running load unless forced, and only the latest load sets the data', async () => {
    const s = setup();
    const first = deferred<never>();
    const second = deferred<never>();
    s.gateway.getOrders.mockImplementationOnce(() => first.promise).mockImplementationOnce(() => second.promise);
    const a = s.store.loadOrders(1);
    expect(s.store.loadOrders(1)).toBe(a);
    const b = s.store.loadOrders(1, { force: true });
    second.resolve({ items: ['new'], page: 1, pageSize: 10, total: 1 } as never);
    await b;
    first.resolve({ items: ['old'], page: 1, pageSize: 10, total: 1 } as never);
    await a;
    expect(s.store.orders()?.items).toEqual(['new']);
    expect(s.store.ordersStatus()).toBe('ready');
    await s.store.loadOrders(1);
    expect(s.gateway.getOrders).toHaveBeenCalledTimes(2);
    await s.store.loadOrders(2);
    expect(s.gateway.getOrders).toHaveBeenLastCalledWith(2, 10);
  });

  it('keeps the data of a failed reload and passes the failure on', async () => {
    const s = setup();
    await s.store.loadCreditTransactions(1);
    s.gateway.getCreditTransactions.mockRejectedValueOnce(new Error('offline'));
    await expect(s.store.loadCreditTransactions(1, { force: true })).rejects.toThrow('offline');
    expect(s.store.creditTransactionsStatus()).toBe('error');
    expect(s.store.creditTransactions()).toEqual({ items: [], page: 1, pageSize: 10, total: 0 });
  });

  it('redeems, reloads what was shown and raises the revision', async () => {
    const s = setup();
    await s.store.loadBenefitPackages();
    expect(await s.store.redeemCode(' GIFT ')).toEqual({ redeemedCredits: 100, balance: 2100 });
    expect(s.gateway.getBenefitPackages).toHaveBeenCalledTimes(2);
    expect(s.gateway.getCreditTransactions).not.toHaveBeenCalled();
    expect(s.refreshUserInfo).toHaveBeenCalledTimes(1);
    expect(s.store.paidDataRevision()).toBe(1);
  });
});

describe('the credit-upgrade notice', () => {
  it.each<[boolean | null, boolean]>([
    [false, true],
    [true, false],
    [null, false],
  ])('shows when the confirmation is %j: %j', (confirmed, shows) => {
    expect(setup(confirmed).store.creditUpgradeNotice().shouldShow).toBe(shows);
  });

  it('stays until the confirmation call succeeded', async () => {
    const s = setup(false);
    s.gateway.acknowledgeCreditUpgradeNotice.mockRejectedValueOnce(new ApiError('no', 500));
    await expect(s.store.acknowledgeCreditUpgradeNotice()).rejects.toThrow('no');
    expect(s.store.creditUpgradeNotice().shouldShow).toBe(true);
    await s.store.acknowledgeCreditUpgradeNotice();
    expect(s.markCreditUpgradeConfirmed).toHaveBeenCalledTimes(1);
    expect(s.store.creditUpgradeNotice().shouldShow).toBe(false);
  });
});
