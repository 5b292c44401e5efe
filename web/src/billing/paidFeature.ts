// The paid-feature store: the plan catalog, the credit ledger, the activity rewards and the orders,
// loaded and cached; the purchase of a credit package through a payment session polled until the
// credits arrive; redemption codes; the one-time credit-upgrade notice.
//
// One payment runs at a time. Every payment step takes an attempt number: timers and answers of an
// earlier attempt find it changed and do nothing, so a late answer never moves the dialog.
import { batch, createEffect, createMemo, createSignal, on, useContext, type Accessor } from 'solid-js';
import { PaidFeatureContext } from '../app/contexts';
import type {
  BenefitPackage,
  Catalog,
  CreditLedgerEntry,
  Order,
  PaidFeatureGateway,
  PaymentChannel,
  PaymentSession,
  Plan,
  PlanId,
  RecordPage,
  RedeemResult,
} from './gateway';

export const kDeliveryPollMs = 3000;
export const kMaxDeliveryPolls = 20;
export const kMaxPollFailures = 3;
export const kLedgerPageSize = 10;
export const kOrdersPageSize = 10;
export const kBenefitPageSize = 100;

export type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';

export type PaymentState =
  | { kind: 'idle' }
  | { kind: 'creating'; plan: Plan; channel: PaymentChannel }
  | { kind: 'ready'; session: PaymentSession; pollError?: unknown }
  | { kind: 'delivering'; session: PaymentSession; pollingStopped: boolean; pollError?: unknown }
  | { kind: 'expired' | 'failed' | 'closed' | 'succeeded'; session: PaymentSession }
  | { kind: 'error'; plan: Plan; channel: PaymentChannel; session?: PaymentSession; error: unknown };

export interface LoadOptions {
  force?: boolean;
}

/**
 * One cached record set: a load of the same key that is ready or in flight is shared unless forced;
 * only the latest load may set the data or the error, and a failure keeps the previous data.
 */
function createLoader<K, T>(fetch: (key: K) => Promise<T>, sameKey: (a: K, b: K) => boolean) {
  const [data, setData] = createSignal<T | null>(null);
  const [status, setStatus] = createSignal<LoadStatus>('idle');
  const [error, setError] = createSignal<unknown>(null);
  let sequence = 0;
  let lastKey: K | undefined;
  let inFlight: { key: K; promise: Promise<T> } | null = null;

  function load(key: K, options: LoadOptions = {}): Promise<T> {
    const current = data();
    if (!options.force && status() === 'ready' && current !== null && lastKey !== undefined && sameKey(lastKey, key)) {
      return Promise.resolve(current);
    }
    if (!options.force && inFlight && sameKey(inFlight.key, key)) return inFlight.promise;
    sequence += 1;
    const mine = sequence;
    lastKey = key;
    batch(() => {
      setStatus('loading');
      setError(null);
    });
    const promise = fetch(key).then(
      (value) => {
        if (mine === sequence) {
          batch(() => {
            setData(() => value);
            setStatus('ready');
          });
        }
        return value;
      },
      (failure: unknown) => {
        if (mine === sequence) {
          batch(() => {
            setError(() => failure);
            setStatus('error');
          });
        }
        throw failure;
      },
    );
    const entry = { key, promise };
    inFlight = entry;
    void promise.then(
      () => {},
      () => {},
    ).finally(() => {
      if (inFlight === entry) inFlight = null;
    });
    return promise;
  }

  return {
    data,
    status,
    error,
    load,
    /** Forgets the data and every load in flight. */
    reset() {
      sequence += 1;
      lastKey = undefined;
      inFlight = null;
      batch(() => {
        setData(null);
        setStatus('idle');
        setError(null);
      });
    },
    /** Loads the last key again (forced) when one was ever asked for. */
    reloadIfLoaded: (): Promise<unknown> => (lastKey === undefined ? Promise.resolve() : load(lastKey, { force: true })),
    loadedBefore: () => lastKey !== undefined,
  };
}

const samePage = (a: { page: number; pageSize: number }, b: { page: number; pageSize: number }) => a.page === b.page && a.pageSize === b.pageSize;

export interface PaidFeatureDeps {
  gateway: PaidFeatureGateway;
  refreshUserInfo: () => Promise<void>;
  getCreditUpgradeConfirmed: () => boolean | null;
  markCreditUpgradeConfirmed: () => Promise<void>;
  now?: () => number;
}

