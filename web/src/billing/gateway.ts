// The paid-feature gateway: the service's user, credit, order and payment records turned into the
// interface's records, checked on the way in, and the payment sessions this run created.
import { encode } from 'uqr';
import { ApiError, type RequestOptions } from '../client/serviceClient';
import { cny, serviceTimeToIso, type Money } from './format';
import {
  kBillingSignInFirst,
  kFirstPurchaseBadge,
  kPaymentQrFailed,
  kPaymentSessionMissing,
  kPlanExperienceDescription,
  kPlanExperienceFeatures,
  kPlanExperienceName,
  kPlanNotPurchasable,
  kPlanRocketDescription,
  kPlanRocketFeatures,
  kPlanRocketName,
  kPlanTurboDescription,
  kPlanTurboFeatures,
  kPlanTurboName,
  kRedeemResultOdd,
} from './texts';

export type PlanId = 'experience' | 'turbo' | 'rocket';
export type PaymentChannel = 'alipay' | 'wechat';
export type OrderStatus = 'created' | 'paid' | 'completed' | 'failed' | 'closed';
export type PaymentStatus = OrderStatus | 'expired';

export interface Plan {
  id: PlanId;
  name: string;
  description: string;
  grantedCredits: number;
  price: Money | null;
  originalPrice: Money | null;
  purchasable: boolean;
  features: string[];
  badge: string | null;
}

export interface Catalog {
  campaignStatus: 'active' | 'inactive';
  firstPurchaseEligible: boolean;
  campaignEndsAt: string | null;
  plans: Plan[];
}

export interface CreditLedgerEntry {
  creditsDelta: number;
  occurredAt: string;
  displayLabel: string;
}

export interface BenefitPackage {
  balance: number;
  consumed: number;
  total: number;
  expiresAt: string;
}

export interface Order {
  orderNo: string;
  planName: string;
  grantedCredits: number;
  paidAmount: Money;
  status: OrderStatus;
  paidAt: string | null;
}

export interface RecordPage<T> {
  items: T[];
  page: number;
  pageSize: number;
  total: number;
}

export interface PaymentSession {
  sessionId: string;
  plan: Plan;
  channel: PaymentChannel;
  status: PaymentStatus;
  paymentUrl: string;
  qrCodeUrl: string | null;
  qrExpiresAt: string;
  pollAfterMs: number;
}

/** The user's invitations; phone numbers and times are shown as the service wrote them. */
export interface Referral {
  referralCode: string;
  inviteeCount: number;
  rewardCredits: number;
  records: { mobilePhone: string; invitedAt: string }[];
}

export interface RedeemResult {
  redeemedCredits: number;
  balance: number | null;
}

/** The end of the first-purchase campaign; it is active up to and including this instant. */
export const kCampaignEndsAt = '2026-12-31T23:59:59+08:00';
export const kPaymentSessionLifetimeMs = 900_000;
export const kFirstPollAfterMs = 1500;
export const kStatusRequestLimitMs = 10_000;
export const kPaymentSessionNotFound = 'PAYMENT_SESSION_NOT_FOUND';
export const kPaymentSessionExpired = 'PAYMENT_SESSION_EXPIRED';

const kProductNumbers: Partial<Record<PlanId, number>> = { turbo: 1, rocket: 2 };
const kPaymentMethods: Record<PaymentChannel, number> = { alipay: 1, wechat: 3 };

/** A service answer that breaks the record rules: the whole load fails, shown like a network failure. */
export class BillingDataError extends Error {
  constructor(text: string) {
    super(text);
    this.name = 'BillingDataError';
  }
}

export function planCatalog(firstPurchaseEligible: boolean, now: number): Catalog {
  const active = now <= Date.parse(kCampaignEndsAt);
  const discounted = firstPurchaseEligible && active;
  return {
    campaignStatus: active ? 'active' : 'inactive',
    firstPurchaseEligible,
    campaignEndsAt: active ? kCampaignEndsAt : null,
    plans: [
      {
        id: 'experience',
        name: kPlanExperienceName,
        description: kPlanExperienceDescription,
        grantedCredits: 2000,
        price: null,
        originalPrice: null,
        purchasable: false,
        features: kPlanExperienceFeatures,
        badge: null,
      },
      {
        id: 'turbo',
        name: kPlanTurboName,
        description: kPlanTurboDescription,
        grantedCredits: 2000,
        price: cny(discounted ? 990 : 4900),
        originalPrice: discounted ? cny(4900) : null,
        purchasable: true,
        features: kPlanTurboFeatures,
        badge: discounted ? kFirstPurchaseBadge : null,
      },
      {
        id: 'rocket',
        name: kPlanRocketName,
        description: kPlanRocketDescription,
        grantedCredits: 6000,
        price: cny(13900),
        originalPrice: null,
        purchasable: true,
        features: kPlanRocketFeatures,
        badge: null,
      },
    ],
  };
}

