// The payment dialog: the order summary with the payment method and its QR code or cashier frame,
// then the delivery of the credits, the outcome, and the notices of failed status reads.
import { createEffect, createSignal, Match, on, Show, Switch } from 'solid-js';
import type { TrackEvent } from '../../analytics/analytics';
import { PaidServiceAgreement } from '../content';
import { formatCredits, formatMoney, formatMoneyFixed, maskPhone } from '../format';
import type { PaymentChannel, PaymentSession } from '../gateway';
import type { PaidFeatureStore, PaymentState } from '../paidFeature';
import { checkoutOf, paymentErrorText, paymentView, qrOverlay, stateError, summaryFigures } from '../paymentView';
import * as t from '../texts';
import { BillingModal, CheckMark, CloseButton, TextDialog } from './parts';

/** The frame's sandbox: the cashier page runs its own scripts and forms in its own origin. */
export const kCashierSandbox = 'allow-scripts allow-forms allow-same-origin allow-popups';

export interface PaymentDialogProps {
  store: Pick<PaidFeatureStore, 'paymentState' | 'restartPayment' | 'refreshPaymentStatus' | 'cancelPayment'>;
  phone: () => string | null | undefined;
  toastError: (text: string) => void;
  track: TrackEvent;
}

const sessionOf = (state: PaymentState): PaymentSession | undefined =>
  state.kind === 'idle' || state.kind === 'creating' ? undefined : state.session;

export function PaymentDialog(props: PaymentDialogProps) {
  const state = () => props.store.paymentState();
  const [agreementOpen, setAgreementOpen] = createSignal(false);

  // Each new error of the state is announced once.
  let announced: unknown;
  createEffect(() => {
    const current = state();
    const error = stateError(current);
    if (error === undefined || error === announced) return;
    announced = error;
    props.toastError(paymentErrorText(current, error));
  });

  return (
    <Show when={state().kind !== 'idle'}>
      <BillingModal label={t.kPaymentSummaryTitle} class="payment-dialog">
        <Show when={state().kind !== 'succeeded'}>
          <CloseButton label={t.kClosePayment} onClick={props.store.cancelPayment} />
        </Show>
        <Switch>
          <Match when={paymentView(state()) === 'checkout'}>
            <Checkout {...props} onAgreement={() => setAgreementOpen(true)} />
          </Match>
          <Match when={state().kind === 'delivering' && state()}>
            {(current) => <Delivering state={current() as Extract<PaymentState, { kind: 'delivering' }>} onRefresh={props.store.refreshPaymentStatus} />}
          </Match>
          <Match when={state().kind === 'failed' || state().kind === 'closed'}>
            <div class="payment-outcome" data-outcome={state().kind}>
              <h2>{state().kind === 'failed' ? t.kPaymentFailedTitle : t.kOrderClosedTitle}</h2>
              <p>{state().kind === 'failed' ? t.kPaymentFailedText : t.kOrderClosedText}</p>
              <button type="button" class="billing-button primary" onClick={() => void props.store.restartPayment(sessionOf(state())?.channel)}>
                {t.kPayAgain}
              </button>
            </div>
          </Match>
          <Match when={state().kind === 'succeeded'}>
            <div class="payment-outcome" data-outcome="succeeded">
              <CheckMark />
              <h2>{t.kPurchaseDone}</h2>
              <p>
                {formatCredits(sessionOf(state())?.plan.grantedCredits ?? 0)}
                {t.kCreditsArrived}
              </p>
              <button type="button" class="billing-button primary" onClick={props.store.cancelPayment}>
                {t.kDone}
              </button>
            </div>
          </Match>
        </Switch>
      </BillingModal>
      <Show when={agreementOpen()}>
        <TextDialog title={t.kPaymentAgreementTitle} onClose={() => setAgreementOpen(false)}>
          <PaidServiceAgreement />
        </TextDialog>
      </Show>
    </Show>
  );
}

