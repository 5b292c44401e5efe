// The approval card: one command run or file patch to confirm or skip. Patches and risky command
// runs wait for a click; the others confirm by themselves after a countdown that runs only while
// the window has the focus, the request is the active one and the card is in view.
import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import { Icon } from '../conversation/icons';
import { onExposure, watchInView } from '../conversation/exposure';
import { useConversationServices } from '../conversation/services';
import type { PendingPermission } from '../model/permission';
import * as t from '../texts';
import { kApprovalSeconds, kTickMs, needsStrongConfirmation, startCountdown, tick, type CountdownState } from './countdown';

export type ApprovalStatus = 'pending' | 'approved' | 'denied';
export type ConfirmTrigger = 'click' | 'auto';

export interface ApprovalCardProps {
  request: PendingPermission;
  /** A status other than "pending" gives the read-only record of a decision. */
  initialStatus?: ApprovalStatus | 'approved_for_session';
  initialRemaining?: number;
  /** False turns the automatic confirmation off (after a failed automatic answer). */
  countdown?: boolean;
  isActive?: () => boolean;
  onConfirm?: (trigger: ConfirmTrigger) => void;
  onCancel?: () => void;
  onRemainingChange?: (remaining: number) => void;
}

export const commandLine = (request: PendingPermission) => (request.request_type === 'exec' ? `$ ${request.command.join(' ')}` : '');

export function ApprovalCard(props: ApprovalCardProps) {
  const services = useConversationServices();
  const given = props.initialStatus === 'approved_for_session' ? 'approved' : props.initialStatus;
  const [status, setStatus] = createSignal<ApprovalStatus>(given ?? 'pending');
  const [remaining, setRemaining] = createSignal(props.initialRemaining ?? kApprovalSeconds);
  const [visible, setVisible] = createSignal(false);
  const strong = () => needsStrongConfirmation(props.request);
  const counting = () => !strong() && props.countdown !== false;
  const readOnly = given !== undefined && given !== 'pending';
  let timer: ReturnType<typeof setInterval> | undefined;
  let started = false;
  let state: CountdownState = startCountdown(remaining());
  let card!: HTMLDivElement;

  const common = () => ({
    task_id: props.request.sessionID,
    approval_id: props.request.id,
    approval_type: strong() ? 'strong_confirmation' : 'countdown_confirmation',
    operation_type: props.request.request_type,
    risk_type: props.request.request_type === 'exec' ? (props.request.risk?.risk_level ?? null) : undefined,
    manual_required: strong(),
  });
  const stop = () => {
    clearInterval(timer);
    timer = undefined;
  };

  function confirm(trigger: ConfirmTrigger) {
    if (status() !== 'pending') return;
    stop();
    services.track(trigger === 'click' ? 'approval_confirm_clicked' : 'approval_auto_confirmed', { ...common(), remaining_seconds: remaining() });
    setStatus('approved');
    services.track('approval_status_changed', { ...common(), old_status: 'pending', new_status: 'approved', trigger });
    props.onConfirm?.(trigger);
  }

  function cancel() {
    if (status() !== 'pending') return;
    stop();
    services.track('approval_deny_clicked', common());
    setStatus('denied');
    services.track('approval_status_changed', { ...common(), old_status: 'pending', new_status: 'denied', trigger: 'click' });
    props.onCancel?.();
  }

  function startCountdownOnce() {
    if (started || readOnly || !counting() || status() !== 'pending') return;
    started = true;
    if (remaining() <= 0) {
      confirm('auto');
      return;
    }
    services.track('approval_countdown_started', { ...common(), duration: kApprovalSeconds, remaining_seconds: remaining() });
    state = startCountdown(remaining());
    timer = setInterval(() => {
      const [next, outcome] = tick(state, {
        focused: services.windowFocused(),
        active: props.isActive ? props.isActive() : true,
        visible: visible(),
      });
      state = next;
      if (outcome.kind === 'paused') {
        if (outcome.report) services.track('approval_countdown_paused', { ...common(), pause_reason: outcome.reason, remaining_seconds: remaining() });
      } else if (outcome.kind === 'confirm') {
        setRemaining(0);
        confirm('auto');
      } else {
        setRemaining(outcome.remaining);
        props.onRemainingChange?.(outcome.remaining);
      }
    }, kTickMs);
  }

  onMount(() => {
    const stopWatching = watchInView(card, setVisible);
    let exposed = false;
    const stopExposure = onExposure(card, () => {
      if (exposed) return;
      exposed = true;
      services.track('approval_card_exposed', { ...common(), status: status(), remaining_seconds: remaining() });
      startCountdownOnce();
    });
    onCleanup(() => {
      stop();
      stopWatching();
      stopExposure();
    });
  });

  const statusText = () => ({ pending: t.kApprovalPending, approved: t.kApprovalApproved, denied: t.kApprovalDenied })[status()];
  return (
    <div class={`approval-card status-${status()}`} ref={card} data-request-id={props.request.id}>
      <div class="card-header">
        <Icon name="warning" size={16} class="card-status-icon" />
        <span class="card-title">{t.kApprovalTitle}</span>
        <span class="card-status">{statusText()}</span>
      </div>
      <div class="card-body">
        <div class="card-heading">{t.kApprovalHeading}</div>
        <Show when={props.request.request_type !== 'user_input' && (props.request as { reason: string | null }).reason}>
          <div class="card-reason">{(props.request as { reason: string }).reason}</div>
        </Show>
        <Show when={props.request.request_type === 'exec'}>
          <pre class="command-box">{commandLine(props.request)}</pre>
        </Show>
        <Show when={status() === 'pending'}>
          <div class="card-buttons">
            <button type="button" class="button-secondary" onClick={cancel}>
              {t.kApprovalSkip}
            </button>
            <button type="button" class="button-primary" onClick={() => confirm('click')}>
              {counting() ? t.approvalConfirmCountdown(remaining()) : t.kApprovalConfirm}
            </button>
          </div>
        </Show>
        <Show when={status() === 'approved'}>
          <div class="card-note">{t.kApprovalApprovedNote}</div>
        </Show>
        <Show when={status() === 'denied'}>
          <div class="card-note">{t.kApprovalDeniedNote}</div>
        </Show>
      </div>
    </div>
  );
}
