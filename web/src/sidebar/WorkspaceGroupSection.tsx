// One workspace group of the task list: its header with the folder's name, menu and new-task
// button, and its tasks.
import { createSignal, For, Show, type JSX } from 'solid-js';
import { trackEvent } from '../analytics/analytics';
import { ChevronIcon, FolderIcon, MoreIcon, NewTaskIcon, PinIcon } from '../composer/icons';
import type { SidebarSession } from '../stores/session/sidebarList';
import type { TaskGroup } from '../stores/workspace/grouping';
import { kDefaultGroupId } from '../stores/workspace/paths';
import * as t from '../texts';
import { directoryProblemMessage, type DirectoryStatus } from './directoryStatus';
import { Menu } from './Menu';

export interface WorkspaceGroupSectionProps {
  group: TaskGroup<SidebarSession>;
  collapsed: boolean;
  directoryStatus: DirectoryStatus;
  onToggle: () => void;
  onRefreshStatus: () => void;
  onTogglePinned: () => void;
  onOpenFolder: () => void;
  onNewTask: () => void;
  onRename: () => void;
  onDelete: () => void;
  renderTask: (task: SidebarSession) => JSX.Element;
}

export function WorkspaceGroupSection(props: WorkspaceGroupSectionProps) {
  const [menuOpen, setMenuOpen] = createSignal(false);
  const isDefault = () => props.group.id === kDefaultGroupId;
  const problem = () => (isDefault() ? null : directoryProblemMessage(props.directoryStatus));
  const toggleLabel = () => (props.collapsed ? t.expandWorkspaceLabel(props.group.name) : t.collapseWorkspaceLabel(props.group.name));
  const pinned = () => props.group.pinnedAt !== null;
  const newTaskLabel = () => (problem() ? `${t.newTaskInWorkspaceLabel(props.group.name)}，${problem()}` : t.newTaskInWorkspaceLabel(props.group.name));

  return (
    <section class="group" aria-label={props.group.name} onMouseEnter={props.onRefreshStatus} onFocusIn={props.onRefreshStatus}>
      <div class="group-header" classList={{ 'menu-open': menuOpen() }}>
        <button type="button" class="group-toggle" title={props.group.name} aria-label={toggleLabel()} aria-expanded={!props.collapsed} onClick={props.onToggle}>
          <span class="group-icon">{pinned() ? <PinIcon size={15} /> : <FolderIcon size={15} open={!props.collapsed} />}</span>
          <span class="group-name">{props.group.name}</span>
        </button>
        <button type="button" class="group-chevron" title={props.collapsed ? t.kExpand : t.kCollapse} aria-label={toggleLabel()} aria-expanded={!props.collapsed} onClick={props.onToggle}>
          <ChevronIcon size={14} open={!props.collapsed} />
        </button>
        <span class="group-actions">
          <button
            type="button"
            class="icon-button small"
            title={t.kMoreActions}
            aria-label={t.workspaceMoreLabel(props.group.name)}
            aria-haspopup="menu"
            aria-expanded={menuOpen()}
            onClick={() => {
              if (!menuOpen()) trackEvent('workspace_more_menu_clicked', { is_default_group: isDefault() });
              setMenuOpen((open) => !open);
            }}
          >
            <MoreIcon size={15} />
          </button>
          <button
            type="button"
            class="icon-button small"
            classList={{ dimmed: problem() !== null }}
            title={problem() ?? t.kNewTask}
            aria-label={newTaskLabel()}
            aria-disabled={problem() !== null ? 'true' : undefined}
            onClick={() => problem() === null && props.onNewTask()}
          >
            <NewTaskIcon size={15} />
          </button>
        </span>
        <Show when={menuOpen()}>
          <Menu
            class="group-menu"
            onClose={() => setMenuOpen(false)}
            items={[
              { label: pinned() ? t.kUnpin : t.kPin, onSelect: props.onTogglePinned, pressed: pinned() },
              { label: t.kOpenInFolder, onSelect: props.onOpenFolder, disabledReason: problem() },
              ...(isDefault()
                ? []
                : [
                    { label: t.kRename, onSelect: props.onRename },
                    { label: t.kDelete, onSelect: props.onDelete, danger: true },
                  ]),
            ]}
          />
        </Show>
      </div>
      <Show when={!props.collapsed}>
        <div class="group-tasks">
          <For each={props.group.tasks}>{(task) => props.renderTask(task)}</For>
        </div>
      </Show>
    </section>
  );
}
