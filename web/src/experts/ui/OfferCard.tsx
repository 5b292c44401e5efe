// The card of a waiting expert recommendation or switch, with its 30-second countdown, and the
// line shown while the expert's runtime is being prepared.
import { createSignal, onCleanup, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';
import * as t from '../../texts';
import type { OfferKind } from '../expertCall';
import { ExpertIcon, type IconLoader } from './ExpertIcon';
import { tagLine } from './ExpertCatalogPage';
import './experts.css';

export const kCountdownRefreshMs = 250;

/** Whole seconds left until the expiry, never below 0. */
export const secondsLeft = (expiresAt: number, now: number) => Math.max(0, Math.ceil((expiresAt - now) / 1000));

export interface OfferCardProps {
  kind: OfferKind;
  target: Expert;
  expiresAt: number;
  now: () => number;
  loadIcon: IconLoader;
  onResolve: (accepted: boolean) => void;
}

export function OfferCard(props: OfferCardProps) {
  const [now, setNow] = createSignal(props.now());
  const timer = setInterval(() => setNow(props.now()), kCountdownRefreshMs);
  onCleanup(() => clearInterval(timer));
  const recommend = () => props.kind === 'recommend';
  return (
    <section class="expert-offer" aria-label={recommend() ? t.kOfferRecommendLabel : t.kOfferSwitchLabel}>
      <div class="expert-offer-kind">{recommend() ? t.kOfferRecommendLabel : t.kOfferSwitchLabel}</div>
      <div class="expert-offer-body">
        <ExpertIcon expert={props.target} size={40} loadIcon={props.loadIcon} />
        <div class="expert-offer-text">
          <div class="expert-offer-name">{props.target.name}</div>
          <Show when={tagLine(props.target)}>
            <div class="expert-offer-tags">{tagLine(props.target)}</div>
          </Show>
          <div class="expert-offer-description">{props.target.description}</div>
        </div>
      </div>
      <div class="expert-offer-actions">
        <button type="button" class="expert-offer-decline" onClick={() => props.onResolve(false)}>
          {t.offerDeclineText(props.kind, secondsLeft(props.expiresAt, now()))}
        </button>
        <button type="button" class="expert-offer-accept" onClick={() => props.onResolve(true)}>
          {recommend() ? t.kOfferAcceptRecommend : t.kOfferAcceptSwitch}
        </button>
      </div>
    </section>
  );
}

export function ExpertPreparingLine() {
  return (
    <div class="expert-preparing" role="status">
      {t.kExpertPreparingRuntime}
      <span class="expert-ellipsis" aria-hidden="true">
        <span>.</span>
        <span>.</span>
        <span>.</span>
      </span>
    </div>
  );
}

/** Blocks new tasks until the old runtime's tasks are confirmed stopped. */
export function OwnershipBanner(props: { retrying: boolean; onRetry: () => void }) {
  return (
    <section class="expert-ownership-banner" role="alert" aria-label={t.kOwnershipBannerLabel}>
      <div>
        <p class="expert-ownership-title">{t.kOwnershipBannerTitle}</p>
        <p class="expert-ownership-hint">{t.kOwnershipBannerHint}</p>
      </div>
      <button type="button" disabled={props.retrying} onClick={() => props.onRetry()}>
        {props.retrying ? t.kOwnershipRetrying : t.kOwnershipRetry}
      </button>
    </section>
  );
}