export function createPaidFeatureStore(deps: PaidFeatureDeps) {
  const { gateway } = deps;
  const now = deps.now ?? Date.now;

  const catalogLoader = createLoader<null, Catalog>(() => gateway.getCatalog(), () => true);
  const ledgerLoader = createLoader<{ page: number; pageSize: number }, RecordPage<CreditLedgerEntry>>(
    (key) => gateway.getCreditTransactions(key.page, key.pageSize),
    samePage,
  );
  const benefitLoader = createLoader<{ page: number; pageSize: number }, RecordPage<BenefitPackage>>(
    (key) => gateway.getBenefitPackages(key.page, key.pageSize),
    samePage,
  );
  const ordersLoader = createLoader<{ page: number; pageSize: number }, RecordPage<Order>>(
    (key) => gateway.getOrders(key.page, key.pageSize),
    samePage,
  );

  const [selectedPlanId, setSelectedPlanId] = createSignal<PlanId | null>(null);
  const [paymentState, setPaymentState] = createSignal<PaymentState>({ kind: 'idle' });
  const [paidDataRevision, setPaidDataRevision] = createSignal(0);
  const [upgradeAcknowledged, setUpgradeAcknowledged] = createSignal(false);

  const purchasablePlan = (catalog: Catalog | null, id: PlanId | null) =>
    catalog?.plans.find((plan) => plan.id === id && plan.purchasable && plan.price !== null) ?? null;

  async function loadCatalog(options: LoadOptions = {}): Promise<Catalog> {
    const catalog = await catalogLoader.load(null, options);
    if (catalogLoader.data() === catalog && selectedPlanId() !== null && !purchasablePlan(catalog, selectedPlanId())) {
      setSelectedPlanId(null);
    }
    return catalog;
  }

  function selectPlan(id: PlanId): boolean {
    if (!purchasablePlan(catalogLoader.data(), id)) return false;
    setSelectedPlanId(id);
    return true;
  }

  // ---- payment ----
  let attempt = 0;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let expiryTimer: ReturnType<typeof setTimeout> | null = null;
  let pollController: AbortController | null = null;
  let createController: AbortController | null = null;
  let failures = 0;
  let deliveryPolls = 0;
  let awaitingDelivery: PaymentSession | null = null;
  const seenPaid = new Set<string>();
  const seenCompleted = new Set<string>();

  const newAttempt = () => (attempt += 1);
  function disarmPollTimer() {
    if (pollTimer !== null) clearTimeout(pollTimer);
    pollTimer = null;
  }
  function disarmExpiry() {
    if (expiryTimer !== null) clearTimeout(expiryTimer);
    expiryTimer = null;
  }
  function stopPolling() {
    disarmPollTimer();
    pollController?.abort();
    pollController = null;
  }
  function resetCounts() {
    failures = 0;
    deliveryPolls = 0;
  }

  function schedulePoll(at: number, sessionId: string, delayMs: number) {
    disarmPollTimer();
    pollTimer = setTimeout(() => {
      pollTimer = null;
      if (at === attempt) void poll(at, sessionId);
    }, delayMs);
  }

  function armExpiry(at: number, session: PaymentSession) {
    disarmExpiry();
    const delay = Math.max(0, Date.parse(session.qrExpiresAt) - now());
    expiryTimer = setTimeout(() => {
      expiryTimer = null;
      if (at !== attempt) return;
      const state = paymentState();
      const same =
        (state.kind === 'ready' && state.session.sessionId === session.sessionId) ||
        (state.kind === 'error' && state.session?.sessionId === session.sessionId);
      if (!same) return;
      stopPolling();
      const current = state.kind === 'ready' ? state.session : (state.session as PaymentSession);
      setPaymentState({ kind: 'expired', session: { ...current, status: 'expired' } });
    }, delay);
  }

  function afterPaid(session: PaymentSession) {
    if (seenPaid.has(session.sessionId)) return;
    seenPaid.add(session.sessionId);
    void loadCatalog({ force: true }).catch(() => {});
    if (ordersLoader.loadedBefore()) void ordersLoader.reloadIfLoaded().catch(() => {});
  }

  function afterCompleted(session: PaymentSession) {
    if (seenCompleted.has(session.sessionId)) return;
    seenCompleted.add(session.sessionId);
    void Promise.allSettled([
      loadCatalog({ force: true }),
      ledgerLoader.reloadIfLoaded(),
      benefitLoader.reloadIfLoaded(),
      ordersLoader.reloadIfLoaded(),
      deps.refreshUserInfo(),
    ]).then(() => setPaidDataRevision((n) => n + 1));
  }

  function apply(at: number, session: PaymentSession) {
    if (at !== attempt) return;
    if (session.status === 'created') {
      resetCounts();
      setPaymentState({ kind: 'ready', session });
      armExpiry(at, session);
      schedulePoll(at, session.sessionId, session.pollAfterMs);
      return;
    }
    disarmExpiry();
    switch (session.status) {
      case 'paid':
        failures = 0;
        awaitingDelivery = session;
        if (deliveryPolls >= kMaxDeliveryPolls) {
          stopPolling();
          setPaymentState({ kind: 'delivering', session, pollingStopped: true });
        } else {
          setPaymentState({ kind: 'delivering', session, pollingStopped: false });
          schedulePoll(at, session.sessionId, kDeliveryPollMs);
        }
        afterPaid(session);
        return;
      case 'completed':
        stopPolling();
        awaitingDelivery = null;
        setPaymentState({ kind: 'succeeded', session });
        afterCompleted(session);
        return;
      default:
        stopPolling();
        awaitingDelivery = null;
        setPaymentState({ kind: session.status, session });
    }
  }

  type PollOutcome = { kind: 'answer'; session: PaymentSession } | { kind: 'ignored' } | { kind: 'failed'; error: unknown };

  async function poll(at: number, sessionId: string, retry = true): Promise<PollOutcome> {
    pollController?.abort();
    const controller = new AbortController();
    pollController = controller;
    const before = paymentState();
    if (before.kind === 'delivering' && before.session.sessionId === sessionId) deliveryPolls += 1;
    try {
      const session = await deps.gateway.getPaymentSession(sessionId, controller.signal);
      if (at !== attempt || controller.signal.aborted) return { kind: 'ignored' };
      if (session.status === 'paid' && paymentState().kind !== 'delivering') deliveryPolls += 1;
      apply(at, session);
      return { kind: 'answer', session };
    } catch (error) {
      // The gateway's own time limit is a failure; an abort by a newer poll or a cancel is not.
      if (at !== attempt || controller.signal.aborted) return { kind: 'ignored' };
      if (!retry) return { kind: 'failed', error };
      const state = paymentState();
      if ((state.kind !== 'ready' && state.kind !== 'delivering') || state.session.sessionId !== sessionId) return { kind: 'failed', error };
      failures += 1;
      if (state.kind === 'delivering') {
        const stop = deliveryPolls >= kMaxDeliveryPolls || failures >= kMaxPollFailures;
        setPaymentState({ kind: 'delivering', session: state.session, pollingStopped: stop, pollError: error });
        if (!stop) schedulePoll(at, sessionId, kDeliveryPollMs);
      } else if (failures < kMaxPollFailures) {
        setPaymentState({ kind: 'ready', session: state.session, pollError: error });
        schedulePoll(at, sessionId, state.session.pollAfterMs);
      } else {
        setPaymentState({ kind: 'error', plan: state.session.plan, channel: state.session.channel, session: state.session, error });
      }
      return { kind: 'failed', error };
    } finally {
      if (pollController === controller) pollController = null;
    }
  }

  async function startPayment(planId: PlanId, channel: PaymentChannel = 'alipay'): Promise<boolean> {
    if (awaitingDelivery) {
      const at = newAttempt();
      stopPolling();
      disarmExpiry();
      resetCounts();
      setSelectedPlanId(awaitingDelivery.plan.id);
      apply(at, awaitingDelivery);
      return true;
    }
    if (paymentState().kind === 'creating') return false;
    const plan = purchasablePlan(catalogLoader.data(), planId);
    if (!plan) return false;
    const at = newAttempt();
    disarmPollTimer();
    disarmExpiry();
    stopPolling();
    createController?.abort();
    resetCounts();
    setSelectedPlanId(planId);
    setPaymentState({ kind: 'creating', plan, channel });
    const controller = new AbortController();
    createController = controller;
    try {
      const session = await gateway.createPaymentSession({ planId, channel }, controller.signal);
      apply(at, session);
    } catch (error) {
      if (at === attempt) setPaymentState({ kind: 'error', plan, channel, error });
    } finally {
      if (createController === controller) createController = null;
    }
    return true;
  }

  async function restartPayment(channel?: PaymentChannel): Promise<boolean> {
    const state = paymentState();
    if (state.kind === 'idle' || state.kind === 'creating' || state.kind === 'delivering' || state.kind === 'succeeded') return false;
    const plan = state.kind === 'error' ? state.plan : state.session.plan;
    const stateChannel = state.kind === 'error' ? state.channel : state.session.channel;
    const nextChannel = channel ?? stateChannel;
    if (state.kind === 'expired') return startPayment(plan.id, nextChannel);
    const session = state.kind === 'ready' ? state.session : state.kind === 'error' ? state.session : undefined;
    if (session) {
      // The open order may have been paid meanwhile: look once before making a new one.
      const at = newAttempt();
      stopPolling();
      failures = 0;
      armExpiry(at, session);
      const outcome = await poll(at, session.sessionId, false);
      if (at !== attempt || outcome.kind === 'ignored') return false;
      if (outcome.kind === 'failed') {
        setPaymentState({ kind: 'error', plan, channel: stateChannel, session, error: outcome.error });
        return false;
      }
      if (outcome.session.status === 'paid' || outcome.session.status === 'completed') return true;
    }
    return startPayment(plan.id, nextChannel);
  }

  function refreshPaymentStatus(): boolean {
    const state = paymentState();
    const fromError = state.kind === 'error' && state.session !== undefined;
    const fromStopped = state.kind === 'delivering' && state.pollingStopped;
    if (!fromError && !fromStopped) return false;
    const session = state.session as PaymentSession;
    const at = newAttempt();
    stopPolling();
    resetCounts();
    if (fromStopped) {
      setPaymentState({ kind: 'delivering', session, pollingStopped: false });
    } else {
      setPaymentState({ kind: 'ready', session });
      armExpiry(at, session);
    }
    void poll(at, session.sessionId);
    return true;
  }

  function cancelPayment() {
    disarmPollTimer();
    disarmExpiry();
    newAttempt();
    stopPolling();
    createController?.abort();
    createController = null;
    resetCounts();
    batch(() => {
      setPaymentState({ kind: 'idle' });
      setSelectedPlanId(null);
    });
  }

  async function redeemCode(code: string): Promise<RedeemResult> {
    const result = await gateway.redeemCode(code);
    await Promise.allSettled([ledgerLoader.reloadIfLoaded(), benefitLoader.reloadIfLoaded(), deps.refreshUserInfo()]);
    setPaidDataRevision((n) => n + 1);
    return result;
  }

  const creditUpgradeNotice: Accessor<{ shouldShow: boolean }> = () => ({
    shouldShow: !upgradeAcknowledged() && deps.getCreditUpgradeConfirmed() === false,
  });

  async function acknowledgeCreditUpgradeNotice(): Promise<void> {
    await gateway.acknowledgeCreditUpgradeNotice();
    await deps.markCreditUpgradeConfirmed();
    setUpgradeAcknowledged(true);
  }

  return {
    catalog: catalogLoader.data,
    catalogStatus: catalogLoader.status,
    catalogError: catalogLoader.error,
    loadCatalog,
    creditUpgradeNotice,
    acknowledgeCreditUpgradeNotice,
    creditTransactions: ledgerLoader.data,
    creditTransactionsStatus: ledgerLoader.status,
    creditTransactionsError: ledgerLoader.error,
    loadCreditTransactions: (page = 1, options: LoadOptions = {}) => ledgerLoader.load({ page, pageSize: kLedgerPageSize }, options),
    benefitPackages: benefitLoader.data,
    benefitPackagesStatus: benefitLoader.status,
    benefitPackagesError: benefitLoader.error,
    loadBenefitPackages: (options: LoadOptions = {}) => benefitLoader.load({ page: 1, pageSize: kBenefitPageSize }, options),
    orders: ordersLoader.data,
    ordersStatus: ordersLoader.status,
    ordersError: ordersLoader.error,
    loadOrders: (page = 1, options: LoadOptions = {}) => ordersLoader.load({ page, pageSize: kOrdersPageSize }, options),
    selectedPlanId,
    selectPlan,
    clearSelectedPlan: () => setSelectedPlanId(null),
    paymentState,
    startPayment,
    restartPayment,
    refreshPaymentStatus,
    cancelPayment,
    redeemCode,
    paidDataRevision,
    /** The user's invitation record, read afresh each time the invitation dialog opens. */
    loadReferral: () => gateway.getReferral(),
    /**
     * Another account (or none) signs in: what was loaded, the payment and a purchase awaiting its
     * credits belong to the previous one and are forgotten.
     */
    followAccount(account: Accessor<string | null>) {
      const current = createMemo(account);
      createEffect(
        on(
          current,
          () => {
            cancelPayment();
            awaitingDelivery = null;
            seenPaid.clear();
            seenCompleted.clear();
            gateway.forget();
            for (const loader of [catalogLoader, ledgerLoader, benefitLoader, ordersLoader]) loader.reset();
            setUpgradeAcknowledged(false);
          },
          { defer: true },
        ),
      );
    },
  };
}

export type PaidFeatureStore = ReturnType<typeof createPaidFeatureStore>;

/** The paid-feature store of the signed-in interface, for the screens inside its provider. */
export function usePaidFeature(): PaidFeatureStore {
  const value = useContext(PaidFeatureContext);
  if (!value) throw new Error('usePaidFeature must be used within PaidFeatureProvider');
  return value;
}
