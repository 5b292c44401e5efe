import { createRoot, createSignal } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Client } from '../src/client/client';
import { failed, ok } from '../src/client/result';
import { kRecentWorkspacesKey, kWorkspaceDeletionsKey, kWorkspaceTaskGroupsKey } from '../src/shell/localKeys';
import { createTaskDeleter } from '../src/stores/workspace/deleteTask';
import { createDeletionRunner } from '../src/stores/workspace/deletionRunner';
import { createWorkspaceDeletions } from '../src/stores/workspace/deletions';
import { groupTasks, type GroupableTask } from '../src/stores/workspace/grouping';
import { comparisonKey, displayName, normalizePath } from '../src/stores/workspace/paths';
import { createTaskGroupPreferences } from '../src/stores/workspace/taskGroups';
import { createWorkspaceStore } from '../src/stores/workspace/workspaceStore';
import * as t from '../src/texts';
import { fakeClient } from './support/fakeClient';
import { memoryStorage } from './support/storage';

describe('workspace paths', () => {
  const cases = [
    { path: ' /home/u/work/ ', normalized: '/home/u/work', key: '/home/u/work', name: 'work' },
    { path: '/', normalized: '/', key: '/', name: '/' },
    { path: 'C:\\', normalized: 'C:\\', key: 'c:\\', name: 'C:' },
    { path: 'c:/Users/X/', normalized: 'c:/Users/X', key: 'c:\\users\\x', name: 'X' },
    { path: '\\\\srv\\Share\\', normalized: '\\\\srv\\Share', key: '\\\\srv\\share', name: 'Share' },
    { path: '/Case/Kept\\/', normalized: '/Case/Kept', key: '/Case/Kept', name: 'Kept' },
    { path: '', normalized: '', key: '', name: '' },
    // Only "/" itself stays: a text of slashes loses them all as trailing ones.
    { path: '///', normalized: '', key: '', name: '' },
  ];
  for (const c of cases) {
    it(`reads ${JSON.stringify(c.path)}`, () => {
      expect([normalizePath(c.path), comparisonKey(c.path), displayName(c.path)]).toEqual([c.normalized, c.key, c.name]);
    });
  }
});

describe('the workspace store', () => {
  it('keeps one recent entry per folder, newest first, at most three', () => {
    let now = 0;
    const { storage, data } = memoryStorage();
    const store = createRoot(() => createWorkspaceStore({ storage, now: () => (now += 1) }));
    for (const path of ['/a', '/b/', '/b', '/c', '/d']) store.selectWorkspace(path);
    expect(store.recentWorkspaces().map((r) => r.path)).toEqual(['/d', '/c', '/b']);
    expect(JSON.parse(data.get(kRecentWorkspacesKey) ?? '')).toHaveLength(3);
  });

  it('reads a damaged recent list as empty and drops invalid entries', () => {
    expect(createRoot(() => createWorkspaceStore({ storage: memoryStorage({ [kRecentWorkspacesKey]: '{oops' }).storage })).recentWorkspaces()).toEqual([]);
    const stored = JSON.stringify([{ path: '', lastUsedAt: 1 }, { path: '/x', lastUsedAt: 'soon' }, { path: '/y/', lastUsedAt: 3 }]);
    expect(createRoot(() => createWorkspaceStore({ storage: memoryStorage({ [kRecentWorkspacesKey]: stored }).storage })).recentWorkspaces()).toEqual([{ path: '/y', lastUsedAt: 3 }]);
  });

  it('ignores a new choice while a task holds the workspace', () => {
    const store = createRoot(() => createWorkspaceStore({ storage: memoryStorage().storage }));
    store.bindSession('/task/');
    store.selectWorkspace('/other');
    store.clearSelectedWorkspace();
    expect([store.selectedWorkspacePath(), store.workspaceLocked()]).toEqual(['/task', true]);
    store.startNewTask();
    store.selectWorkspace('/other');
    expect(store.selectedWorkspacePath()).toBe('/other');
  });
});

