// The composer's expert controls: the "+" menu (add a file, or pick one of three experts in its
// "专家" submenu, or open the catalog) and the capsule of the expert selected for the conversation.
import { createSignal, For, onCleanup, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';
import { PlusIcon } from '../../composer/icons';
import * as t from '../../texts';
import { useExpertUi } from './context';
import { ExpertIcon } from './ExpertIcon';
import './experts.css';

export interface ComposerAddMenuProps {
  /** The conversation the composer belongs to; null on the welcome page (the new task). */
  sessionId: string | null;
  /** The version gate blocks sending or the prompt store is busy. */
  disabled: boolean;
  onAddFile: () => void;
  focusEditor: () => void;
}

export function ComposerAddMenu(props: ComposerAddMenuProps) {
  const ui = useExpertUi()!;
  const [open, setOpen] = createSignal(false);
  const [submenu, setSubmenu] = createSignal(false);
  let root!: HTMLDivElement;
  let button!: HTMLButtonElement;

  function close(then: 'editor' | 'nothing') {
    setOpen(false);
    setSubmenu(false);
    if (then === 'editor') props.focusEditor();
  }
  // A press outside closes the menu and takes the focus off the button instead of giving it back.
  const onPointerDown = (event: PointerEvent) => {
    if (!open() || root.contains(event.target as Node)) return;
    close('nothing');
    button.blur();
  };
  document.addEventListener('pointerdown', onPointerDown, true);
  onCleanup(() => document.removeEventListener('pointerdown', onPointerDown, true));

  function openSubmenu() {
    if (submenu()) return;
    setSubmenu(true);
    ui.track('expert_shortcut_menu_open', { task_id: props.sessionId, source: 'composer' });
    ui.catalog.refresh().catch(() => {});
  }
  function choose(expert: Expert) {
    ui.track('expert_shortcut_click', { task_id: props.sessionId, expert_id: expert.id, source: 'composer' });
    ui.experts.select(props.sessionId, expert);
    close('editor');
  }
  function showAll() {
    close('nothing');
    ui.experts.setPageOpen(true, { kind: 'composer', sessionId: props.sessionId });
  }

  return (
    <div
      class="composer-add"
      ref={root}
      onKeyDown={(event) => {
        if (event.key === 'Escape' && open()) {
          event.stopPropagation();
          close('nothing');
          button.focus();
        }
      }}
    >
      <button
        ref={button}
        type="button"
        class="icon-button composer-add-button"
        title={t.kAddFileOrExpert}
        aria-label={t.kAddFileOrExpert}
        aria-haspopup="menu"
        aria-expanded={open()}
        disabled={props.disabled}
        onClick={() => (open() ? close('nothing') : setOpen(true))}
      >
        <PlusIcon size={18} />
      </button>
      <Show when={open() && !props.disabled}>
        <div class="composer-add-menu" role="menu">
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              close('nothing');
              props.onAddFile();
            }}
          >
            {t.kAddFile}
          </button>
          <div class="composer-add-experts" onMouseEnter={openSubmenu}>
            <button type="button" role="menuitem" aria-haspopup="menu" aria-expanded={submenu()} onClick={openSubmenu}>
              {t.kExperts}
              <span class="composer-add-chevron" aria-hidden="true">
                ›
              </span>
            </button>
            <Show when={submenu()}>
              <div class="composer-add-submenu" role="menu" aria-label={t.kExperts}>
                <For each={ui.catalog.menuItems()}>
                  {(expert) => (
                    <button type="button" role="menuitem" class="composer-add-expert" onClick={() => choose(expert)}>
                      <ExpertIcon expert={expert} size={20} loadIcon={ui.loadIcon} />
                      <span>{expert.name}</span>
                    </button>
                  )}
                </For>
                <div class="composer-add-separator" role="separator" />
                <button type="button" role="menuitem" onClick={showAll}>
                  {t.kShowMoreExperts}
                </button>
              </div>
            </Show>
          </div>
        </div>
      </Show>
    </div>
  );
}

/** The selected expert beside the "+" button; its icon turns into the remove button on hover or focus. */
export function ExpertCapsule(props: { sessionId: string | null; disabled: boolean }) {
  const ui = useExpertUi()!;
  const expert = () => ui.experts.selected(props.sessionId);
  return (
    <Show when={expert()}>
      {(chosen) => (
        <div class="expert-capsule" classList={{ dimmed: props.disabled }} data-expert-id={chosen().id}>
          <button
            type="button"
            class="expert-capsule-remove"
            aria-label={t.removeSelectedExpert(chosen().name)}
            title={t.removeSelectedExpert(chosen().name)}
            disabled={props.disabled}
            onClick={() => removeSelectedExpert(ui, props.sessionId, 'click')}
          >
            <span class="expert-capsule-icon">
              <ExpertIcon expert={chosen()} size={18} loadIcon={ui.loadIcon} />
            </span>
            <span class="expert-capsule-x" aria-hidden="true">
              ×
            </span>
          </button>
          <span class="expert-capsule-name">{chosen().name}</span>
        </div>
      )}
    </Show>
  );
}

type ExpertUiValue = NonNullable<ReturnType<typeof useExpertUi>>;

export function removeSelectedExpert(ui: ExpertUiValue, sessionId: string | null, method: 'click' | 'backspace') {
  const expert = ui.experts.selected(sessionId);
  if (!expert) return false;
  ui.track('expert_badge_remove', { task_id: sessionId, expert_id: expert.id, method, source: 'composer' });
  ui.experts.select(sessionId, null);
  return true;
}

/**
 * Backspace in an empty editor clears the selected expert: without modifiers, not repeated, outside
 * a composition, and not when the editor already used the key.
 */
export function backspaceClearsExpert(event: KeyboardEvent, empty: boolean, disabled: boolean): boolean {
  return (
    event.key === 'Backspace' &&
    empty &&
    !disabled &&
    !event.repeat &&
    !event.isComposing &&
    !event.defaultPrevented &&
    !event.shiftKey &&
    !event.ctrlKey &&
    !event.altKey &&
    !event.metaKey
  );
}