/** The service's order and payment numbers: 0 created, 1 paid, 2 completed, 3 failed, others closed. */
export function orderStatusOf(value: unknown): OrderStatus {
  switch (value) {
    case 0:
      return 'created';
    case 1:
      return 'paid';
    case 2:
      return 'completed';
    case 3:
      return 'failed';
    default:
      return 'closed';
  }
}

type Json = Record<string, unknown>;
const asRecord = (value: unknown, what: string): Json => {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new BillingDataError(`${what}: not an object`);
  return value as Json;
};
const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
function count(value: unknown, what: string): number {
  if (!isCount(value)) throw new BillingDataError(`${what}: not a non-negative integer`);
  return value;
}
function positive(value: unknown, what: string): number {
  if (!Number.isSafeInteger(value) || (value as number) <= 0) throw new BillingDataError(`${what}: not a positive integer`);
  return value as number;
}
const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Reads one page: `listKey` holds the records; page_size may be missing where `fallbackSize` is given. */
export function readPage<T>(body: unknown, listKey: string, read: (item: Json) => T, fallbackSize?: number): RecordPage<T> {
  const record = asRecord(body, 'page');
  const list = record[listKey];
  if (!Array.isArray(list)) throw new BillingDataError(`page: ${listKey} is not a list`);
  const pageSize = record.page_size === undefined && fallbackSize !== undefined ? fallbackSize : record.page_size;
  return {
    items: list.map((item) => read(asRecord(item, listKey))),
    page: positive(record.page_number, 'page_number'),
    pageSize: positive(pageSize, 'page_size'),
    total: count(record.total_count, 'total_count'),
  };
}

export const readLedgerEntry = (item: Json): CreditLedgerEntry => {
  if (!Number.isSafeInteger(item.credits)) throw new BillingDataError('ledger credits: not an integer');
  return {
    creditsDelta: item.credits as number,
    occurredAt: serviceTimeToIso(textOf(item.created_at)),
    displayLabel: textOf(item.type).trim() || '积分变动',
  };
};

export const readBenefitPackage = (item: Json): BenefitPackage => ({
  balance: count(item.credits, 'package credits'),
  consumed: count(item.used_credits, 'package used_credits'),
  total: count(item.total_credits, 'package total_credits'),
  expiresAt: serviceTimeToIso(textOf(item.expires_at)),
});

export const readOrder = (item: Json): Order => ({
  orderNo: textOf(item.order_no),
  planName: textOf(item.product_name),
  grantedCredits: count(item.total_koin, 'order total_koin'),
  paidAmount: cny(count(item.paid_amount, 'order paid_amount')),
  status: orderStatusOf(item.status),
  paidAt: typeof item.paid_at === 'string' && item.paid_at !== '' ? serviceTimeToIso(item.paid_at) : null,
});

const kLoopbackHost = /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/;

/** The origin of a service address on this machine's loopback over plain http (the stand-in), else null. */
export function loopbackHttpOrigin(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' && kLoopbackHost.test(url.hostname) ? url.origin : null;
  } catch {
    return null;
  }
}

/**
 * Whether a payment address may be shown in the dialog's frame: https, or, for a deployment whose
 * own service runs on this machine's loopback (the stand-in), that service's origin. Any other
 * scheme (javascript:, data:, about:, plain http elsewhere) would run inside the application's page.
 */
export function isFrameablePaymentUrl(text: string, serviceBaseUrl: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  if (url.protocol === 'https:') return true;
  const loopback = loopbackHttpOrigin(serviceBaseUrl);
  return loopback !== null && url.protocol === 'http:' && url.origin === loopback;
}

