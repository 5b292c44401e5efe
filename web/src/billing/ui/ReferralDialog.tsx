// The invitation banner of the home page and its dialog: the user's invitation code, the friends
// invited so far, copying the invitation text, and the campaign rules.
import { createSignal, For, Match, Show, Switch } from 'solid-js';
import type { TrackEvent } from '../../analytics/analytics';
import { ApiError, handleAuthError } from '../../client/serviceClient';
import { formatCredits } from '../format';
import type { Referral } from '../gateway';
import * as t from '../texts';
import { BillingModal, CloseButton } from './parts';

export interface ReferralProps {
  loadReferral: () => Promise<Referral>;
  writeClipboard: (text: string) => Promise<void>;
  openUrl: (url: string) => Promise<void>;
  toast: { show: (text: string) => void; success: (text: string) => void; error: (text: string) => void };
  track: TrackEvent;
}

/** What "复制" puts on the clipboard. */
export const referralShareText = (code: string) => `${t.kReferralShareText}${t.kProductSite}\n邀请码：${code}`;

/** The banner button; it opens the dialog. */
export function ReferralBanner(props: ReferralProps) {
  const [open, setOpen] = createSignal(false);
  return (
    <>
      <button
        type="button"
        class="referral-banner"
        title={t.kReferralBanner}
        aria-label={t.kReferralBanner}
        onClick={() => {
          props.track('activity_banner_clicked');
          setOpen(true);
        }}
      >
        {t.kReferralBannerText}
      </button>
      <Show when={open()}>
        <ReferralDialog {...props} onClose={() => setOpen(false)} />
      </Show>
    </>
  );
}

export function ReferralDialog(props: ReferralProps & { onClose: () => void }) {
  const [view, setView] = createSignal<'main' | 'rules'>('main');
  const [loading, setLoading] = createSignal(true);
  const [record, setRecord] = createSignal<Referral | null>(null);

  props.track('activity_intro_exposed');
  props
    .loadReferral()
    .then(setRecord, (failure: unknown) => {
      if (handleAuthError(failure, props.toast.show)) return;
      props.toast.error(failure instanceof ApiError && failure.status >= 500 ? t.kServiceFailed : t.kReferralLoadFailed);
    })
    .finally(() => setLoading(false));

  async function copy() {
    const current = record();
    if (!current) return;
    props.track('referral_code_copy_clicked');
    try {
      await props.writeClipboard(referralShareText(current.referralCode));
      props.toast.success(t.kReferralCopied);
    } catch {
      props.toast.error(t.kReferralCopyFailed);
    }
  }

  const close = () => {
    setView('main');
    props.onClose();
  };

  return (
    <BillingModal label={t.kReferralPlan} class="referral-dialog">
      <CloseButton label={t.kReferralClose} onClick={close} />
      <Switch>
        <Match when={view() === 'main'}>
          <div class="referral-plan">{t.kReferralPlan}</div>
          <h2>{t.kReferralHeading}</h2>
          <p class="referral-text">
            {t.kReferralTextFirst}
            <br />
            {t.kReferralTextSecond}
          </p>
          <div class="referral-code-row">
            <span>{t.kReferralCodeLabel}</span>
            <strong class="referral-code">{record()?.referralCode || t.kReferralCodeUnknown}</strong>
            <Show when={loading()}>
              <span class="payment-spinner referral-loading" aria-hidden="true" />
            </Show>
            <button type="button" class="billing-button" disabled={loading() || !record()} onClick={() => void copy()}>
              {t.kReferralCopy}
            </button>
          </div>
          <div class="referral-figures">
            <span>
              {t.kReferralInvitedPrefix}
              {record()?.inviteeCount ?? 0}
              {t.kReferralInvitedLimit}
              {t.kReferralPeople}
            </span>
            <span>
              {t.kReferralEarnedPrefix}
              {formatCredits(record()?.rewardCredits ?? 0)}
              {t.kCreditsUnit}
            </span>
          </div>
          <Show
            when={(record()?.records.length ?? 0) > 0}
            fallback={
              <div class="referral-empty">
                <p>{t.kReferralNone}</p>
                <p>{t.kReferralNoneHint}</p>
              </div>
            }
          >
            <table class="referral-records">
              <thead>
                <tr>
                  <th>{t.kReferralPhoneHeading}</th>
                  <th>{t.kReferralTimeHeading}</th>
                </tr>
              </thead>
              <tbody>
                <For each={record()?.records}>
                  {(row) => (
                    <tr>
                      <td>{row.mobilePhone}</td>
                      <td>{row.invitedAt}</td>
                    </tr>
                  )}
                </For>
              </tbody>
            </table>
          </Show>
          <button
            type="button"
            class="link-button"
            onClick={() => {
              props.track('activity_rules_clicked');
              setView('rules');
            }}
          >
            {t.kReferralRulesButton}
          </button>
        </Match>
        <Match when={view() === 'rules'}>
          <button type="button" class="link-button" onClick={() => setView('main')}>
            ‹ {t.kReferralBack}
          </button>
          <h2>{t.kReferralRulesHeading}</h2>
          <ReferralRules openUrl={props.openUrl} />
        </Match>
      </Switch>
    </BillingModal>
  );
}

function RuleLink(props: { label: string; url: string; openUrl: (url: string) => Promise<void> }) {
  const open = () => void props.openUrl(props.url).catch((failure) => console.warn(t.kLogReferralLinkFailed, failure));
  return (
    <span
      class="link-button"
      role="link"
      tabIndex={0}
      onClick={open}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        open();
      }}
    >
      {props.label}
    </span>
  );
}

function ReferralRules(props: { openUrl: (url: string) => Promise<void> }) {
  return (
    <article class="billing-legal">
      <p>1. 活动期间，你可将专属邀请码分享给未注册 Dravnel 的好友；好友注册时填写你的邀请码并在桌面端完成首次对话后，邀请即视为成功。</p>
      <p>2. 每成功邀请 1 位好友，你和好友各得 1 份涡轮加速包（含 2000 积分），每个账号最多可获得 5 份邀请奖励。</p>
      <p>3. 奖励积分将在邀请成功后发放至账号，可在“设置 - 积分”中查看。</p>
      <p>
        4. 参与活动即表示你同意
        <RuleLink label={t.kReferralTermsLink} url={`${t.kProductSite}/terms`} openUrl={props.openUrl} />和
        <RuleLink label={t.kReferralPrivacyLink} url={`${t.kProductSite}/privacy`} openUrl={props.openUrl} />
        ；以不正当手段获取奖励的，Dravnel 有权取消奖励。
      </p>
    </article>
  );
}
