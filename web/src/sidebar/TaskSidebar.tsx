// The task sidebar: the new-task and expert buttons, and the tasks grouped by workspace with their
// statuses, menus and dialogs.
import { batch, createEffect, createMemo, createSignal, For, onCleanup, Show, untrack, useContext } from 'solid-js';
import { trackEvent, trackExposureOnce } from '../analytics/analytics';
import { PaidFeatureContext, usePageServices, usePrompt, useSession, useWorkspaceTaskGroup } from '../app/contexts';
import { RegistrationBonusBanner } from '../billing/ui/RegistrationBonusBanner';
import { CollapseAllIcon, ExpertIcon, NewTaskIcon, SidebarIcon, SortIcon } from '../composer/icons';
import * as logs from '../logTexts';
import type { SidebarSession } from '../stores/session/sidebarList';
import { groupTasks, type TaskGroup } from '../stores/workspace/grouping';
import { kDefaultGroupId } from '../stores/workspace/paths';
import type { SortMode } from '../stores/workspace/taskGroups';
import * as t from '../texts';
import { DeleteTaskDialog, DeleteWorkspaceDialog, RenameDialog } from './dialogs';
import { createDirectoryStatusCache, openFolderFailureText } from './directoryStatus';
import { Menu } from './Menu';
import { markRoundCompleted, pruneMarks, taskStatusOf } from './taskStatus';
import { TaskRow } from './TaskRow';
import { UserMenu } from './UserMenu';
import { AccountContext } from '../settings/accountContext';
import { WorkspaceGroupSection } from './WorkspaceGroupSection';

export const kSidebarWidth = 280;

type Renaming = { kind: 'task'; id: string; title: string } | { kind: 'group'; id: string; title: string };

export interface TaskSidebarProps {
  collapsed?: boolean;
  /** Opens the expert catalog; without it the "专家" button is not shown. */
  onOpenExperts?: () => void;
  expertsOpen?: boolean;
  /** Runs after a task was started from the sidebar (the page closes its side panels). */
  onCreateTask?: () => void;
  /** Runs when a task row is opened, also the one already selected (the page closes the catalog). */
  onOpenTask?: (taskId: string) => void;
}

export function SidebarToggle(props: { expanded: boolean; onToggle: () => void }) {
  const label = () => (props.expanded ? t.kCollapseSidebar : t.kExpandSidebar);
  return (
    <button
      type="button"
      class="icon-button sidebar-toggle"
      title={label()}
      aria-label={label()}
      onClick={() => {
        trackEvent('left_sidebar_toggled', { action: props.expanded ? 'collapse' : 'expand' });
        props.onToggle();
      }}
    >
      <SidebarIcon size={18} />
    </button>
  );
}

