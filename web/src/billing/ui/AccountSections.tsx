// The credit ("积分") and bill ("账单") sections of the account page, over the paid-feature store:
// usage, activity rewards and the ledger; the orders. The settings page mounts them.
import { createEffect, createSignal, For, Match, on, onMount, Show, Switch, type JSX } from 'solid-js';
import type { TrackEvent } from '../../analytics/analytics';
import { handleAuthError, screenErrorText } from '../../client/serviceClient';
import { formatCredits, formatCreditsDelta, formatMoney, formatShanghaiTime } from '../format';
import type { BenefitPackage, RecordPage } from '../gateway';
import { kLedgerPageSize, kOrdersPageSize, type LoadStatus, type PaidFeatureStore } from '../paidFeature';
import * as t from '../texts';
import './billing.css';

export interface CreditFigures {
  credits: number;
  used_credits: number;
  total_credits: number;
}

interface Notices {
  show: (text: string) => void;
  error: (text: string) => void;
}

/** The used share of a total, clamped to 0..1 (0 without a positive total), and its rounded percent. */
export function usedShare(used: number, total: number): { fraction: number; percent: number } {
  const fraction = total > 0 ? Math.min(1, Math.max(0, used / total)) : 0;
  return { fraction, percent: Math.round(fraction * 100) };
}

/** The number of pages, at least 1. */
export const pageCount = (total: number, pageSize: number) => Math.max(1, Math.ceil(total / pageSize));

function reportLoadFailure(error: unknown, notices: Notices, network: string) {
  if (handleAuthError(error, notices.show)) return;
  notices.error(screenErrorText(error, { service: t.kServiceFailed, network }));
}

export function Pager(props: { page: number; total: number; pageSize: number; onPage: (page: number) => void }) {
  const count = () => pageCount(props.total, props.pageSize);
  return (
    <nav class="billing-pager" aria-label={t.pagerLabel(props.page, count())}>
      <button type="button" class="billing-button" disabled={props.page <= 1} onClick={() => props.onPage(props.page - 1)}>
        {t.kPagerPrevious}
      </button>
      <span>
        {props.page} / {count()}
      </span>
      <button type="button" class="billing-button" disabled={props.page >= count()} onClick={() => props.onPage(props.page + 1)}>
        {t.kPagerNext}
      </button>
      <Show when={props.total === 0}>
        <span class="visually-hidden">{t.kPagerNoData}</span>
      </Show>
    </nav>
  );
}

/** A table of one page of records with its loading, failure and empty states and its pager. */
function RecordTable<T>(props: {
  class: string;
  columns: string[];
  status: LoadStatus;
  page: RecordPage<T> | null;
  pageSize: number;
  loading: string;
  empty: string;
  row: (item: T) => JSX.Element;
  onPage: (page: number, force?: boolean) => void;
}) {
  return (
    <Switch>
      <Match when={props.status === 'error'}>
        <button type="button" class="link-button" onClick={() => props.onPage(props.page?.page ?? 1, true)}>
          {t.kLoadFailedRetry}
        </button>
      </Match>
      <Match when={props.status === 'loading' || !props.page}>
        <p class="billing-muted">{props.loading}</p>
      </Match>
      <Match when={props.page!.items.length === 0}>
        <p class="billing-muted">{props.empty}</p>
      </Match>
      <Match when={props.page}>
        {(page) => (
          <>
            <table class={`billing-table ${props.class}`}>
              <thead>
                <tr>
                  <For each={props.columns}>{(column) => <th>{column}</th>}</For>
                </tr>
              </thead>
              <tbody>
                <For each={page().items}>{(item) => props.row(item)}</For>
              </tbody>
            </table>
            <Show when={page().total > props.pageSize}>
              <Pager page={page().page} total={page().total} pageSize={props.pageSize} onPage={props.onPage} />
            </Show>
          </>
        )}
      </Match>
    </Switch>
  );
}

export interface PointsSectionProps {
  store: PaidFeatureStore;
  user: () => CreditFigures | null | undefined;
  refreshUserInfo: () => Promise<void>;
  onOpenPricing: () => void;
  notices: Notices;
  track: TrackEvent;
  now?: () => number;
}

