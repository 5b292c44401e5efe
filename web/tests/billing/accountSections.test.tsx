import { createRoot, createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CreditLedgerEntry, Order, PaidFeatureGateway, RecordPage } from '../../src/billing/gateway';
import { createPaidFeatureStore } from '../../src/billing/paidFeature';
import * as t from '../../src/billing/texts';
import { BillingSection, pageCount, PointsSection, usedShare, type CreditFigures } from '../../src/billing/ui/AccountSections';
import { ApiError } from '../../src/client/serviceClient';
import { flush } from '../support/deferred';

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  document.body.innerHTML = '';
});
const text = (css: string) => document.querySelector(css)?.textContent ?? null;
const rows = (css: string) => [...document.querySelectorAll(`${css} tbody tr`)].map((tr) => [...tr.children].map((td) => td.textContent));

const ledger = (count: number, total = count): RecordPage<CreditLedgerEntry> => ({
  items: Array.from({ length: count }, (_, i) => ({ creditsDelta: i === 0 ? 2000 : -35, occurredAt: '2026-03-01T09:05:00+08:00', displayLabel: i === 0 ? '充值' : '任务消耗' })),
  page: 1,
  pageSize: 10,
  total,
});

function setup(gateway: Partial<PaidFeatureGateway>) {
  const full = {
    getCreditTransactions: vi.fn(async () => ledger(0)),
    getBenefitPackages: vi.fn(async () => ({ items: [], page: 1, pageSize: 100, total: 0 })),
    getOrders: vi.fn(async () => ({ items: [], page: 1, pageSize: 10, total: 0 })),
    ...gateway,
  } as unknown as PaidFeatureGateway;
  const store = createRoot(() => createPaidFeatureStore({ gateway: full, refreshUserInfo: async () => {}, getCreditUpgradeConfirmed: () => null, markCreditUpgradeConfirmed: async () => {} }));
  const notices = { show: vi.fn(), error: vi.fn() };
  return { store, notices, gateway: full as unknown as Record<string, ReturnType<typeof vi.fn>> };
}

function points(gateway: Partial<PaidFeatureGateway>, user: CreditFigures | null = { credits: 1500, used_credits: 500, total_credits: 2000 }) {
  const s = setup(gateway);
  const [figures, setFigures] = createSignal(user);
  const root = document.createElement('div');
  document.body.append(root);
  dispose = render(
    () => <PointsSection store={s.store} user={figures} refreshUserInfo={async () => {}} onOpenPricing={() => {}} notices={s.notices} track={() => {}} now={() => Date.parse('2026-06-01T00:00:00Z')} />,
    root,
  );
  return { ...s, setFigures };
}