function Checkout(props: PaymentDialogProps & { onAgreement: () => void }) {
  const state = () => props.store.paymentState();
  const checkout = () => checkoutOf(state());
  const figures = () => {
    const current = checkout();
    return current ? summaryFigures(current.plan) : { listPrice: 0, discount: 0, payable: 0 };
  };
  const creating = () => state().kind === 'creating';

  function choose(channel: PaymentChannel) {
    const current = checkout();
    if (!current || current.channel === channel) return;
    props.track('payment_method_selected', { payment_method: channel, previous_method: current.channel, plan_id: current.plan.id });
    void props.store.restartPayment(channel);
  }

  return (
    <div class="payment-checkout">
      <section class="payment-summary">
        <div class="payment-brand">{t.kPaymentSummaryTitle}</div>
        <div class="payment-due-label">{t.kPaymentDue}</div>
        <div class="payment-due">{formatMoney({ currency: 'CNY', amountMinor: figures().payable }, { blankAfterSign: true })}</div>
        <dl class="payment-rows">
          <dt>{t.kPaymentPlan}</dt>
          <dd>{checkout()?.plan.name}</dd>
          <dt>{t.kPaymentCredits}</dt>
          <dd>
            {formatCredits(checkout()?.plan.grantedCredits ?? 0)}
            {t.kCreditsUnit}
          </dd>
          <dt>{t.kPaymentAccount}</dt>
          <dd>{maskPhone(props.phone())}</dd>
        </dl>
        <dl class="payment-rows payment-breakdown">
          <dt>{t.kPaymentListPrice}</dt>
          <dd>{formatMoneyFixed(figures().listPrice)}</dd>
          <dt>{t.kPaymentDiscount}</dt>
          <dd>{formatMoneyFixed(figures().discount)}</dd>
          <dt>{t.kPaymentPayable}</dt>
          <dd class="payment-payable">{formatMoneyFixed(figures().payable)}</dd>
        </dl>
      </section>
      <section class="payment-method">
        <h3>{t.kPaymentChooseMethod}</h3>
        <div class="payment-channels">
          <button type="button" class="payment-channel" aria-pressed={checkout()?.channel === 'alipay'} disabled={creating()} onClick={() => choose('alipay')}>
            {t.kPaymentAlipay}
          </button>
          <button type="button" class="payment-channel" aria-pressed={checkout()?.channel === 'wechat'} disabled={creating()} onClick={() => choose('wechat')}>
            {t.kPaymentWechat}
          </button>
        </div>
        <QrArea {...props} />
        <p class="payment-agreement">
          {t.kPaymentAgreementPrefix}
          <button type="button" class="link-button" onClick={props.onAgreement}>
            {t.kPaymentAgreementLink}
          </button>
        </p>
      </section>
    </div>
  );
}

function QrArea(props: PaymentDialogProps) {
  const state = () => props.store.paymentState();
  const session = () => sessionOf(state());
  const [loadedUrl, setLoadedUrl] = createSignal<string | null>(null);
  const exposed = new Set<string>();

  // The first time a QR picture shows for a plan and payment address.
  createEffect(
    on(session, (current) => {
      if (!current?.qrCodeUrl) return;
      const key = `${current.plan.id}\n${current.paymentUrl}`;
      if (exposed.has(key)) return;
      exposed.add(key);
      const figures = summaryFigures(current.plan);
      props.track('payment_qr_exposed', {
        plan_id: current.plan.id,
        payment_method: current.channel,
        pay_amount: figures.payable,
        discount_amount: figures.listPrice - figures.payable,
        points_amount: current.plan.grantedCredits,
      });
    }),
  );

  function onOverlay() {
    const current = state();
    if (current.kind === 'error' && current.session) props.store.refreshPaymentStatus();
    else void props.store.restartPayment();
  }

  return (
    <div class="payment-qr" classList={{ dimmed: state().kind !== 'ready' }}>
      <Switch>
        <Match when={state().kind === 'creating'}>
          <p class="payment-qr-status">{t.kQrCreating}</p>
        </Match>
        <Match when={session()?.qrCodeUrl}>
          {(url) => <img class="payment-qr-image" src={url()} alt={t.kPaymentQrAlt} width={168} height={168} />}
        </Match>
        <Match when={session()?.channel === 'alipay' && session()}>
          {(current) => (
            <>
              <iframe
                class="payment-cashier"
                classList={{ loaded: loadedUrl() === current().paymentUrl }}
                title={t.kAlipayFrameTitle}
                scrolling="no"
                sandbox={kCashierSandbox}
                src={current().paymentUrl}
                onLoad={() => setLoadedUrl(current().paymentUrl)}
              />
              <Show when={state().kind === 'ready' && loadedUrl() !== current().paymentUrl}>
                <p class="payment-qr-status">{t.kAlipayLoading}</p>
              </Show>
            </>
          )}
        </Match>
      </Switch>
      <Show when={qrOverlay(state())}>
        {(overlay) => (
          <button
            type="button"
            class="payment-qr-overlay"
            aria-label={overlay() === 'expired' ? `${t.kQrExpired}，${t.kQrRefresh}` : `${t.kQrFailed}，${t.kQrRetry}`}
            onClick={onOverlay}
          >
            <strong>{overlay() === 'expired' ? t.kQrExpired : t.kQrFailed}</strong>
            <span>{overlay() === 'expired' ? t.kQrRefresh : t.kQrRetry}</span>
          </button>
        )}
      </Show>
    </div>
  );
}

function Delivering(props: { state: Extract<PaymentState, { kind: 'delivering' }>; onRefresh: () => boolean }) {
  return (
    <div class="payment-outcome" data-outcome="delivering">
      <span class="payment-spinner" classList={{ stopped: props.state.pollingStopped }} aria-hidden="true" />
      <h2>{t.kPaymentPaidTitle}</h2>
      <Show
        when={props.state.pollingStopped}
        fallback={
          <p>
            {formatCredits(props.state.session.plan.grantedCredits)}
            {t.kCreditsDelivering}
          </p>
        }
      >
        <p>{t.kCreditsLate}</p>
        <button type="button" class="billing-button" onClick={() => props.onRefresh()}>
          {t.kRefreshStatus}
        </button>
      </Show>
    </div>
  );
}