export function PointsSection(props: PointsSectionProps) {
  const store = props.store;
  const now = props.now ?? Date.now;
  const [ledgerPage, setLedgerPage] = createSignal(1);
  const balance = () => props.user()?.credits ?? null;

  const loadLedger = (page: number, force = true) => {
    setLedgerPage(page);
    store.loadCreditTransactions(page, { force }).catch((error) => reportLoadFailure(error, props.notices, t.kLedgerNetworkFailed));
  };
  const loadRewards = () => {
    store.loadBenefitPackages({ force: true }).catch((error) => handleAuthError(error, props.notices.show));
  };

  onMount(() => {
    void props.refreshUserInfo();
    loadLedger(ledgerPage());
    loadRewards();
    props.track('profile_points_exposed', { entry_source: 'profile_points', points_balance: balance(), membership_status: 'unknown' });
  });
  // A purchase, a redemption or a charge changes the figures: the records are read again.
  createEffect(
    on(
      () => {
        const user = props.user();
        return user ? `${user.credits}/${user.used_credits}/${user.total_credits}` : null;
      },
      () => {
        loadLedger(ledgerPage());
        loadRewards();
      },
      { defer: true },
    ),
  );

  const usage = () => {
    const user = props.user();
    return user ? { ...user, ...usedShare(user.used_credits, user.total_credits) } : null;
  };

  return (
    <section class="account-points">
      <div class="points-usage-head">
        <h3>{t.kPointsUsage}</h3>
        <button
          type="button"
          class="billing-button primary"
          onClick={() => {
            props.track('profile_get_more_points_clicked', { entry_source: 'profile_points', points_balance: balance() });
            props.onOpenPricing();
          }}
        >
          {t.kGetMorePoints}
        </button>
      </div>
      <Show when={usage()} fallback={<p class="billing-muted">{t.kPointsUsageLoading}</p>}>
        {(figures) => (
          <UsageBlock used={figures().used_credits} total={figures().total_credits} percent={figures().percent} fraction={figures().fraction}>
            <span class="points-remaining">
              {t.kPointsRemaining} {formatCredits(figures().credits)}
              {t.kCreditsUnit}
            </span>
          </UsageBlock>
        )}
      </Show>
      <Show when={(store.benefitPackages()?.items.length ?? 0) > 0}>
        <h3>
          {t.kRewardsTitle}
          <span class="billing-info" title={t.kRewardsInfo} aria-label={t.kRewardsInfo} role="img">
            ⓘ
          </span>
        </h3>
        <For each={store.benefitPackages()?.items}>{(reward) => <RewardBlock reward={reward} now={now} />}</For>
      </Show>
      <h3>{t.kLedgerTitle}</h3>
      <RecordTable
        class="ledger-table"
        columns={t.kLedgerColumns}
        status={store.creditTransactionsStatus()}
        page={store.creditTransactions()}
        pageSize={kLedgerPageSize}
        loading={t.kLedgerLoading}
        empty={t.kLedgerEmpty}
        onPage={(page) => loadLedger(page)}
        row={(entry) => (
          <tr>
            <td>{formatShanghaiTime(entry.occurredAt, { ledger: true })}</td>
            <td>{entry.displayLabel}</td>
            <td classList={{ 'ledger-gain': entry.creditsDelta > 0 }}>{formatCreditsDelta(entry.creditsDelta)}</td>
          </tr>
        )}
      />
    </section>
  );
}

function UsageBlock(props: { used: number; total: number; percent: number; fraction: number; expired?: boolean; children?: JSX.Element }) {
  return (
    <div class="points-usage" classList={{ expired: props.expired === true }}>
      <div class="points-usage-line">
        <span>
          <strong>{formatCredits(props.used)}</strong> / {formatCredits(props.total)}
          {t.kCreditsUnit} (已使用 {props.percent}%)
        </span>
        {props.children}
      </div>
      <div class="points-bar">
        <div class="points-bar-fill" style={{ width: `${props.fraction * 100}%` }} />
      </div>
    </div>
  );
}

function RewardBlock(props: { reward: BenefitPackage; now: () => number }) {
  const share = () => usedShare(props.reward.consumed, props.reward.total);
  const expired = () => Date.parse(props.reward.expiresAt) <= props.now();
  return (
    <UsageBlock used={props.reward.consumed} total={props.reward.total} percent={share().percent} fraction={share().fraction} expired={expired()}>
      <span>
        <Show when={expired()}>
          <span class="reward-expired">{t.kRewardExpired}</span>
        </Show>
        {t.kRewardExpiresPrefix}
        {formatShanghaiTime(props.reward.expiresAt, { seconds: true })}
      </span>
    </UsageBlock>
  );
}

export interface BillingSectionProps {
  store: PaidFeatureStore;
  notices: Notices;
}

export function BillingSection(props: BillingSectionProps) {
  const load = (page: number, force = false) => {
    props.store.loadOrders(page, { force }).catch((error) => reportLoadFailure(error, props.notices, t.kOrdersNetworkFailed));
  };
  onMount(() => load(1));
  return (
    <section class="account-billing">
      <RecordTable
        class="orders-table"
        columns={t.kOrderColumns}
        status={props.store.ordersStatus()}
        page={props.store.orders()}
        pageSize={kOrdersPageSize}
        loading={t.kOrdersLoading}
        empty={t.kOrdersEmpty}
        onPage={(page, force) => load(page, force)}
        row={(order) => (
          <tr>
            <td title={order.orderNo}>{order.orderNo}</td>
            <td>{order.paidAt ? formatShanghaiTime(order.paidAt, { ledger: true }) : t.kUnpaidTime}</td>
            <td>{order.planName}</td>
            <td>{formatCredits(order.grantedCredits)}</td>
            <td>{formatMoney(order.paidAmount)}</td>
            <td>{t.kOrderStatusLabels[order.status]}</td>
          </tr>
        )}
      />
    </section>
  );
}