describe('task groups', () => {
  const tasks: GroupableTask[] = [
    { id: 'a1', workspacePath: '/A', createdAt: 5, lastUserMessageAt: 50 },
    { id: 'b1', workspacePath: '/B/', createdAt: 1, lastUserMessageAt: 10 },
    { id: 'b2', workspacePath: '/B', createdAt: 2, lastUserMessageAt: 60 },
    { id: 'n1', workspacePath: null, createdAt: 9, lastUserMessageAt: 20 },
    { id: 'c1', workspacePath: '/C', createdAt: 3, lastUserMessageAt: 60 },
  ];
  const prefs = { sortMode: 'updated' as const, pinnedAtByGroupId: {}, createdAtByGroupId: {}, nameByGroupId: {} };

  const cases = [
    { name: 'by latest user message, ties by id', prefs, order: ['/B', '/C', '/A', '__default__'] },
    { name: 'by creation time', prefs: { ...prefs, sortMode: 'created' as const }, order: ['__default__', '/A', '/C', '/B'] },
    { name: 'pinned groups first, earliest pin first', prefs: { ...prefs, pinnedAtByGroupId: { '/A': 100, '__default__': 200 } }, order: ['/A', '__default__', '/B', '/C'] },
    { name: 'a stored creation time wins', prefs: { ...prefs, sortMode: 'created' as const, createdAtByGroupId: { '/B': 99 } }, order: ['/B', '__default__', '/A', '/C'] },
  ];
  for (const c of cases) it(`orders groups ${c.name}`, () => expect(groupTasks(tasks, c.prefs).map((g) => g.id)).toEqual(c.order));

  it('names groups and orders their tasks latest first', () => {
    const groups = groupTasks(tasks, { ...prefs, nameByGroupId: { '/C': 'Client' } });
    expect(groups.map((g) => g.name)).toEqual(['B', 'Client', 'A', t.kDefaultGroupName]);
    expect(groups[0].tasks.map((x) => x.id)).toEqual(['b2', 'b1']);
    expect(groups[0]).toMatchObject({ path: '/B', createdAt: 1, lastUserMessageAt: 60, pinnedAt: null });
  });

  it('refuses to rename the default group or to use an empty name', () => {
    const groupsPrefs = createRoot(() => createTaskGroupPreferences({ storage: memoryStorage().storage }));
    expect(() => groupsPrefs.renameGroup('__default__', 'x')).toThrow(t.kDefaultGroupRenameRefused);
    expect(() => groupsPrefs.renameGroup('/a', '   ')).toThrow(t.kWorkspaceNameEmpty);
    groupsPrefs.renameGroup('/a', ' Alpha ');
    expect(groupsPrefs.nameByGroupId()).toEqual({ '/a': 'Alpha' });
  });

  it('pins A then B so that A comes first, and unpins on a second toggle', () => {
    const groupsPrefs = createRoot(() => createTaskGroupPreferences({ storage: memoryStorage().storage }));
    groupsPrefs.toggleGroupPinned('/A', 1);
    groupsPrefs.toggleGroupPinned('/B', 2);
    expect(groupTasks(tasks, { ...prefs, pinnedAtByGroupId: groupsPrefs.pinnedAtByGroupId() }).map((g) => g.id).slice(0, 2)).toEqual(['/A', '/B']);
    groupsPrefs.toggleGroupPinned('/A');
    expect(Object.keys(groupsPrefs.pinnedAtByGroupId())).toEqual(['/B']);
  });

  it('reads damaged preferences as the defaults', () => {
    const stored = JSON.stringify({ sortMode: 'weird', collapsedGroupIds: ['x', 'x', 3], pinnedAtByGroupId: { a: 'no', b: 2 }, nameByGroupId: { __default__: 'D', c: ' ' } });
    const groupsPrefs = createRoot(() => createTaskGroupPreferences({ storage: memoryStorage({ [kWorkspaceTaskGroupsKey]: stored }).storage }));
    expect([groupsPrefs.sortMode(), groupsPrefs.collapsedGroupIds(), groupsPrefs.pinnedAtByGroupId(), groupsPrefs.nameByGroupId()]).toEqual(['updated', ['x'], { b: 2 }, {}]);
  });
});

