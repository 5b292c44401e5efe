// The sidebar's dialogs: renaming a task or a workspace, deleting a task, deleting a workspace.
import { createEffect, createSignal, on, Show, type JSX } from 'solid-js';
import { Portal } from 'solid-js/web';
import { CloseIcon, TrashIcon } from '../composer/icons';
import { normalizeTitleText } from '../stores/titles';
import * as t from '../texts';

export const kRenameMaxLength = 30;

export function Modal(props: { label: string; onDismiss?: () => void; class?: string; children: JSX.Element }) {
  return (
    <Portal>
      <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && props.onDismiss?.()}>
        <div class={`modal-card ${props.class ?? ''}`} role="dialog" aria-modal="true" aria-label={props.label}>
          {props.children}
        </div>
      </div>
    </Portal>
  );
}

/** "取消" and "保存" at the foot of a dialog that saves, both disabled while it saves. */
export function SaveActions(props: { saving: boolean; saveDisabled?: boolean; onCancel: () => void; onSave: () => void }) {
  return (
    <div class="modal-actions">
      <button type="button" class="button" disabled={props.saving} onClick={props.onCancel}>
        {t.kCancel}
      </button>
      <button type="button" class="button primary" disabled={props.saving || props.saveDisabled} onClick={props.onSave}>
        {t.kSave}
      </button>
    </div>
  );
}

export type RenameOutcome = { kind: 'unchanged' } | { kind: 'empty' } | { kind: 'save'; title: string };

/** What saving the typed text does. */
export function renameOutcome(text: string, current: string): RenameOutcome {
  const title = normalizeTitleText(text);
  if (title === '') return { kind: 'empty' };
  if (title === current.trim()) return { kind: 'unchanged' };
  return { kind: 'save', title };
}

export interface RenameDialogProps {
  open: boolean;
  currentTitle: string;
  dialogTitle?: string;
  emptyMessage?: string;
  onSave: (title: string) => Promise<void>;
  onClose: () => void;
  toast: { success(text: string): void; error(text: string): void };
}

export function RenameDialog(props: RenameDialogProps) {
  const [text, setText] = createSignal(props.currentTitle);
  const [error, setError] = createSignal<string | null>(null);
  const [saving, setSaving] = createSignal(false);
  createEffect(
    on(
      () => props.open,
      () => {
        setText(props.currentTitle);
        setError(null);
      },
    ),
  );

  async function save() {
    const outcome = renameOutcome(text(), props.currentTitle);
    if (outcome.kind === 'empty') return setError(props.emptyMessage ?? t.kTitleEmpty);
    if (outcome.kind === 'unchanged') return props.onClose();
    setSaving(true);
    try {
      await props.onSave(outcome.title);
      props.toast.success(t.kSaved);
      props.onClose();
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      if (message.includes('不能为空')) setError(message);
      else props.toast.error(t.kRenameFailed);
    } finally {
      setSaving(false);
    }
  }

  return (
    <Show when={props.open}>
      <Modal label={props.dialogTitle ?? t.kRenameTaskTitle} class="rename-dialog">
        <div class="modal-head">
          <h2>{props.dialogTitle ?? t.kRenameTaskTitle}</h2>
          <button type="button" class="icon-button" aria-label={t.kClose} onClick={props.onClose}>
            <CloseIcon size={16} />
          </button>
        </div>
        <input
          class="text-field"
          classList={{ invalid: error() !== null }}
          value={text()}
          maxLength={kRenameMaxLength}
          ref={(el) => queueMicrotask(() => el.select())}
          onInput={(e) => {
            setText(e.currentTarget.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.isComposing && e.keyCode !== 229) {
              e.preventDefault();
              void save();
            }
            if (e.key === 'Escape') props.onClose();
          }}
        />
        <Show when={error()}>
          <div class="field-error" role="alert">
            {error()}
          </div>
        </Show>
        <SaveActions saving={saving()} onCancel={props.onClose} onSave={() => void save()} />
      </Modal>
    </Show>
  );
}

export function DeleteTaskDialog(props: { onConfirm: () => void; onCancel: () => void }) {
  return (
    <Modal label={t.kDeleteTask} onDismiss={props.onCancel} class="delete-dialog">
      <div class="modal-head">
        <span class="danger-title">
          <TrashIcon size={18} />
          {t.kDeleteTask}
        </span>
        <button type="button" class="icon-button" aria-label={t.kClose} onClick={props.onCancel}>
          <CloseIcon size={16} />
        </button>
      </div>
      <p class="modal-question">{t.kDeleteTaskQuestion}</p>
      <p class="modal-note">{t.kDeleteTaskNote}</p>
      <div class="modal-actions">
        <button type="button" class="button" onClick={props.onCancel}>
          {t.kCancel}
        </button>
        <button type="button" class="button danger" onClick={props.onConfirm}>
          {t.kDelete}
        </button>
      </div>
    </Modal>
  );
}

export function DeleteWorkspaceDialog(props: { name: string; deleting: boolean; onConfirm: () => void; onCancel: () => void }) {
  const cancel = () => {
    if (!props.deleting) props.onCancel();
  };
  return (
    <Modal label={`${t.kDelete}${props.name}？`} class="delete-dialog">
      <div class="modal-head">
        <span class="danger-title">
          <TrashIcon size={18} />
          <span>
            {t.kDelete}
            <span class="truncate" title={props.name}>
              {props.name}
            </span>
            ？
          </span>
        </span>
        <button type="button" class="icon-button" aria-label={t.kClose} disabled={props.deleting} onClick={cancel}>
          <CloseIcon size={16} />
        </button>
      </div>
      <p class="modal-note">{t.kDeleteWorkspaceDescription}</p>
      <div class="modal-actions">
        <button type="button" class="button" disabled={props.deleting} onClick={cancel}>
          {t.kCancel}
        </button>
        <button type="button" class="button danger" disabled={props.deleting} onClick={props.onConfirm}>
          {t.kConfirm}
        </button>
      </div>
    </Modal>
  );
}
