import { createRoot, createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PageServicesContext, PromptContext, SessionContext, WorkspaceTaskGroupContext } from '../src/app/contexts';
import { createFakeBridge } from '../src/bridge/fake';
import type { SidebarSession } from '../src/stores/session/sidebarList';
import { createTaskGroupPreferences } from '../src/stores/workspace/taskGroups';
import { createWorkspaceStore } from '../src/stores/workspace/workspaceStore';
import { RenameDialog, renameOutcome } from '../src/sidebar/dialogs';
import { createDirectoryStatusCache, directoryProblemMessage, kDirectoryStatusFreshMs, openFolderFailureText } from '../src/sidebar/directoryStatus';
import { TaskSidebar } from '../src/sidebar/TaskSidebar';
import { markRoundCompleted, pruneMarks, taskStatusOf, type StatusTask } from '../src/sidebar/taskStatus';
import * as t from '../src/texts';
import { createToasts } from '../src/ui/toasts';
import { deferred, flush } from './support/deferred';
import { memoryStorage } from './support/storage';

describe('task status', () => {
  const task = (change: Partial<StatusTask>): StatusTask => ({ id: 't', status: 'idle', hasPendingPermission: false, ...change });
  const cases: [string, StatusTask, boolean, boolean, string][] = [
    ['being deleted wins over everything', task({ status: 'running', hasPendingPermission: true }), true, true, 'deleting'],
    ['a waiting request shows even while running', task({ status: 'running', hasPendingPermission: true }), false, true, 'permission'],
    ['running', task({ status: 'running' }), false, true, 'running'],
    ['retry counts as running', task({ status: 'retry' }), false, false, 'running'],
    ['finished and not yet seen', task({}), false, true, 'completed-unread'],
    ['no status yet', task({ status: undefined }), false, false, 'idle'],
  ];
  for (const [behaviour, value, deleting, marked, status] of cases) {
    it(behaviour, () => expect(taskStatusOf(value, new Set(deleting ? ['t'] : []), new Set(marked ? ['t'] : []))).toBe(status));
  }

  it('marks a round of another task and drops marks of opened, running, waiting or gone tasks', () => {
    let marks: ReadonlySet<string> = new Set();
    marks = markRoundCompleted(marks, 'shown', 'shown');
    marks = markRoundCompleted(marks, 'a', 'shown');
    marks = markRoundCompleted(marks, 'b', 'shown');
    marks = markRoundCompleted(marks, 'c', 'shown');
    marks = markRoundCompleted(marks, 'd', 'shown');
    expect([...marks]).toEqual(['a', 'b', 'c', 'd']);
    const tasks: StatusTask[] = [
      { id: 'a', status: 'idle', hasPendingPermission: false },
      { id: 'b', status: 'running', hasPendingPermission: false },
      { id: 'c', status: 'idle', hasPendingPermission: true },
    ];
    expect([...pruneMarks(marks, tasks, null)]).toEqual(['a']);
    expect([...pruneMarks(marks, tasks, 'a')]).toEqual([]);
    const unchanged = new Set(['a']);
    expect(pruneMarks(unchanged, tasks, null)).toBe(unchanged);
  });
});