describe('deleting one task', () => {
  function deleter(client: Client | null, selected: string | null = null) {
    const toasts: string[] = [];
    const waits: number[] = [];
    const opened: string[] = [];
    const d = createRoot(() =>
      createTaskDeleter({
        client: () => client,
        selectedSessionId: () => selected,
        createSessionAndOpen: () => opened.push('new'),
        cancelExpertTask: async () => false,
        dropPreviewState: () => {},
        removeTitle: async () => {
          throw new Error('ignored');
        },
        removeReactions: () => {},
        toast: (text) => toasts.push(text),
        sleep: async (ms) => void waits.push(ms),
      }),
    );
    return { d, toasts, waits, opened };
  }

  beforeEach(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('tries three times 500 ms apart, then tells the last failure', async () => {
    const client = fakeClient({ session: { delete: async () => failed(' 请先停止专家任务再删除会话 ') } });
    const { d, toasts, waits } = deleter(client);
    expect(await d.deleteTask('s')).toBe(false);
    expect(waits).toEqual([500, 500]);
    expect(toasts).toEqual([`${t.kDeleteFailedPrefix}请先停止专家任务再删除会话`]);
  });

  it('says to retry later when the failure has no text, and nothing when asked not to', async () => {
    const { d, toasts } = deleter(fakeClient({ session: { delete: async () => failed('') } }));
    await d.deleteTask('s');
    await d.deleteTask('s', { notifyFailure: false });
    expect(toasts).toEqual([t.kDeleteFailedRetryLater]);
  });

  it('fails without a client, and succeeds even when the title cannot be removed', async () => {
    const none = deleter(null);
    await none.d.deleteTask('s');
    expect(none.toasts).toEqual([`${t.kDeleteFailedPrefix}${t.kClientUnavailable}`]);
    const { d, opened } = deleter(fakeClient(), 's');
    expect(await d.deleteTask('s')).toBe(true);
    expect(opened).toEqual(['new']);
  });

  it('refuses a second deletion of the same task while one runs', async () => {
    let finish = () => {};
    const client = fakeClient({ session: { delete: () => new Promise((resolve) => (finish = () => resolve(ok({ ok: true })))) } });
    const { d } = deleter(client);
    const first = d.deleteTask('s');
    expect(await d.deleteTask('s')).toBe(false);
    finish();
    expect(await first).toBe(true);
    d.forgetDeletedFromList(new Set());
    expect(d.deletingSessionIds().size).toBe(0);
  });
});

describe('workspace deletion jobs', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  /** A runner over real stores, a scripted task deletion and a task list the test changes. */
  function world(storageSetup = memoryStorage()) {
    return createRoot(() => {
      const [listed, setListed] = createSignal<ReadonlySet<string>>(new Set(['s1', 's2', 'other']));
      const [loaded, setLoaded] = createSignal(true);
      const [hasClient, setHasClient] = createSignal(true);
      let jobNumber = 0;
      const deletions = createWorkspaceDeletions({ storage: storageSetup.storage, now: () => Date.now(), randomUUID: () => `job-${(jobNumber += 1)}` });
      const preferences = createTaskGroupPreferences({ storage: storageSetup.storage });
      const toasts: string[] = [];
      const deleteCalls: string[] = [];
      let failing = new Set<string>();
      const runner = createDeletionRunner({
        deletions,
        preferences,
        deleteTask: async (id) => {
          deleteCalls.push(id);
          if (failing.has(id)) return false;
          setListed((set) => new Set([...set].filter((x) => x !== id)));
          return true;
        },
        hasClient,
        sessionsLoaded: loaded,
        listedSessionIds: listed,
        selectedSessionId: () => null,
        startNewTask: () => {},
        toast: (text) => toasts.push(text),
        now: () => Date.now(),
      });
      return {
        deletions,
        preferences,
        runner,
        toasts,
        deleteCalls,
        setListed,
        setLoaded,
        setHasClient,
        fail: (ids: string[]) => (failing = new Set(ids)),
        storage: storageSetup,
      };
    });
  }

  it('hides the tasks at commit, deletes them and completes', async () => {
    const w = world();
    w.preferences.renameGroup('/ws', 'Work');
    await w.runner.onDeleteWorkspace({ workspacePath: '/ws/', sessionIds: ['s1', 's2', 's1'] });
    expect([...w.deletions.hiddenSessionIds()]).toEqual(['s1', 's2']);
    expect(w.preferences.nameByGroupId()).toEqual({});
    await vi.runAllTimersAsync();
    expect(w.deleteCalls).toEqual(['s1', 's2']);
    expect(w.deletions.jobs()).toEqual([]);
    expect(w.toasts).toEqual([]);
  });

  it('cancels a job whose preferences cannot be cleared and hides nothing', async () => {
    const storage = memoryStorage();
    const w = world(storage);
    storage.refuse.add(kWorkspaceTaskGroupsKey);
    await w.runner.onDeleteWorkspace({ workspacePath: '/ws', sessionIds: ['s1'] });
    expect(w.deletions.jobs()).toEqual([]);
    expect(w.deletions.hiddenSessionIds().size).toBe(0);
    expect(w.toasts).toEqual([t.kDeleteFailedRetryLater]);
  });

  it('refuses to begin without a path or tasks, and tells the user when it cannot be stored', async () => {
    const storage = memoryStorage();
    const w = world(storage);
    expect(() => w.deletions.beginDeletion({ workspacePath: ' ', sessionIds: ['s1'] })).toThrow(t.kDeletionNeedsPathAndSessions);
    storage.refuse.add(kWorkspaceDeletionsKey);
    await w.runner.onDeleteWorkspace({ workspacePath: '/ws', sessionIds: ['s1'] });
    expect(w.toasts).toEqual([t.kDeleteFailedRetryLater]);
  });

  it('completes without asking the back end when the tasks are already gone', async () => {
    const w = world();
    w.setListed(new Set(['other']));
    await w.runner.onDeleteWorkspace({ workspacePath: '/ws', sessionIds: ['s1', 's2'] });
    await vi.runAllTimersAsync();
    expect(w.deleteCalls).toEqual([]);
    expect(w.deletions.jobs()).toEqual([]);
  });

  it('retries after 2, 4, 8, 16, 32 s and then every 60 s, telling the user once', async () => {
    const w = world();
    w.fail(['s2']);
    await w.runner.onDeleteWorkspace({ workspacePath: '/ws', sessionIds: ['s1', 's2'] });
    await vi.advanceTimersByTimeAsync(0);
    const attempts: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      const before = w.deleteCalls.filter((id) => id === 's2').length;
      const next = w.deletions.jobs()[0].nextRetryAt as number;
      attempts.push(Math.round((next - Date.now()) / 1000));
      await vi.advanceTimersByTimeAsync(next - Date.now());
      expect(w.deleteCalls.filter((id) => id === 's2').length).toBe(before + 1);
    }
    expect(attempts).toEqual([2, 4, 8, 16, 32, 60, 60]);
    expect(w.toasts).toEqual([t.kDeleteFailedRetryLater]);
    expect(w.deleteCalls.filter((id) => id === 's1')).toEqual(['s1']);
  });

  it('resumes a stored job after a restart once the task list is loaded', async () => {
    const storage = memoryStorage();
    const first = world(storage);
    first.setHasClient(false);
    await first.runner.onDeleteWorkspace({ workspacePath: '/ws', sessionIds: ['s1'] });
    first.runner.dispose();
    expect(first.deleteCalls).toEqual([]);

    const second = world(storage);
    second.setLoaded(false);
    second.runner.reconcile();
    await vi.runAllTimersAsync();
    expect(second.deleteCalls).toEqual([]);
    expect([...second.deletions.hiddenSessionIds()]).toEqual(['s1']);
    second.setLoaded(true);
    second.runner.reconcile();
    await vi.runAllTimersAsync();
    expect(second.deleteCalls).toEqual(['s1']);
    expect(second.deletions.jobs()).toEqual([]);
  });

  it('refuses to complete or cancel at the wrong moment', () => {
    const w = world();
    const job = w.deletions.beginDeletion({ workspacePath: '/ws', sessionIds: ['s1'] });
    expect(() => w.deletions.completeDeletion(job.id)).toThrow(t.kDeletionCleanupPending);
    w.deletions.markPreferencesCleared(job.id);
    expect(() => w.deletions.completeDeletion(job.id)).toThrow(t.kDeletionCleanupPending);
    expect(() => w.deletions.cancelDeletion(job.id)).toThrow(t.kCommittedDeletionNotCancellable);
  });

  it('drops stored jobs it cannot read and repairs their counters', () => {
    const stored = JSON.stringify([
      { id: 'ok', workspacePath: '/a/', sessionIds: ['x', 'x'], remainingSessionIds: ['x', 'y'], preferencesCleared: true, createdAt: 1, retryCount: -2, nextRetryAt: 'later' },
      { id: '', workspacePath: '/b', sessionIds: ['x'], createdAt: 1 },
      { id: 'no-tasks', workspacePath: '/b', sessionIds: [], createdAt: 1 },
    ]);
    const deletions = createRoot(() => createWorkspaceDeletions({ storage: memoryStorage({ [kWorkspaceDeletionsKey]: stored }).storage }));
    expect(deletions.jobs()).toEqual([
      { id: 'ok', workspacePath: '/a', sessionIds: ['x'], remainingSessionIds: ['x'], preferencesCleared: true, createdAt: 1, retryCount: 0, nextRetryAt: null },
    ]);
  });
});
