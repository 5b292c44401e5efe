// The pricing page: the plan cards, the redemption and campaign dialogs, the questions, and the
// payment dialog of a purchase. Leaving the page ends a payment in progress.
import { createSignal, For, Match, onCleanup, onMount, Show, Switch } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import { CampaignRules, kFaqItems } from '../billing/content';
import { formatMoney } from '../billing/format';
import type { Plan } from '../billing/gateway';
import type { PaidFeatureStore } from '../billing/paidFeature';
import * as t from '../billing/texts';
import { TextDialog } from '../billing/ui/parts';
import { PaymentDialog } from '../billing/ui/PaymentDialog';
import { RedeemDialog } from '../billing/ui/RedeemDialog';
import '../billing/ui/billing.css';
import { exposeOnce } from '../conversation/exposure';

export interface PricingPageProps {
  /** Where the page was opened from ("profile_points", "insufficient_points"). */
  source: string;
  onBack: () => void;
  store: PaidFeatureStore;
  phone: () => string | null | undefined;
  pointsBalance: () => number | null | undefined;
  toastError: (text: string) => void;
  track: TrackEvent;
}

/** What the analytics reports say about a plan. */
export function planProperties(plan: Plan, position: number) {
  return {
    plan_id: plan.id,
    plan_name: plan.name,
    price_minor: plan.price?.amountMinor ?? 0,
    original_price: plan.originalPrice?.amountMinor ?? null,
    points_amount: plan.grantedCredits,
    position,
  };
}

export function PricingPage(props: PricingPageProps) {
  const store = props.store;
  const source = () => props.source || 'unknown';
  const [redeemOpen, setRedeemOpen] = createSignal(false);
  const [rulesOpen, setRulesOpen] = createSignal(false);

  onMount(() => {
    void store.loadCatalog().catch(() => {});
    props.track('pricing_page_exposed', { platform: 'app', source: source(), points_balance: props.pointsBalance() ?? null });
  });
  onCleanup(() => store.cancelPayment());

  function buy(plan: Plan, position: number) {
    props.track('pricing_purchase_clicked', { ...planProperties(plan, position), entry_source: source() });
    void store.startPayment(plan.id, 'alipay');
  }

  return (
    <section class="page page-pricing" data-source={source()}>
      <header class="pricing-top">
        <button type="button" class="pricing-back" onClick={() => props.onBack()}>
          ‹ {t.kPricingBack}
        </button>
      </header>
      <div class="pricing-body">
        <h1 class="pricing-title">{t.kPricingTitle}</h1>
        <p class="pricing-subtitle">{t.kPricingSubtitle}</p>
        <Switch>
          <Match when={store.catalogStatus() === 'error' && !store.catalog()}>
            <div class="pricing-status" role="alert">
              <p>{t.kPricingLoadFailed}</p>
              <button type="button" class="billing-button" onClick={() => void store.loadCatalog({ force: true }).catch(() => {})}>
                {t.kPricingReload}
              </button>
            </div>
          </Match>
          <Match when={store.catalog()}>
            {(catalog) => (
              <>
                <div class="pricing-tools">
                  <button type="button" class="billing-button" onClick={() => setRedeemOpen(true)}>
                    {t.kRedeemOpen}
                  </button>
                </div>
                <div class="pricing-plans">
                  <For each={catalog().plans}>
                    {(plan, index) => <PlanCard plan={plan} position={index() + 1} onBuy={buy} track={props.track} />}
                  </For>
                </div>
                <div class="pricing-rules-row">
                  <button type="button" class="link-button" onClick={() => setRulesOpen(true)}>
                    {t.kCampaignRulesButton}
                  </button>
                </div>
                <section class="pricing-faq">
                  <h2>{t.kFaqTitle}</h2>
                  <For each={kFaqItems}>
                    {(item) => (
                      <details class="pricing-faq-item">
                        <summary>{item.question}</summary>
                        <p>{item.answer}</p>
                      </details>
                    )}
                  </For>
                </section>
              </>
            )}
          </Match>
          <Match when={true}>
            <p class="pricing-status">{t.kPricingLoading}</p>
          </Match>
        </Switch>
      </div>
      <PaymentDialog store={store} phone={props.phone} toastError={props.toastError} track={props.track} />
      <Show when={redeemOpen()}>
        <RedeemDialog redeemCode={store.redeemCode} onClose={() => setRedeemOpen(false)} toastError={props.toastError} />
      </Show>
      <Show when={rulesOpen()}>
        <TextDialog title={t.kCampaignRulesTitle} onClose={() => setRulesOpen(false)}>
          <CampaignRules />
        </TextDialog>
      </Show>
    </section>
  );
}

function PlanCard(props: { plan: Plan; position: number; onBuy: (plan: Plan, position: number) => void; track: TrackEvent }) {
  let card!: HTMLElement;
  onMount(() => exposeOnce(card, () => props.track('pricing_plan_exposed', planProperties(props.plan, props.position))));
  return (
    <article class="plan-card" classList={{ featured: props.plan.badge !== null }} data-plan={props.plan.id} ref={card}>
      <Show when={props.plan.badge}>{(badge) => <span class="plan-badge">{badge()}</span>}</Show>
      <h2 class="plan-name">{props.plan.name}</h2>
      <p class="plan-description">{props.plan.description}</p>
      <div class="plan-price">
        <strong>{props.plan.price ? formatMoney(props.plan.price) : t.kFreePrice}</strong>
        <Show when={props.plan.originalPrice}>
          {(list) => (
            <span class="plan-list-price">
              {t.kOriginalPricePrefix}
              <s>{formatMoney(list())}</s>
            </span>
          )}
        </Show>
      </div>
      <button
        type="button"
        class="billing-button primary plan-buy"
        disabled={!props.plan.purchasable}
        onClick={() => props.onBuy(props.plan, props.position)}
      >
        {props.plan.purchasable ? t.kBuyNow : t.kFreeTrial}
      </button>
      <ul class="plan-features">
        <For each={props.plan.features}>{(feature) => <li>{feature}</li>}</For>
      </ul>
    </article>
  );
}
