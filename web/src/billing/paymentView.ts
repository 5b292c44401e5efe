// What the payment dialog shows for a payment state: which view, the summary figures, the QR
// area's overlay and the notice for a new error.
import { screenErrorText } from '../client/serviceClient';
import type { PaymentChannel, Plan } from './gateway';
import type { PaymentState } from './paidFeature';
import { kPaymentNetworkFailed, kPaymentPollFailed, kServiceFailed } from './texts';

export type PaymentView = 'checkout' | 'delivering' | 'failed' | 'closed' | 'succeeded' | 'none';

export function paymentView(state: PaymentState): PaymentView {
  switch (state.kind) {
    case 'creating':
    case 'ready':
    case 'expired':
    case 'error':
      return 'checkout';
    case 'delivering':
    case 'failed':
    case 'closed':
    case 'succeeded':
      return state.kind;
    default:
      return 'none';
  }
}

/** The plan and channel the checkout view describes. */
export function checkoutOf(state: PaymentState): { plan: Plan; channel: PaymentChannel } | null {
  switch (state.kind) {
    case 'creating':
      return { plan: state.plan, channel: state.channel };
    case 'error':
      return { plan: state.session?.plan ?? state.plan, channel: state.session?.channel ?? state.channel };
    case 'ready':
    case 'expired':
    case 'delivering':
    case 'failed':
    case 'closed':
    case 'succeeded':
      return { plan: state.session.plan, channel: state.session.channel };
    default:
      return null;
  }
}

/** The summary's breakdown in fen: the list price (else the price), the negative difference, the price. */
export function summaryFigures(plan: Plan): { listPrice: number; discount: number; payable: number } {
  const payable = plan.price?.amountMinor ?? 0;
  const listPrice = plan.originalPrice?.amountMinor ?? payable;
  return { listPrice, discount: -(listPrice - payable), payable };
}

/** The QR area's overlay: a lapsed code offers a refresh, a failed one a retry. */
export function qrOverlay(state: PaymentState): 'expired' | 'error' | null {
  if (state.kind === 'expired') return 'expired';
  if (state.kind === 'error') return 'error';
  return null;
}

/** The error a state carries, which the dialog announces once. */
export function stateError(state: PaymentState): unknown {
  if (state.kind === 'error') return state.error;
  if (state.kind === 'ready' || state.kind === 'delivering') return state.pollError;
  return undefined;
}

/** The notice for an error of the state: while polling goes on it is retried, else it is explained. */
export function paymentErrorText(state: PaymentState, error: unknown): string {
  const stillPolling = state.kind === 'ready' || (state.kind === 'delivering' && !state.pollingStopped);
  if (stillPolling) return kPaymentPollFailed;
  return screenErrorText(error, { service: kServiceFailed, network: kPaymentNetworkFailed });
}
