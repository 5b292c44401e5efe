import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPaidFeatureGateway, planCatalog, type PaymentSession } from '../../src/billing/gateway';
import { createPaidFeatureStore, type PaymentState } from '../../src/billing/paidFeature';
import { paymentErrorText } from '../../src/billing/paymentView';
import * as t from '../../src/billing/texts';
import { CreditUpgradeNotice } from '../../src/billing/ui/CreditUpgradeNotice';
import { kCashierSandbox, PaymentDialog } from '../../src/billing/ui/PaymentDialog';
import { RedeemDialog } from '../../src/billing/ui/RedeemDialog';
import { ApiError } from '../../src/client/serviceClient';
import { PricingPage } from '../../src/pages/PricingPage';
import { flush } from '../support/deferred';

const kNow = Date.parse('2026-06-01T00:00:00+08:00');
let dispose: (() => void) | undefined;

beforeEach(() => vi.useFakeTimers({ now: kNow, toFake: ['setTimeout', 'clearTimeout', 'Date'] }));
afterEach(() => {
  dispose?.();
  dispose = undefined;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const mount = (view: () => unknown) => {
  const root = document.createElement('div');
  document.body.append(root);
  dispose = render(view as never, root);
};
const byLabel = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const text = () => document.body.textContent ?? '';

/** A pricing page over a store whose service is scripted by path. */
function pricing(routes: Record<string, () => unknown> = {}) {
  const answers: Record<string, () => unknown> = {
    'GET /users': () => ({ is_first_purchase_discount: true, credits: 2000, total_credits: 2000 }),
    'POST /orders': () => ({ order_no: 'O1001', payment_url: 'https://cashier.test/pay/O1001', product_name: '涡轮加速包', price: 4900, payable_amount: 990, discount_amount: 3910, total_koin: 2000 }),
    'GET /orders/O1001': () => ({ order_no: 'O1001', status: 0 }),
    ...routes,
  };
  const call = async (key: string) => {
    const answer = answers[key];
    if (!answer) throw new ApiError(`no ${key}`, 404);
    return answer();
  };
  const gateway = createPaidFeatureGateway({
    service: {
      apiGet: (path) => call(`GET ${path}`) as never,
      apiPostJson: (path) => call(`POST ${path}`) as never,
      apiPostEmpty: (path) => call(`POST ${path}`) as never,
    },
    getAccessToken: () => 'tok',
  });
  const store = createPaidFeatureStore({ gateway, refreshUserInfo: async () => {}, getCreditUpgradeConfirmed: () => null, markCreditUpgradeConfirmed: async () => {} });
  const track = vi.fn();
  const toastError = vi.fn();
  const [shown, setShown] = createSignal(true);
  mount(() => (
    <>
      {shown() && (
        <PricingPage source="insufficient_points" onBack={() => {}} store={store} phone={() => '13800001234'} pointsBalance={() => 2000} toastError={toastError} track={track} />
      )}
    </>
  ));
  return { store, track, toastError, answers, leave: () => setShown(false) };
}

describe('the pricing page', () => {
  it('shows the plans and reports the page and each plan once seen', async () => {
    const page = pricing();
    expect(text()).toContain(t.kPricingLoading);
    await flush();
    const cards = [...document.querySelectorAll('.plan-card')];
    expect(cards.map((card) => card.querySelector('.plan-price')?.textContent)).toEqual([t.kFreePrice, '¥9.9原价：¥49', '¥139']);
    expect(cards[1]?.querySelector('.plan-badge')?.textContent).toBe(t.kFirstPurchaseBadge);
    const free = cards[0]?.querySelector('button') as HTMLButtonElement;
    expect([free.textContent, free.disabled]).toEqual([t.kFreeTrial, true]);
    expect(page.track).toHaveBeenCalledWith('pricing_page_exposed', { platform: 'app', source: 'insufficient_points', points_balance: 2000 });
    await vi.advanceTimersByTimeAsync(300);
    expect(page.track.mock.calls.filter(([name]) => name === 'pricing_plan_exposed').map(([, p]) => [p.plan_id, p.position])).toEqual([
      ['experience', 1],
      ['turbo', 2],
      ['rocket', 3],
    ]);
  });

  it('offers a reload when the plans cannot be read', async () => {
    const page = pricing({ 'GET /users': () => { throw new Error('offline'); } });
    await flush();
    expect(text()).toContain(t.kPricingLoadFailed);
    page.answers['GET /users'] = () => ({ is_first_purchase_discount: false });
    button(t.kPricingReload)!.click();
    await flush();
    expect(document.querySelectorAll('.plan-card')).toHaveLength(3);
  });

  it('buys a plan in the sandboxed cashier frame, switches to a WeChat code, and ends the payment on leaving', async () => {
    const page = pricing();
    await flush();
    (document.querySelector('[data-plan="turbo"] .plan-buy') as HTMLButtonElement).click();
    expect(page.track).toHaveBeenCalledWith('pricing_purchase_clicked', expect.objectContaining({ plan_id: 'turbo', price_minor: 990, original_price: 4900, entry_source: 'insufficient_points' }));
    await flush();
    const dialog = document.querySelector('.payment-dialog')!;
    expect([...dialog.querySelectorAll('.payment-rows dd')].map((d) => d.textContent)).toEqual(['涡轮加速包', '2,000 积分', '138****1234', '¥49.00', '-¥39.10', '¥9.90']);
    expect(dialog.querySelector('.payment-due')?.textContent).toBe('¥ 9.9');
    const frame = dialog.querySelector('iframe')!;
    expect([frame.getAttribute('sandbox'), frame.title, frame.getAttribute('src')]).toEqual([kCashierSandbox, t.kAlipayFrameTitle, 'https://cashier.test/pay/O1001']);
    expect(text()).toContain(t.kAlipayLoading);
    frame.dispatchEvent(new Event('load'));
    expect(text()).not.toContain(t.kAlipayLoading);

    page.answers['POST /orders'] = () => ({ order_no: 'O1002', payment_url: 'weixin://pay/O1002', product_name: '涡轮加速包', price: 4900, payable_amount: 990, discount_amount: 3910, total_koin: 2000 });
    button(t.kPaymentWechat)!.click();
    await flush();
    expect(page.track).toHaveBeenCalledWith('payment_method_selected', { payment_method: 'wechat', previous_method: 'alipay', plan_id: 'turbo' });
    const qr = document.querySelector<HTMLImageElement>('.payment-qr-image')!;
    expect([qr.alt, qr.src.startsWith('data:image/svg+xml')]).toEqual([t.kPaymentQrAlt, true]);
    expect(page.track).toHaveBeenCalledWith('payment_qr_exposed', { plan_id: 'turbo', payment_method: 'wechat', pay_amount: 990, discount_amount: 3910, points_amount: 2000 });
    expect(button(t.kPaymentWechat)?.getAttribute('aria-pressed')).toBe('true');

    page.leave();
    expect(page.store.paymentState().kind).toBe('idle');
    expect(document.querySelector('.payment-dialog')).toBeNull();
  });
});

describe('the payment dialog in each state', () => {
  const session = (extra: Partial<PaymentSession> = {}): PaymentSession => ({
    sessionId: 'O1',
    plan: planCatalog(false, kNow).plans[2]!,
    channel: 'wechat',
    status: 'created',
    paymentUrl: 'weixin://pay/O1',
    qrCodeUrl: 'data:image/svg+xml;base64,AA==',
    qrExpiresAt: new Date(kNow + 900_000).toISOString(),
    pollAfterMs: 1500,
    ...extra,
  });
  const failure = new ApiError('boom', 500);
  const plan = planCatalog(false, kNow).plans[2]!;

  function dialog(initial: PaymentState) {
    const [state, setState] = createSignal<PaymentState>(initial);
    const store = { paymentState: state, restartPayment: vi.fn(async () => true), refreshPaymentStatus: vi.fn(() => true), cancelPayment: vi.fn() };
    const toastError = vi.fn();
    mount(() => <PaymentDialog store={store} phone={() => '12'} toastError={toastError} track={() => {}} />);
    return { store, toastError, setState };
  }

  it.each<[string, PaymentState, string[], string | null, 'restartPayment' | 'refreshPaymentStatus' | 'cancelPayment' | null]>([
    ['creating', { kind: 'creating', plan, channel: 'alipay' }, [t.kQrCreating, t.kPaymentCurrentAccount], null, null],
    ['expired', { kind: 'expired', session: session({ status: 'expired' }) }, [t.kQrExpired, t.kQrRefresh], `${t.kQrExpired}，${t.kQrRefresh}`, 'restartPayment'],
    ['error with a session', { kind: 'error', plan, channel: 'wechat', session: session(), error: failure }, [t.kQrFailed], `${t.kQrFailed}，${t.kQrRetry}`, 'refreshPaymentStatus'],
    ['error without a session', { kind: 'error', plan, channel: 'wechat', error: failure }, [t.kQrFailed], `${t.kQrFailed}，${t.kQrRetry}`, 'restartPayment'],
    ['delivering', { kind: 'delivering', session: session({ status: 'paid' }), pollingStopped: false }, [t.kPaymentPaidTitle, `6,000${t.kCreditsDelivering}`], null, null],
    ['delivering, polling stopped', { kind: 'delivering', session: session({ status: 'paid' }), pollingStopped: true }, [t.kCreditsLate], t.kRefreshStatus, 'refreshPaymentStatus'],
    ['failed', { kind: 'failed', session: session({ status: 'failed' }) }, [t.kPaymentFailedTitle, t.kPaymentFailedText], t.kPayAgain, 'restartPayment'],
    ['closed', { kind: 'closed', session: session({ status: 'closed' }) }, [t.kOrderClosedTitle, t.kOrderClosedText], t.kPayAgain, 'restartPayment'],
    ['succeeded', { kind: 'succeeded', session: session({ status: 'completed' }) }, [t.kPurchaseDone, `6,000${t.kCreditsArrived}`], t.kDone, 'cancelPayment'],
  ])('%s', async (name, state, texts, action, operation) => {
    const { store } = dialog(state);
    for (const expected of texts) expect(text()).toContain(expected);
    expect(byLabel(t.kClosePayment) === null).toBe(name === 'succeeded');
    if (action) {
      (byLabel(action) ?? button(action))!.click();
      expect(store[operation!]).toHaveBeenCalledTimes(1);
    }
    if (name === 'failed') expect(store.restartPayment).toHaveBeenCalledWith('wechat');
  });

  it('announces each new error once', async () => {
    const poll = new Error('offline');
    const { toastError, setState } = dialog({ kind: 'ready', session: session(), pollError: poll });
    setState({ kind: 'ready', session: session(), pollError: poll });
    expect(toastError.mock.calls).toEqual([[t.kPaymentPollFailed]]);
    setState({ kind: 'error', plan, channel: 'wechat', session: session(), error: failure });
    expect(toastError.mock.calls.at(-1)).toEqual([t.kServiceFailed]);
    expect(toastError).toHaveBeenCalledTimes(2);
  });

  it.each<[string, PaymentState, unknown, string]>([
    ['a failed read while the code is shown', { kind: 'ready', session: session() }, new Error('x'), t.kPaymentPollFailed],
    ['a failed read while delivering', { kind: 'delivering', session: session(), pollingStopped: false }, new ApiError('x', 500), t.kPaymentPollFailed],
    ['delivery stopped on a service fault', { kind: 'delivering', session: session(), pollingStopped: true }, new ApiError('x', 503), t.kServiceFailed],
    ['a refused order', { kind: 'error', plan, channel: 'alipay', error: new ApiError('当前套餐不可购买', 400) }, new ApiError('当前套餐不可购买', 400), '当前套餐不可购买'],
    ['no connection', { kind: 'error', plan, channel: 'alipay', error: new TypeError('fetch') }, new TypeError('fetch'), t.kPaymentNetworkFailed],
  ])('tells %s', (_name, state, error, expected) => {
    expect(paymentErrorText(state, error)).toBe(expected);
  });
});

describe('the redemption dialog', () => {
  it.each<[string, () => Promise<never>, { field?: string; toast?: string }]>([
    ['a refused code at the field', () => Promise.reject(new ApiError('兑换码无效', 400, { field: 'code' })), { field: '兑换码无效' }],
    ['a service fault as a notice', () => Promise.reject(new ApiError('boom', 502)), { toast: t.kServiceFailed }],
    ['no connection as a notice', () => Promise.reject(new TypeError('fetch')), { toast: t.kRedeemNetworkFailed }],
  ])('tells %s', async (_name, redeem, expected) => {
    const toastError = vi.fn();
    mount(() => <RedeemDialog redeemCode={redeem} onClose={() => {}} toastError={toastError} />);
    const input = byLabel(t.kRedeemField) as HTMLInputElement;
    input.value = 'NOPE';
    input.dispatchEvent(new InputEvent('input', { bubbles: true }));
    button(t.kRedeemSubmit)!.click();
    await flush();
    expect(document.querySelector('.redeem-error')?.textContent ?? null).toBe(expected.field ?? null);
    expect(toastError.mock.calls).toEqual(expected.toast ? [[expected.toast]] : []);
  });

  it('asks for a code, then shows the credits it brought', async () => {
    const redeem = vi.fn(async () => ({ redeemedCredits: 1000, balance: 3000 }));
    mount(() => <RedeemDialog redeemCode={redeem} onClose={() => {}} toastError={() => {}} />);
    button(t.kRedeemSubmit)!.click();
    expect(document.querySelector('.redeem-error')?.textContent).toBe(t.kRedeemEmpty);
    const input = byLabel(t.kRedeemField) as HTMLInputElement;
    input.value = ' GIFT ';
    input.dispatchEvent(new InputEvent('input', { bubbles: true }));
    expect(document.querySelector('.redeem-error')).toBeNull();
    button(t.kRedeemSubmit)!.click();
    await flush();
    expect(redeem).toHaveBeenCalledWith(' GIFT ');
    expect(text()).toContain(t.kRedeemDone);
    expect(text()).toContain(`1,000${t.kCreditsArrived}`);
  });
});

describe('the credit-upgrade notice', () => {
  it('stays until the confirmation succeeds, whichever way it is closed', async () => {
    const [shows, setShows] = createSignal(true);
    const acknowledge = vi.fn().mockRejectedValueOnce(new ApiError('boom', 500)).mockImplementationOnce(async () => setShows(false));
    const toastError = vi.fn();
    mount(() => <CreditUpgradeNotice store={{ creditUpgradeNotice: () => ({ shouldShow: shows() }), acknowledgeCreditUpgradeNotice: acknowledge }} toastError={toastError} />);
    byLabel(t.kUpgradeClose)!.click();
    await flush();
    expect(toastError).toHaveBeenCalledWith(t.kServiceFailed);
    expect(text()).toContain(t.kUpgradeTitle);
    button(t.kUpgradeConfirm)!.click();
    await flush();
    expect(acknowledge).toHaveBeenCalledTimes(2);
    expect(text()).not.toContain(t.kUpgradeTitle);
  });
});