describe('the credit section', () => {
  it.each<[number, number, number, number]>([
    [500, 2000, 0.25, 25],
    [3, 0, 0, 0],
    [2500, 2000, 1, 100],
    [1, 3, 1 / 3, 33],
  ])('uses %d of %d: fraction %d, %d%%', (used, total, fraction, percent) => {
    expect(usedShare(used, total)).toEqual({ fraction, percent });
  });

  it.each<[number, number]>([
    [0, 1],
    [10, 1],
    [11, 2],
  ])('counts %d records as %d pages', (total, count) => expect(pageCount(total, 10)).toBe(count));

  it('shows usage, rewards and the ledger, with a pager beyond ten entries', async () => {
    const s = points({
      getCreditTransactions: vi.fn(async () => ledger(10, 11)),
      getBenefitPackages: vi.fn(async () => ({
        items: [
          { balance: 1500, consumed: 500, total: 2000, expiresAt: '2027-01-01T00:00:00+08:00' },
          { balance: 0, consumed: 200, total: 200, expiresAt: '2026-01-01T00:00:00+08:00' },
        ],
        page: 1,
        pageSize: 100,
        total: 2,
      })),
    });
    await flush();
    expect(text('.points-usage')).toContain('500 / 2,000 积分 (已使用 25%)');
    expect(text('.points-remaining')).toBe('剩余 1,500 积分');
    expect([...document.querySelectorAll('.points-usage')].map((block) => block.classList.contains('expired'))).toEqual([false, false, true]);
    expect(text('.reward-expired')).toBe(t.kRewardExpired);
    expect(rows('.ledger-table')[0]).toEqual(['2026.03.01   09:05', '充值', '+2,000']);
    expect(text('.billing-pager')).toContain('1 / 2');
    expect(document.querySelector('.billing-pager')?.getAttribute('aria-label')).toBe('第 1 页，共 2 页');

    // Changed figures read the records again.
    s.setFigures({ credits: 3500, used_credits: 500, total_credits: 4000 });
    await flush();
    expect(s.gateway.getCreditTransactions).toHaveBeenCalledTimes(2);
    expect(s.gateway.getBenefitPackages).toHaveBeenCalledTimes(2);
  });

  it('offers a retry after a failed ledger load and tells only a 401 of the rewards', async () => {
    const s = points(
      {
        getCreditTransactions: vi.fn().mockRejectedValueOnce(new TypeError('fetch')).mockResolvedValue(ledger(0)),
        getBenefitPackages: vi.fn().mockRejectedValue(new ApiError('登录已过期，请重新登录', 401)),
      },
      null,
    );
    await flush();
    expect(text('.account-points')).toContain(t.kPointsUsageLoading);
    expect(s.notices.error).toHaveBeenCalledWith(t.kLedgerNetworkFailed);
    expect(s.notices.show).toHaveBeenCalledWith('登录已过期，请重新登录');
    ([...document.querySelectorAll('button')].find((b) => b.textContent === t.kLoadFailedRetry) as HTMLButtonElement).click();
    await flush();
    expect(text('.account-points')).toContain(t.kLedgerEmpty);
  });
});

describe('the bill section', () => {
  const order = (status: Order['status'], paidAt: string | null): Order => ({
    orderNo: `O-${status}`,
    planName: '涡轮加速包',
    grantedCredits: 2000,
    paidAmount: { currency: 'CNY', amountMinor: 990 },
    status,
    paidAt,
  });

  it('lists the orders with their states', async () => {
    const s = setup({
      getOrders: vi.fn(async () => ({ items: [order('completed', '2026-03-01T09:05:00+08:00'), order('created', null)], page: 1, pageSize: 10, total: 2 })),
    });
    dispose = render(() => <BillingSection store={s.store} notices={s.notices} />, document.body.appendChild(document.createElement('div')));
    expect(text('.account-billing')).toContain(t.kOrdersLoading);
    await flush();
    expect(rows('.orders-table')).toEqual([
      ['O-completed', '2026.03.01   09:05', '涡轮加速包', '2,000', '¥9.9', '已完成'],
      ['O-created', '--', '涡轮加速包', '2,000', '¥9.9', '待支付'],
    ]);
    expect(document.querySelector('.billing-pager')).toBeNull();
  });

  it.each<[string, unknown, 'show' | 'error', string]>([
    ['a 401', new ApiError('登录已过期，请重新登录', 401), 'show', '登录已过期，请重新登录'],
    ['a service fault', new ApiError('boom', 500), 'error', t.kServiceFailed],
    ['a refusal', new ApiError('参数错误', 400), 'error', '参数错误'],
    ['no connection', new TypeError('fetch'), 'error', t.kOrdersNetworkFailed],
  ])('tells %s', async (_name, failure, kind, expected) => {
    const s = setup({ getOrders: vi.fn().mockRejectedValue(failure) });
    dispose = render(() => <BillingSection store={s.store} notices={s.notices} />, document.body.appendChild(document.createElement('div')));
    await flush();
    expect(s.notices[kind]).toHaveBeenCalledWith(expected);
    expect(text('.account-billing')).toContain(t.kLoadFailedRetry);
  });
});