/** A QR image of the text as an SVG data URL: error correction M, no margin, 400 px wide. */
export function qrDataUrl(text: string): string {
  const { size, data } = encode(text, { ecc: 'M', border: 0 });
  let path = '';
  data.forEach((row, y) =>
    row.forEach((dark, x) => {
      if (dark) path += `M${x} ${y}h1v1h-1z`;
    }),
  );
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400" viewBox="0 0 ${size} ${size}" shape-rendering="crispEdges"><rect width="${size}" height="${size}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

/** The service calls the gateway makes (the service client's methods). */
export interface BillingService {
  apiGet: <T = unknown>(path: string, token?: string | null, options?: RequestOptions) => Promise<T>;
  apiPostJson: <T = unknown>(path: string, json: unknown, token?: string | null, options?: RequestOptions) => Promise<T>;
  apiPostEmpty: <T = unknown>(path: string, token: string | null, options?: RequestOptions) => Promise<T>;
}

export interface GatewayDeps {
  service: BillingService;
  getAccessToken: () => string | null;
  now?: () => number;
  /** The service's base address: a stand-in on the loopback may frame its own cashier page. */
  serviceBaseUrl?: string;
}

const pageQuery = (page: number, pageSize: number) => `page_number=${page}&page_size=${pageSize}`;

export function createPaidFeatureGateway(deps: GatewayDeps) {
  const now = deps.now ?? Date.now;
  let lastCatalog: Catalog | null = null;
  const sessions = new Map<string, PaymentSession>();

  function token(): string {
    const value = deps.getAccessToken();
    if (!value) throw new ApiError(kBillingSignInFirst, 401);
    return value;
  }

  async function getCatalog(): Promise<Catalog> {
    const user = asRecord(await deps.service.apiGet('/users', token()), 'user');
    lastCatalog = planCatalog(user.is_first_purchase_discount === true, now());
    return lastCatalog;
  }

  async function getPage<T>(path: string, listKey: string, read: (item: Json) => T, page: number, pageSize: number, sizeOptional = false) {
    const body = await deps.service.apiGet(`${path}?${pageQuery(page, pageSize)}`, token());
    return readPage(body, listKey, read, sizeOptional ? pageSize : undefined);
  }

  async function redeemCode(code: string): Promise<RedeemResult> {
    const trimmed = code.trim();
    const bearer = token();
    const userTotal = (user: unknown) => (user && typeof user === 'object' ? (user as Json).total_credits : undefined);
    const before = await deps.service.apiGet('/users', bearer);
    const answer = ((await deps.service.apiPostJson('/credits/redemptions', { code: trimmed }, bearer)) ?? {}) as Json;
    // The redemption is done; a failed read afterwards only removes one source of the figure.
    const [after, records] = await Promise.allSettled([
      deps.service.apiGet('/users', bearer),
      deps.service.apiGet('/credits/redemptions?page_number=1&page_size=1', bearer),
    ]);
    const afterUser = after.status === 'fulfilled' ? (after.value as Json | undefined) : undefined;
    const recordList = records.status === 'fulfilled' ? (records.value as Json | undefined)?.redemption_records : undefined;
    const matching = Array.isArray(recordList)
      ? (recordList as Json[]).find((record) => record && textOf(record.code).trim() === trimmed)
      : undefined;
    const beforeTotal = userTotal(before);
    const afterTotal = userTotal(afterUser);
    const growth = isCount(beforeTotal) && isCount(afterTotal) ? Math.max(0, afterTotal - beforeTotal) : undefined;
    const redeemed = [answer.redeemed_credits, answer.credits, matching?.credits, growth].find((value) => value !== undefined && value !== null);
    if (!Number.isSafeInteger(redeemed) || (redeemed as number) <= 0) throw new ApiError(kRedeemResultOdd, 502);
    const balance = isCount(answer.balance) ? answer.balance : isCount(afterUser?.credits) ? afterUser.credits : null;
    return { redeemedCredits: redeemed as number, balance };
  }

  async function createPaymentSession(input: { planId: PlanId; channel: PaymentChannel }, signal?: AbortSignal): Promise<PaymentSession> {
    const bearer = token();
    const catalog = lastCatalog ?? (await getCatalog());
    const plan = catalog.plans.find((p) => p.id === input.planId);
    const product = kProductNumbers[input.planId];
    if (!plan || !plan.purchasable || !plan.price || product === undefined) throw new ApiError(kPlanNotPurchasable, 400);
    const answer = asRecord(
      await deps.service.apiPostJson(
        '/orders',
        { product_id: product, payment_method: kPaymentMethods[input.channel], quit_url: '', return_url: '', code: '' },
        bearer,
        { signal },
      ),
      'order',
    );
    const paymentUrl = textOf(answer.payment_url).trim();
    // The cashier page is framed inside the application's page: only a safe address is shown.
    if (paymentUrl === '' || (input.channel === 'alipay' && !isFrameablePaymentUrl(paymentUrl, deps.serviceBaseUrl ?? ''))) {
      throw new ApiError(kPaymentQrFailed, 502);
    }
    const orderNo = textOf(answer.order_no);
    if (orderNo === '') throw new BillingDataError('order: no order_no');
    const discount = count(answer.discount_amount ?? 0, 'order discount_amount');
    const session: PaymentSession = {
      sessionId: orderNo,
      plan: {
        ...plan,
        name: textOf(answer.product_name) || plan.name,
        grantedCredits: count(answer.total_koin, 'order total_koin'),
        price: cny(count(answer.payable_amount, 'order payable_amount')),
        originalPrice: discount > 0 ? cny(count(answer.price, 'order price')) : null,
      },
      channel: input.channel,
      status: 'created',
      paymentUrl,
      qrCodeUrl: input.channel === 'wechat' ? qrDataUrl(paymentUrl) : null,
      qrExpiresAt: new Date(now() + kPaymentSessionLifetimeMs).toISOString(),
      pollAfterMs: kFirstPollAfterMs,
    };
    sessions.set(orderNo, session);
    return session;
  }

  async function getPaymentSession(sessionId: string, signal?: AbortSignal): Promise<PaymentSession> {
    const bearer = token();
    const known = sessions.get(sessionId);
    if (!known) throw new ApiError(kPaymentSessionMissing, 404, { code: kPaymentSessionNotFound });
    let next: PaymentSession;
    try {
      const answer = asRecord(
        await deps.service.apiGet(`/orders/${encodeURIComponent(sessionId)}`, bearer, { signal, timeoutMs: kStatusRequestLimitMs }),
        'order',
      );
      if (answer.order_no !== sessionId) throw new BillingDataError(`order: answer for ${String(answer.order_no)} instead of ${sessionId}`);
      const status: PaymentStatus = orderStatusOf(answer.status);
      const lapsed = status === 'created' && now() >= Date.parse(known.qrExpiresAt);
      next = { ...known, status: lapsed ? 'expired' : status };
    } catch (failure) {
      const stillOpen = known.status === 'created' || known.status === 'expired';
      if (!(failure instanceof ApiError) || failure.code !== kPaymentSessionExpired || !stillOpen) throw failure;
      next = { ...known, status: 'expired' };
    }
    sessions.set(sessionId, next);
    return next;
  }

  return {
    getCatalog,
    getCreditTransactions: (page: number, pageSize: number) => getPage('/credits/ledger', 'entries', readLedgerEntry, page, pageSize),
    getBenefitPackages: (page: number, pageSize: number) => getPage('/credits/benefit-packages', 'items', readBenefitPackage, page, pageSize),
    getOrders: (page: number, pageSize: number) => getPage('/orders', 'orders', readOrder, page, pageSize, true),
    acknowledgeCreditUpgradeNotice: async () => {
      await deps.service.apiPostEmpty('/users/credit-upgrade-confirmation', token());
    },
    redeemCode,
    /** Drops the catalog and the payment sessions of the previous account. */
    forget() {
      lastCatalog = null;
      sessions.clear();
    },
    getReferral: async (): Promise<Referral> => {
      const answer = asRecord(await deps.service.apiGet('/referrals', token()), 'referral');
      const records = Array.isArray(answer.referral_records) ? (answer.referral_records as unknown[]) : [];
      return {
        referralCode: textOf(answer.referral_code),
        inviteeCount: isCount(answer.invitee_count) ? answer.invitee_count : 0,
        rewardCredits: isCount(answer.reward_credits) ? answer.reward_credits : 0,
        records: records.map((record) => {
          const item = asRecord(record, 'referral record');
          return { mobilePhone: textOf(item.mobile_phone), invitedAt: textOf(item.invited_at) };
        }),
      };
    },
    createPaymentSession,
    getPaymentSession,
  };
}

export type PaidFeatureGateway = ReturnType<typeof createPaidFeatureGateway>;
