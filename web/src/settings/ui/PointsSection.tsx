// The points section: usage of the account's credits, the activity rewards and the credit ledger.
import { createEffect, createMemo, For, on, onMount, Show } from 'solid-js';
import { handleAuthError } from '../../client/serviceClient';
import { formatCreditChange, formatCredits, formatDateTime, usageFraction } from '../format';
import type { BenefitPackage, LedgerEntry, SettingsServices } from '../services';
import * as t from '../texts';
import { InfoIcon } from './icons';
import { createPageLoader, RecordTable } from './RecordTable';

export const kRewardsPageSize = 100;

function UsageBar(props: { fraction: number; muted?: boolean }) {
  return (
    <div class="usage-bar" classList={{ muted: props.muted }}>
      <div class="usage-fill" style={{ width: `${props.fraction * 100}%` }} />
    </div>
  );
}

function UsageLine(props: { used: number; total: number }) {
  const usage = () => usageFraction(props.used, props.total);
  return (
    <span class="usage-line">
      <b>{formatCredits(props.used)}</b>
      {`/ ${formatCredits(props.total)}${t.kPointsUnit}`}
      <span class="usage-percent">{`${t.kUsedPrefix}${usage().percent}%)`}</span>
    </span>
  );
}

export function pointsBalance(services: SettingsServices): number | null {
  const credits = services.auth.userInfo()?.credits;
  return typeof credits === 'number' ? credits : null;
}

export function PointsSection(props: { services: SettingsServices; onOpenPricing: () => void; now?: () => number }) {
  const services = props.services;
  const paid = services.paid;
  const now = props.now ?? Date.now;
  const user = () => services.auth.userInfo();
  const ledger = createPageLoader({
    load: paid ? paid.loadCreditTransactions : null,
    notify: services.toasts.show,
    toast: services.toasts.error,
    network: t.kLedgerNetworkFailed,
  });
  const loadRewards = () => {
    paid?.loadBenefitPackages(1, { force: true, pageSize: kRewardsPageSize }).catch((failure) => handleAuthError(failure, services.toasts.show));
  };
  const rewards = () => (paid?.benefitPackages()?.items ?? []) as BenefitPackage[];

  onMount(() => {
    void services.auth.refreshUserInfo();
    void ledger.go(ledger.page(), true);
    loadRewards();
    services.track('profile_points_exposed', {
      entry_source: 'profile_points',
      points_balance: pointsBalance(services),
      membership_status: 'unknown',
    });
  });
  // A new user record with the same figures reloads nothing.
  const figures = createMemo(() => [user()?.credits, user()?.used_credits, user()?.total_credits].join('|'));
  createEffect(
    on(
      figures,
      () => {
        void ledger.reload();
        loadRewards();
      },
      { defer: true },
    ),
  );

  return (
    <>
      <div class="settings-card">
        <div class="card-head">
          <h3>{t.kPointsUsage}</h3>
          <button
            type="button"
            class="button primary small"
            onClick={() => {
              services.track('profile_get_more_points_clicked', { entry_source: 'profile_points', points_balance: pointsBalance(services) });
              props.onOpenPricing();
            }}
          >
            {t.kGetMorePoints}
          </button>
        </div>
        <Show when={user()} fallback={<p class="muted">{t.kPointsUsageLoading}</p>}>
          {(record) => (
            <>
              <div class="usage-head">
                <UsageLine used={record().used_credits} total={record().total_credits} />
                <span class="usage-remaining">
                  {t.kRemaining} <b>{formatCredits(record().credits)}</b>
                  {t.kPointsUnit}
                </span>
              </div>
              <UsageBar fraction={usageFraction(record().used_credits, record().total_credits).fraction} />
            </>
          )}
        </Show>
      </div>
      <Show when={rewards().length > 0}>
        <div class="settings-card">
          <div class="card-head">
            <h3>
              {t.kActivityRewards}
              <span class="info-mark" title={t.kRewardsHint} aria-label={t.kRewardsHint} role="img">
                <InfoIcon size={14} />
              </span>
            </h3>
          </div>
          <For each={rewards()}>
            {(reward) => {
              const expired = () => new Date(reward.expiresAt).getTime() <= now();
              return (
                <div class="reward-block">
                  <div class="usage-head">
                    <span>
                      <UsageLine used={reward.consumed} total={reward.total} />
                      <Show when={expired()}>
                        <span class="badge expired">{t.kExpired}</span>
                      </Show>
                    </span>
                    <span class="muted">
                      {t.kExpiresAt}
                      {formatDateTime(reward.expiresAt, { seconds: true })}
                    </span>
                  </div>
                  <UsageBar fraction={usageFraction(reward.consumed, reward.total).fraction} muted={expired()} />
                </div>
              );
            }}
          </For>
        </div>
      </Show>
      <div class="settings-card">
        <div class="card-head">
          <h3>{t.kLedgerTitle}</h3>
        </div>
        <RecordTable<LedgerEntry>
          columns={t.kLedgerColumns}
          data={paid?.creditTransactions()}
          status={paid?.creditTransactionsStatus() ?? 'error'}
          failed={ledger.failed()}
          texts={{ loading: t.kLedgerLoading, empty: t.kLedgerEmpty }}
          page={ledger.page()}
          onPage={(page) => void ledger.go(page)}
          onRetry={() => void ledger.reload()}
          row={(entry) => (
            <tr>
              <td>{formatDateTime(entry.occurredAt, { table: true })}</td>
              <td>{entry.displayLabel}</td>
              <td classList={{ positive: entry.creditsDelta > 0 }}>{formatCreditChange(entry.creditsDelta)}</td>
            </tr>
          )}
        />
      </div>
    </>
  );
}