describe('the directory status cache', () => {
  it('answers fresh results, shares a running check, re-checks when forced and keeps the last status on failure', async () => {
    let now = 0;
    const answers: (string | Error)[] = ['missing', 'available', new Error('io')];
    const pending = deferred<void>();
    const check = vi.fn(async () => {
      await pending.promise;
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next as 'missing' | 'available';
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cache = createRoot(() => createDirectoryStatusCache({ check, now: () => now }));
    expect(cache.status('/w/')).toBe('checking');
    const first = cache.refresh('/w/');
    const second = cache.refresh('/w');
    pending.resolve();
    expect([await first, await second, check.mock.calls.length]).toEqual(['missing', 'missing', 1]);
    now = kDirectoryStatusFreshMs - 1;
    expect([await cache.refresh('/w'), check.mock.calls.length]).toEqual(['missing', 1]);
    expect([await cache.refresh('/w', true), check.mock.calls.length]).toEqual(['available', 2]);
    now = 2 * kDirectoryStatusFreshMs;
    expect([await cache.refresh('/w'), cache.status('/w')]).toEqual(['available', 'available']);
    // nothing known and the check fails: counted as available
    answers.push(new Error('io'));
    expect(await cache.refresh('/other')).toBe('available');
  });

  it('explains folder problems', () => {
    expect(['missing', 'permissionDenied', 'checking', 'available'].map((s) => directoryProblemMessage(s as never))).toEqual([
      t.kWorkspaceMissing,
      t.kWorkspacePermissionDenied,
      t.kCheckingWorkspace,
      null,
    ]);
    expect(['missing', 'permissionDenied', 'available'].map((s) => openFolderFailureText(s as never))).toEqual([
      t.kWorkspaceMissing,
      t.kWorkspacePermissionDenied,
      t.kOpenWorkspaceFailed,
    ]);
  });

  const renames: [string, string, string, string][] = [
    ['blanks around are trimmed', '  Plan  ', 'Old', 'save:Plan'],
    ['line breaks become blanks, empty lines go', 'a\r\n\n  b\n', 'Old', 'save:a b'],
    ['unchanged closes without saving', ' Old ', 'Old', 'unchanged'],
    ['only blanks is empty', ' \n ', 'Old', 'empty'],
  ];
  for (const [behaviour, typed, current, outcome] of renames) {
    it(`rename: ${behaviour}`, () => {
      const result = renameOutcome(typed, current);
      expect(result.kind === 'save' ? `save:${result.title}` : result.kind).toBe(outcome);
    });
  }
});

const row = (id: string, workspacePath: string | null, change: Partial<SidebarSession> = {}): SidebarSession => ({
  id,
  title: `Task ${id}`,
  workspacePath,
  createdAt: 1,
  lastUserMessageAt: 1,
  time: { updated: 1 },
  status: 'idle',
  hasPendingPermission: false,
  pendingPermissionEnteredAt: null,
  pendingPermissionRequestOrder: null,
  ...change,
});

function mountSidebar(tasks: SidebarSession[], directoryStatus: Record<string, string> = {}, onOpenTask?: (id: string) => void) {
  const fake = createFakeBridge();
  fake.on('check_workspace_directory', (args) => directoryStatus[args.path as string] ?? 'available');
  fake.answer('open_workspace_directory', null);
  const host = document.createElement('div');
  document.body.append(host);
  const storage = memoryStorage().storage;
  const renameSession = vi.fn(async () => {});
  const toasts = createToasts();
  const deleteTask = vi.fn(async () => true);
  const dispose = render(() => {
    const [selected, setSelected] = createSignal<string | null>(null);
    const session = {
      sessions: () => tasks,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      selectSession: async (id: string) => setSelected(id),
      createSessionAndOpen: () => setSelected(null),
      renameSession,
      onRoundCompleted: () => () => {},
    };
    const workspace = createWorkspaceStore({ storage });
    const services = { bridge: fake.bridge, toasts, deletingSessionIds: () => new Set<string>(), deleteTask, deleteWorkspace: async () => true, sendBlocked: () => false };
    return (
      <PageServicesContext.Provider value={services}>
        <SessionContext.Provider value={session as never}>
          <PromptContext.Provider value={workspace as never}>
            <WorkspaceTaskGroupContext.Provider value={createTaskGroupPreferences({ storage })}>
              <TaskSidebar onOpenTask={onOpenTask} />
            </WorkspaceTaskGroupContext.Provider>
          </PromptContext.Provider>
        </SessionContext.Provider>
      </PageServicesContext.Provider>
    );
  }, host);
  const click = (element: Element | null | undefined) => {
    if (!element) throw new Error('element not found');
    (element as HTMLElement).click();
  };
  const byLabel = (label: string) => host.querySelector(`[aria-label="${label}"]`);
  const menuItems = () => [...document.querySelectorAll('.menu [role="menuitem"]')].map((item) => item.textContent);
  return { host, fake, renameSession, deleteTask, toasts, click, byLabel, menuItems, dispose: () => (dispose(), host.remove()) };
}

describe('the task sidebar', () => {
  afterEach(() => document.body.replaceChildren());

  it('offers neither rename nor delete for the default group, and opens the sessions root for it', async () => {
    const s = mountSidebar([row('a', null), row('b', '/w/proj')]);
    await flush();
    s.click(s.byLabel(t.workspaceMoreLabel(t.kDefaultGroupName)));
    expect(s.menuItems()).toEqual([t.kPin, t.kOpenInFolder]);
    s.click([...document.querySelectorAll('.menu [role="menuitem"]')].find((e) => e.textContent === t.kOpenInFolder));
    await flush();
    expect(s.fake.callsOf('open_workspace_directory')).toEqual([{ sessionId: null }]);
    s.click(s.byLabel(t.workspaceMoreLabel('proj')));
    expect(s.menuItems()).toEqual([t.kPin, t.kOpenInFolder, t.kRename, t.kDelete]);
    s.dispose();
  });

  it('dims the new-task button of a group whose folder is gone and explains why', async () => {
    const s = mountSidebar([row('b', '/w/gone')], { '/w/gone': 'missing' });
    await flush();
    const button = s.byLabel(`${t.newTaskInWorkspaceLabel('gone')}，${t.kWorkspaceMissing}`) as HTMLButtonElement;
    expect(button).not.toBeNull();
    expect([button.getAttribute('aria-disabled'), button.title, button.classList.contains('dimmed')]).toEqual(['true', t.kWorkspaceMissing, true]);
    s.dispose();
  });

  it('toggles the collapse-all button between collapsing and expanding every group', async () => {
    const s = mountSidebar([row('a', null), row('b', '/w/proj')]);
    await flush();
    s.click(s.byLabel(t.kCollapseAllLabel));
    expect(s.byLabel(t.kExpandAllLabel)?.getAttribute('title')).toBe(t.kExpandAll);
    expect(s.host.querySelectorAll('.task-row')).toHaveLength(0);
    s.click(s.byLabel(t.kExpandAllLabel));
    expect(s.host.querySelectorAll('.task-row')).toHaveLength(2);
    s.dispose();
  });

  it('tells the page of every opened row, also of the task already selected', async () => {
    const opened: string[] = [];
    const s = mountSidebar([row('a', null)], {}, (id) => opened.push(id));
    await flush();
    s.click(s.host.querySelector('.task-row'));
    await flush();
    s.click(s.host.querySelector('.task-row'));
    expect(opened).toEqual(['a', 'a']);
    s.dispose();
  });

  it('renames a task from its menu and deletes it after the confirmation', async () => {
    const s = mountSidebar([row('a', null)]);
    await flush();
    s.click(s.host.querySelector('.task-row .row-more'));
    s.click([...document.querySelectorAll('.menu [role="menuitem"]')].find((e) => e.textContent === t.kRename));
    const input = document.querySelector<HTMLInputElement>('.rename-dialog input');
    expect(input?.value).toBe('Task a');
    input!.value = '  New name ';
    input!.dispatchEvent(new InputEvent('input', { bubbles: true }));
    s.click([...document.querySelectorAll('.rename-dialog button')].find((e) => e.textContent === t.kSave));
    await flush();
    expect(s.renameSession).toHaveBeenCalledWith('a', 'New name');
    expect(document.querySelector('.rename-dialog')).toBeNull();
    s.click(s.host.querySelector('.task-row .row-more'));
    s.click([...document.querySelectorAll('.menu [role="menuitem"]')].find((e) => e.textContent === t.kDelete));
    expect(document.body.textContent).toContain(t.kDeleteTaskQuestion);
    s.click([...document.querySelectorAll('.delete-dialog button')].find((e) => e.textContent === t.kDelete));
    expect(s.deleteTask).toHaveBeenCalledWith('a');
    s.dispose();
  });
});

describe('the rename dialog', () => {
  function mount(onSave: (title: string) => Promise<void>, emptyMessage?: string) {
    const host = document.createElement('div');
    document.body.append(host);
    const toast = { success: vi.fn(), error: vi.fn() };
    const onClose = vi.fn();
    const dispose = render(() => <RenameDialog open={true} currentTitle="Old" emptyMessage={emptyMessage} onSave={onSave} onClose={onClose} toast={toast} />, host);
    const input = document.querySelector<HTMLInputElement>('.rename-dialog input') as HTMLInputElement;
    const type = (value: string) => {
      input.value = value;
      input.dispatchEvent(new InputEvent('input', { bubbles: true }));
    };
    const save = () => [...document.querySelectorAll<HTMLButtonElement>('.rename-dialog button')].find((e) => e.textContent === t.kSave)?.click();
    const error = () => document.querySelector('.field-error')?.textContent ?? null;
    return { toast, onClose, type, save, error, dispose: () => (dispose(), host.remove()) };
  }

  const cases: [string, string, string | undefined, string | null, boolean][] = [
    ['an unchanged title closes without a call', ' Old ', undefined, null, false],
    ['an empty title shows its message', '  ', undefined, t.kTitleEmpty, false],
    ['a blank group name shows the group message', ' ', t.kWorkspaceNameEmpty, t.kWorkspaceNameEmpty, false],
  ];
  for (const [behaviour, typed, emptyMessage, error, saved] of cases) {
    it(behaviour, async () => {
      const onSave = vi.fn(async () => {});
      const d = mount(onSave, emptyMessage);
      d.type(typed);
      d.save();
      await flush();
      expect([d.error(), onSave.mock.calls.length > 0, d.onClose.mock.calls.length > 0]).toEqual([error, saved, error === null]);
      d.dispose();
    });
  }

  it('shows an "empty" refusal of the store under the field and other failures as a notice', async () => {
    const d = mount(async (title) => {
      throw new Error(title === 'x' ? t.kTitleEmpty : 'disk full');
    });
    d.type('x');
    d.save();
    await flush();
    expect(d.error()).toBe(t.kTitleEmpty);
    d.type('y');
    expect(d.error()).toBeNull();
    d.save();
    await flush();
    expect(d.toast.error).toHaveBeenCalledWith(t.kRenameFailed);
    d.dispose();
  });
});
