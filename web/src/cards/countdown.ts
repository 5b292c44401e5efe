// The approval countdown as a pure reducer: a command run of low or unrated risk confirms by
// itself once its 60 seconds have run down, counting only while the window has the focus, the
// request is the active one and its card is in view.
import type { PendingPermission } from '../model/permission';

export const kApprovalSeconds = 60;
export const kQuestionSeconds = 120;
export const kTickMs = 1_000;

/** Patches always, and command runs of medium or high risk, wait for a click. */
export function needsStrongConfirmation(request: PendingPermission): boolean {
  if (request.request_type === 'patch') return true;
  if (request.request_type !== 'exec') return false;
  const level = request.risk?.risk_level;
  return level === 'medium' || level === 'high';
}

export type PauseReason = 'window_inactive' | 'card_inactive' | 'card_not_visible';

export interface CountdownState {
  remaining: number;
  /** The pause reason last reported, so a pause is reported once per change of reason. */
  lastReason: PauseReason | null;
  done: boolean;
}

export interface TickInputs {
  focused: boolean;
  active: boolean;
  visible: boolean;
}

export type TickOutcome =
  | { kind: 'paused'; reason: PauseReason; report: boolean }
  | { kind: 'counted'; remaining: number }
  | { kind: 'confirm' };

export const startCountdown = (remaining: number): CountdownState => ({ remaining, lastReason: null, done: false });

export function pauseReason(inputs: TickInputs): PauseReason | null {
  if (!inputs.focused) return 'window_inactive';
  if (!inputs.active) return 'card_inactive';
  if (!inputs.visible) return 'card_not_visible';
  return null;
}

/** One second of the countdown. */
export function tick(state: CountdownState, inputs: TickInputs): [CountdownState, TickOutcome] {
  if (state.done) return [state, { kind: 'counted', remaining: state.remaining }];
  const reason = pauseReason(inputs);
  if (reason) {
    const report = reason !== state.lastReason;
    return [{ ...state, lastReason: reason }, { kind: 'paused', reason, report }];
  }
  const remaining = state.remaining - 1;
  if (remaining <= 0) return [{ remaining: 0, lastReason: null, done: true }, { kind: 'confirm' }];
  return [{ remaining, lastReason: null, done: false }, { kind: 'counted', remaining }];
}

/** Seconds left of a question's two minutes when it is shown at `now`, rounded up, at least 0. */
export function questionRemaining(deadline: number, now: number): number {
  return Math.max(0, Math.ceil((deadline - now) / 1000));
}

export const questionDeadline = (receivedAt: number) => receivedAt + kQuestionSeconds * 1000;
