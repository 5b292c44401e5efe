// The redemption dialog: a code, then the credits it brought. It starts afresh each time it opens.
import { createSignal, Show } from 'solid-js';
import { ApiError } from '../../client/serviceClient';
import { formatCredits } from '../format';
import type { RedeemResult } from '../gateway';
import * as t from '../texts';
import { BillingModal, CheckMark, CloseButton } from './parts';

export interface RedeemDialogProps {
  redeemCode: (code: string) => Promise<RedeemResult>;
  onClose: () => void;
  toastError: (text: string) => void;
}

/** Where a failed redemption is told: service faults and network failures as notices, a refused code at the field. */
export function redeemFailure(error: unknown): { toast: string } | { field: string } {
  if (error instanceof ApiError) return error.status >= 500 ? { toast: t.kServiceFailed } : { field: error.message };
  return { toast: t.kRedeemNetworkFailed };
}

export function RedeemDialog(props: RedeemDialogProps) {
  const [code, setCode] = createSignal('');
  const [error, setError] = createSignal<string | null>(null);
  const [running, setRunning] = createSignal(false);
  const [result, setResult] = createSignal<RedeemResult | null>(null);

  async function submit(event: Event) {
    event.preventDefault();
    if (running()) return;
    if (code().trim() === '') return setError(t.kRedeemEmpty);
    setRunning(true);
    try {
      setResult(await props.redeemCode(code()));
    } catch (failure) {
      const outcome = redeemFailure(failure);
      if ('toast' in outcome) props.toastError(outcome.toast);
      else setError(outcome.field);
    } finally {
      setRunning(false);
    }
  }

  return (
    <BillingModal label={t.kRedeemTitle} class="redeem-dialog">
      <CloseButton label={t.kRedeemClose} onClick={props.onClose} />
      <h2>{t.kRedeemTitle}</h2>
      <Show
        when={result()}
        fallback={
          <form class="redeem-form" onSubmit={submit} noValidate>
            <input
              class="redeem-input"
              aria-label={t.kRedeemField}
              placeholder={t.kRedeemPlaceholder}
              value={code()}
              aria-invalid={error() !== null}
              onInput={(e) => {
                setCode(e.currentTarget.value);
                setError(null);
              }}
            />
            <Show when={error()}>{(text) => <p class="redeem-error" role="alert">{text()}</p>}</Show>
            <div class="billing-actions">
              <button type="button" class="billing-button" onClick={props.onClose}>
                {t.kRedeemCancel}
              </button>
              <button type="submit" class="billing-button primary" disabled={running()}>
                {running() ? t.kRedeemRunning : t.kRedeemSubmit}
              </button>
            </div>
          </form>
        }
      >
        {(done) => (
          <div class="payment-outcome" data-outcome="redeemed">
            <CheckMark />
            <h3>{t.kRedeemDone}</h3>
            <p>
              {formatCredits(done().redeemedCredits)}
              {t.kCreditsArrived}
            </p>
            <button type="button" class="billing-button primary" onClick={props.onClose}>
              {t.kDone}
            </button>
          </div>
        )}
      </Show>
    </BillingModal>
  );
}