export function TaskSidebar(props: TaskSidebarProps) {
  const session = useSession();
  const preferences = useWorkspaceTaskGroup();
  const workspace = usePrompt();
  const services = usePageServices();
  const { bridge, toasts } = services;
  const account = useContext(AccountContext);

  const directories = createDirectoryStatusCache({ check: (path) => bridge.invoke('check_workspace_directory', { path }) });
  const [marks, setMarks] = createSignal<ReadonlySet<string>>(new Set());
  const [renaming, setRenaming] = createSignal<Renaming | null>(null);
  const [deletingTask, setDeletingTask] = createSignal<string | null>(null);
  const [deletingGroup, setDeletingGroup] = createSignal<TaskGroup<SidebarSession> | null>(null);
  const [groupDeleteRunning, setGroupDeleteRunning] = createSignal(false);
  const [sortOpen, setSortOpen] = createSignal(false);
  let creationSource: 'first_send' | 'new_task' = 'first_send';

  // Each task whose shown status changed is reported once per change.
  let lastStatus = new Map<string, string>();
  createEffect(() => {
    const next = new Map(session.sessions().map((task) => [task.id, taskStatusOf(task, services.deletingSessionIds(), marks())] as const));
    for (const [id, status] of next) {
      const before = lastStatus.get(id);
      if (before !== undefined && before !== status) trackEvent('task_status_changed', { task_id: id, old_status: before, new_status: status });
    }
    lastStatus = next;
  });

  onCleanup(session.onRoundCompleted((id) => setMarks((m) => markRoundCompleted(m, id, untrack(session.selectedSessionId)))));
  createEffect(() => {
    const tasks = session.sessions();
    const selected = session.selectedSessionId();
    untrack(() => setMarks((m) => pruneMarks(m, tasks, selected)));
  });

  // Tasks created by a send: reported, their groups opened, the notices consumed.
  createEffect(() => {
    const events = workspace.pendingCreatedSessionEvents();
    if (events.length === 0) return;
    untrack(() => {
      for (const event of events) {
        trackEvent('task_created', { task_id: event.sessionId, has_workspace: event.workspacePath !== null, source: creationSource });
        if (event.workspacePath !== null) trackEvent('workspace_locked', { task_id: event.sessionId, lock_source: 'task_created' });
      }
      batch(() => {
        preferences.expandGroupsForWorkspacePaths(events.map((e) => e.workspacePath));
        workspace.consumeCreatedSessionEvents(events.map((e) => e.id));
      });
      creationSource = 'first_send';
    });
  });

  const groups = createMemo(() =>
    groupTasks(session.sessions(), {
      sortMode: preferences.sortMode(),
      pinnedAtByGroupId: preferences.pinnedAtByGroupId(),
      createdAtByGroupId: preferences.createdAtByGroupId(),
      nameByGroupId: preferences.nameByGroupId(),
    }),
  );
  createEffect(() => {
    for (const group of groups()) if (group.path) void directories.refresh(group.path);
  });

  const collapsedIds = createMemo(() => new Set(preferences.collapsedGroupIds()));
  const anyExpanded = () => groups().some((g) => !collapsedIds().has(g.id));

  function startNewTask() {
    creationSource = 'new_task';
    session.createSessionAndOpen();
    props.onCreateTask?.();
  }

  async function openFolder(group: TaskGroup<SidebarSession>) {
    trackEvent('workspace_folder_opened', { is_default_group: group.id === kDefaultGroupId });
    try {
      await bridge.invoke('open_workspace_directory', { sessionId: group.id === kDefaultGroupId ? null : (group.tasks[0]?.id ?? null) });
    } catch (error) {
      console.error(logs.kLogOpenWorkspaceFailed, error);
      const status = group.path ? await directories.refresh(group.path, true) : 'available';
      toasts.error(openFolderFailureText(status));
    }
  }

  async function confirmGroupDelete() {
    const group = deletingGroup();
    if (!group) return;
    setGroupDeleteRunning(true);
    try {
      const done = group.path ? await services.deleteWorkspace({ workspacePath: group.path, sessionIds: group.tasks.map((task) => task.id) }) : false;
      if (done) {
        trackEvent('workspace_deleted', { chat_count: group.tasks.length, is_default_group: false });
        setDeletingGroup(null);
      }
    } finally {
      setGroupDeleteRunning(false);
    }
  }

  function chooseSort(mode: SortMode) {
    trackEvent('workspace_sort_changed', { previous_sort: preferences.sortMode(), sort_type: mode });
    preferences.setSortMode(mode);
  }

  return (
    <aside class="task-sidebar" classList={{ collapsed: props.collapsed === true }} aria-hidden={props.collapsed ? 'true' : undefined}>
      <div class="sidebar-top">
        <button
          type="button"
          class="sidebar-nav"
          classList={{ current: session.selectedSessionId() === null && !props.expertsOpen }}
          aria-current={session.selectedSessionId() === null && !props.expertsOpen ? 'page' : undefined}
          title={t.kNewTask}
          onClick={() => {
            trackEvent('task_create_clicked', { source: 'sidebar' });
            startNewTask();
          }}
        >
          <NewTaskIcon size={16} />
          {t.kNewTask}
        </button>
        <Show when={props.onOpenExperts}>
          <button
            type="button"
            class="sidebar-nav"
            classList={{ current: props.expertsOpen }}
            aria-pressed={props.expertsOpen === true}
            title={t.kExperts}
            ref={(button) => trackExposureOnce(button, 'expert_nav_exposure')}
            onClick={() => {
              trackEvent('expert_nav_click');
              props.onOpenExperts?.();
            }}
          >
            <ExpertIcon size={16} />
            {t.kExperts}
          </button>
        </Show>
      </div>
      <div class="task-list">
        <div class="task-list-header" classList={{ 'sort-open': sortOpen() }}>
          <span class="task-list-label">{t.kTaskList}</span>
          <button
            type="button"
            class="icon-button small sort-button"
            title={t.kSortTasks}
            aria-label={t.kSortTasks}
            aria-haspopup="menu"
            aria-expanded={sortOpen()}
            onClick={() => setSortOpen((open) => !open)}
          >
            <SortIcon size={14} />
          </button>
          <button
            type="button"
            class="icon-button small"
            disabled={groups().length === 0}
            title={anyExpanded() ? t.kCollapseAll : t.kExpandAll}
            aria-label={anyExpanded() ? t.kCollapseAllLabel : t.kExpandAllLabel}
            onClick={() => {
              const collapse = anyExpanded();
              trackEvent('workspace_groups_toggled', { action: collapse ? 'collapse_all' : 'expand_all', group_count: groups().length });
              preferences.setAllGroupsCollapsed(
                groups().map((g) => g.id),
                collapse,
              );
            }}
          >
            <CollapseAllIcon size={14} collapsed={!anyExpanded()} />
          </button>
          <Show when={sortOpen()}>
            <Menu
              class="sort-menu"
              onClose={(byPointer) => {
                setSortOpen(false);
                if (!byPointer) document.querySelector<HTMLButtonElement>('.sort-button')?.focus();
              }}
              items={[
                { label: t.kSortByUpdated, onSelect: () => chooseSort('updated'), pressed: preferences.sortMode() === 'updated' },
                { label: t.kSortByCreated, onSelect: () => chooseSort('created'), pressed: preferences.sortMode() === 'created' },
              ]}
            />
          </Show>
        </div>
        <div class="task-groups">
          <Show when={groups().length > 0} fallback={<div class="task-list-empty">{t.kNoTasks}</div>}>
            <For each={groups()}>
              {(group) => (
                <WorkspaceGroupSection
                  group={group}
                  collapsed={collapsedIds().has(group.id)}
                  directoryStatus={group.path ? directories.status(group.path) : 'available'}
                  onToggle={() => {
                    const collapse = !collapsedIds().has(group.id);
                    trackEvent('workspace_group_toggled', { action: collapse ? 'collapse' : 'expand', task_count: group.tasks.length, is_default_group: group.id === kDefaultGroupId });
                    preferences.setGroupCollapsed(group.id, collapse);
                  }}
                  onRefreshStatus={() => group.path && void directories.refresh(group.path, true)}
                  onTogglePinned={() => {
                    trackEvent('workspace_pin_toggled', { action: group.pinnedAt === null ? 'pin' : 'unpin', is_default_group: group.id === kDefaultGroupId });
                    preferences.toggleGroupPinned(group.id);
                  }}
                  onOpenFolder={() => void openFolder(group)}
                  onNewTask={() => {
                    trackEvent('task_create_clicked', { source: 'workspace_group', has_workspace: group.path !== null });
                    startNewTask();
                    if (group.path) workspace.selectWorkspace(group.path);
                  }}
                  onRename={() => {
                    trackEvent('workspace_rename_clicked', { is_default_group: false });
                    setRenaming({ kind: 'group', id: group.id, title: group.name });
                  }}
                  onDelete={() => {
                    trackEvent('workspace_delete_clicked', { chat_count: group.tasks.length, is_default_group: false });
                    setDeletingGroup(group);
                  }}
                  renderTask={(task) => {
                    const status = () => taskStatusOf(task, services.deletingSessionIds(), marks());
                    return (
                      <TaskRow
                        task={task}
                        selected={session.selectedSessionId() === task.id || renaming()?.id === task.id}
                        status={status()}
                        renameOffered={true}
                        onOpen={() => {
                          trackEvent('history_task_clicked', { task_id: task.id, task_status: status(), has_pending_permission: task.hasPendingPermission });
                          props.onOpenTask?.(task.id);
                          session
                            .selectSession(task.id)
                            .then(() => setMarks((m) => pruneMarks(m, session.sessions(), task.id)))
                            .catch(() => {});
                        }}
                        onRename={() => {
                          trackEvent('task_rename_clicked', { task_id: task.id });
                          setRenaming({ kind: 'task', id: task.id, title: task.title });
                        }}
                        onDelete={() => {
                          trackEvent('task_delete_clicked', { task_id: task.id });
                          setDeletingTask(task.id);
                        }}
                      />
                    );
                  }}
                />
              )}
            </For>
          </Show>
        </div>
      </div>
      <div class="sidebar-foot">
        <Show when={useContext(PaidFeatureContext)}>
          {(paid) => <RegistrationBonusBanner store={paid()} storage={localStorage} track={trackEvent} />}
        </Show>
        <Show when={account}>{(entry) => <UserMenu entry={entry()} />}</Show>
      </div>
      <RenameDialog
        open={renaming() !== null}
        currentTitle={renaming()?.title ?? ''}
        dialogTitle={renaming()?.kind === 'group' ? t.kRenameWorkspaceTitle : t.kRenameTaskTitle}
        emptyMessage={renaming()?.kind === 'group' ? t.kWorkspaceNameEmpty : t.kTitleEmpty}
        toast={toasts}
        onClose={() => setRenaming(null)}
        onSave={async (title) => {
          const target = renaming();
          if (!target) return;
          if (target.kind === 'task') {
            await session.renameSession(target.id, title);
            trackEvent('task_renamed', { task_id: target.id });
          } else {
            preferences.renameGroup(target.id, title);
            trackEvent('workspace_renamed', { is_default_group: false });
          }
        }}
      />
      <Show when={deletingTask()}>
        {(id) => (
          <DeleteTaskDialog
            onCancel={() => setDeletingTask(null)}
            onConfirm={() => {
              const taskId = id();
              trackEvent('task_deleted', { task_id: taskId });
              setDeletingTask(null);
              void services.deleteTask(taskId);
            }}
          />
        )}
      </Show>
      <Show when={deletingGroup()}>
        {(group) => <DeleteWorkspaceDialog name={group().name} deleting={groupDeleteRunning()} onCancel={() => setDeletingGroup(null)} onConfirm={() => void confirmGroupDelete()} />}
      </Show>
    </aside>
  );
}
