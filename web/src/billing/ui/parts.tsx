// Pieces the billing dialogs share: a modal that neither Escape nor a click outside closes, the
// close button in its corner and the check mark of a finished purchase or redemption.
import type { JSX } from 'solid-js';
import { Portal } from 'solid-js/web';
import { CloseIcon } from '../../composer/icons';
import { kDialogClose } from '../texts';

export function BillingModal(props: { label: string; class?: string; onKeyDown?: (event: KeyboardEvent) => void; children: JSX.Element }) {
  return (
    <Portal>
      <div class="modal-backdrop billing-backdrop">
        <div class={`billing-modal ${props.class ?? ''}`} role="dialog" aria-modal="true" aria-label={props.label} onKeyDown={props.onKeyDown}>
          {props.children}
        </div>
      </div>
    </Portal>
  );
}

export function CloseButton(props: { label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" class="billing-close" aria-label={props.label} title={props.label} disabled={props.disabled} onClick={() => props.onClick()}>
      <CloseIcon size={16} />
    </button>
  );
}

export function CheckMark() {
  return (
    <svg class="billing-check" width="48" height="48" viewBox="0 0 48 48" aria-hidden="true">
      <circle cx="24" cy="24" r="22" fill="currentColor" opacity="0.12" />
      <path d="M14 25l7 7 13-15" fill="none" stroke="currentColor" stroke-width="3.5" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

/** A dialog of explanatory text with its title, closed by its corner button. */
export function TextDialog(props: { title: string; onClose: () => void; children: JSX.Element }) {
  return (
    <BillingModal label={props.title} class="billing-text-dialog">
      <CloseButton label={kDialogClose} onClick={props.onClose} />
      <h2>{props.title}</h2>
      {props.children}
    </BillingModal>
  );
}
