// One task of the list: its title, its status at the right and its menu.
import { createSignal, Show } from 'solid-js';
import { trackExposureOnce } from '../analytics/analytics';
import { MoreIcon } from '../composer/icons';
import type { SidebarSession } from '../stores/session/sidebarList';
import * as t from '../texts';
import { Menu } from './Menu';
import type { TaskStatus } from './taskStatus';

export const kLoaderTurnMs = 1500;

/** Every loader turns in step: each starts its animation at the same phase of the clock. */
export const loaderDelay = (now: number) => `-${now % kLoaderTurnMs}ms`;

export interface TaskRowProps {
  task: SidebarSession;
  selected: boolean;
  status: TaskStatus;
  renameOffered: boolean;
  onOpen: () => void;
  onRename: () => void;
  onDelete: () => void;
}

export function TaskRow(props: TaskRowProps) {
  const [menuOpen, setMenuOpen] = createSignal(false);
  const disabled = () => props.status === 'deleting';
  return (
    <div
      class="task-row"
      classList={{ selected: props.selected, 'menu-open': menuOpen(), disabled: disabled() }}
      role="button"
      tabIndex={disabled() ? -1 : 0}
      aria-disabled={disabled() ? 'true' : undefined}
      aria-current={props.selected ? 'page' : undefined}
      data-task-id={props.task.id}
      onClick={() => !disabled() && props.onOpen()}
      onKeyDown={(e) => {
        if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget && !disabled()) {
          e.preventDefault();
          props.onOpen();
        }
      }}
    >
      <span class="task-title" title={props.task.title}>
        {props.task.title}
      </span>
      <span class="task-status">
        <Show when={props.status === 'running' || props.status === 'deleting'}>
          <span class="loader" style={{ 'animation-delay': loaderDelay(Date.now()) }} />
        </Show>
        <Show when={props.status === 'completed-unread'}>
          <span class="brand-dot" role="img" aria-label={t.kTaskCompleted} />
        </Show>
        <Show when={props.status === 'permission'}>
          <span class="pending-badge" ref={(badge) => trackExposureOnce(badge, 'pending_badge_exposed', { session_id: props.task.id })}>
            <span class="pulse-dot" />
            {t.kAwaitingConfirmation}
          </span>
        </Show>
      </span>
      <Show when={!disabled()}>
        <button
          type="button"
          class="row-more"
          title={t.kMoreActions}
          aria-label={t.kMoreActions}
          aria-haspopup="menu"
          aria-expanded={menuOpen()}
          onClick={(e) => {
            e.stopPropagation();
            setMenuOpen((open) => !open);
          }}
        >
          <MoreIcon size={16} />
        </button>
      </Show>
      <Show when={menuOpen()}>
        <Menu
          class="row-menu"
          onClose={() => setMenuOpen(false)}
          items={[
            { label: t.kRename, onSelect: props.onRename, disabled: !props.renameOffered, title: props.renameOffered ? undefined : t.kRenameNotOffered },
            { label: t.kDelete, onSelect: props.onDelete, danger: true },
          ]}
        />
      </Show>
    </div>
  );
}
