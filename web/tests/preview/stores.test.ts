// The sidebar's stores: tab operations, the preview watcher, the workspace tree and the cache of
// applications, over a fake bridge and fake timers.
import { createRoot } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DirectoryEntry, FileStat } from '../../src/bridge';
import { createFakeBridge } from '../../src/bridge/fake';
import { createApplicationsCache } from '../../src/preview/applications';
import { createPreviewTabs } from '../../src/preview/previewTabs';
import { createRightSidebarState } from '../../src/preview/rightSidebar';
import { createPreviewWatcher, kCheckDebounceMs, kWatchDelayMs } from '../../src/preview/watcher';
import { kTreeMaxNodes, loadTree, mergeTree, toggleFolder, workspaceDirectoryOf, type TreeNode } from '../../src/preview/workspaceTree';
import { deferred } from '../support/deferred';

function tabsWithRecorder() {
  const watched: string[] = [];
  const tabs = createRoot(() =>
    createPreviewTabs({
      watcher: {
        watchPreview: (owner, path) => watched.push(`+${owner}:${path}`),
        unwatchPreview: (owner, path) => watched.push(`-${owner}:${path}`),
      },
    }),
  );
  return { tabs, watched };
}

const summary = (tabs: ReturnType<typeof createPreviewTabs>, c = 'c1') => {
  const state = tabs.previews(c);
  return { tabs: state.tabs.map((t) => `${t.path}@${t.refreshVersion}`), active: state.activePath };
};

describe('preview tab operations', () => {
  it('opening a path twice keeps one tab and bumps its version', () => {
    const { tabs, watched } = tabsWithRecorder();
    tabs.openPreview('c1', ' /w/a.md ');
    tabs.openPreview('c1', '/w/a.md', 'artifact_auto_preview');
    expect(summary(tabs)).toEqual({ tabs: ['/w/a.md@2'], active: '/w/a.md' });
    expect(tabs.previews('c1').tabs[0].openSource).toBe('artifact_auto_preview');
    expect(watched).toEqual(['+c1:/w/a.md', '+c1:/w/a.md']);
  });

  const closing: { name: string; open: string[]; active: string; close: string; expected: string | null }[] = [
    { name: 'the active middle tab gives way to the one now at its index', open: ['a', 'b', 'c'], active: 'b', close: 'b', expected: 'c' },
    { name: 'the active last tab gives way to the one before', open: ['a', 'b', 'c'], active: 'c', close: 'c', expected: 'b' },
    { name: 'the only tab leaves none', open: ['a'], active: 'a', close: 'a', expected: null },
    { name: 'an inactive tab leaves the active one', open: ['a', 'b', 'c'], active: 'c', close: 'a', expected: 'c' },
  ];
  for (const c of closing) {
    it(`closing: ${c.name}`, () => {
      const { tabs, watched } = tabsWithRecorder();
      for (const p of c.open) tabs.openPreview('c1', p);
      tabs.activatePreview('c1', c.active);
      tabs.closePreview('c1', c.close);
      expect(tabs.previews('c1').activePath).toBe(c.expected);
      expect(watched.at(-1)).toBe(`-c1:${c.close}`);
      expect(tabs.hasPreviews('c1')).toBe(c.open.length > 1);
    });
  }

  const reorders: [number, string[]][] = [
    [-3, ['c', 'a', 'b']],
    [99, ['a', 'b', 'c']],
    [1.7, ['a', 'c', 'b']],
  ];
  for (const [index, order] of reorders) {
    it(`reordering the last tab to ${index}`, () => {
      const { tabs } = tabsWithRecorder();
      tabs.openPreviews('c1', ['a', 'b', 'c']);
      tabs.reorderPreview('c1', 'c', index);
      expect(tabs.previews('c1').tabs.map((t) => t.path)).toEqual(order);
    });
  }

  it('activating an inactive tab reloads it; the active one does not', () => {
    const { tabs } = tabsWithRecorder();
    tabs.openPreviews('c1', ['a', ' b ', 'a', '']);
    expect(summary(tabs)).toEqual({ tabs: ['a@1', 'b@1'], active: 'b' });
    tabs.activatePreview('c1', 'b');
    tabs.activatePreview('c1', 'a');
    expect(summary(tabs)).toEqual({ tabs: ['a@2', 'b@1'], active: 'a' });
  });

  it('ignores a missing conversation or an empty path, and clears per conversation', () => {
    const { tabs, watched } = tabsWithRecorder();
    tabs.openPreview(null, 'a');
    tabs.openPreview('c1', '   ');
    tabs.openPreview('c1', 'a');
    tabs.openPreview('c2', 'a');
    tabs.clearConversationPreviews('c1');
    expect([tabs.hasPreviews('c1'), tabs.hasPreviews('c2')]).toEqual([false, true]);
    tabs.clearAllPreviews();
    expect(tabs.hasPreviews('c2')).toBe(false);
    expect(watched).toEqual(['+c1:a', '+c2:a', '-c1:a', '-c2:a']);
  });
});

describe('preview watcher', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const stat = (size: number, ino = 1): FileStat =>
    ({ isFile: true, isDirectory: false, isSymlink: false, size, mtime: 5, atime: 0, birthtime: null, readonly: false, mode: 0, uid: 0, gid: 0, ino, dev: 1 });

  function setup() {
    const fake = createFakeBridge();
    let current: FileStat | null = stat(10);
    let nextId = 1;
    fake.on('plugin:fs|stat', () => {
      if (!current) throw 'failed to get metadata of path /w/a.txt: No such file or directory (os error 2)';
      return current;
    });
    fake.on('plugin:fs|watch', () => nextId++);
    fake.answer('plugin:fs|unwatch', null);
    const watcher = createRoot(() => createPreviewWatcher({ bridge: fake.bridge }));
    const change = async (next: FileStat | null) => {
      current = next;
      fake.emit('fs://watch/1', { kind: 'modify', paths: ['/w/a.txt'] });
      await vi.advanceTimersByTimeAsync(kWatchDelayMs + kCheckDebounceMs + 10);
    };
    return { fake, watcher, change };
  }

  it('a changed file bumps the version once and then offers the updated hint once', async () => {
    const { watcher, change } = setup();
    watcher.watchPreview('c1', '/w/a.txt');
    await vi.advanceTimersByTimeAsync(0);
    await change(stat(12));
    expect(watcher.previewRefreshState('c1', '/w/a.txt')).toMatchObject({ version: 1, loading: true });
    watcher.reportPreviewResult('c1', '/w/a.txt', true);
    expect([watcher.takeUpdatedHint('c1', '/w/a.txt'), watcher.takeUpdatedHint('c1', '/w/a.txt')]).toEqual([true, false]);
  });

  it('an identical status changes nothing; a removed file is unreachable once; its return reloads', async () => {
    const { watcher, change } = setup();
    watcher.watchPreview('c1', '/w/a.txt');
    await vi.advanceTimersByTimeAsync(0);
    await change(stat(10));
    expect(watcher.previewRefreshState('c1', '/w/a.txt').version).toBe(0);
    await change(null);
    await change(null);
    expect(watcher.previewRefreshState('c1', '/w/a.txt')).toMatchObject({ version: 1, unreachable: true, loading: false });
    await change(stat(10, 2));
    expect(watcher.previewRefreshState('c1', '/w/a.txt')).toMatchObject({ version: 2, unreachable: false, loading: true });
  });

  it('owners share one watch; the last owner stops it; a watch that starts after that is stopped at once', async () => {
    const { fake, watcher } = setup();
    watcher.watchPreview('c1', '/w/a.txt');
    watcher.watchPreview('c2', '/w/a.txt');
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('plugin:fs|watch')).toHaveLength(1);
    watcher.unwatchPreview('c1', '/w/a.txt');
    expect(fake.callsOf('plugin:fs|unwatch')).toHaveLength(0);
    watcher.unwatchPreview('c2', '/w/a.txt');
    expect(fake.callsOf('plugin:fs|unwatch')).toEqual([{ rid: 1 }]);

    const late = deferred<number>();
    fake.on('plugin:fs|watch', () => late.promise);
    watcher.watchPreview('c1', '/w/b.txt');
    watcher.unwatchPreview('c1', '/w/b.txt');
    late.resolve(9);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.callsOf('plugin:fs|unwatch')).toEqual([{ rid: 1 }, { rid: 9 }]);
    expect(watcher.watchedPaths()).toEqual([]);
  });

  it('results move the refresh state', () => {
    const { watcher } = setup();
    watcher.watchPreview('c1', '/w/a.txt');
    watcher.requestRefresh('c1', '/w/a.txt');
    watcher.reportPreviewResult('c1', '/w/a.txt', false);
    expect(watcher.previewRefreshState('c1', '/w/a.txt')).toMatchObject({ failed: true, loading: false });
    watcher.reportPreviewResult('c1', '/w/a.txt', 'too-large');
    expect(watcher.previewRefreshState('c1', '/w/a.txt')).toMatchObject({ failed: false, awaitingHint: false, unreachable: false });
  });
});

describe('workspace tree', () => {
  const entry = (path: string, type: DirectoryEntry['type'] = 'file', extra: Partial<DirectoryEntry> = {}): DirectoryEntry => ({
    name: path.split('/').pop()!,
    path,
    type,
    ignored: false,
    ...extra,
  });
  const folders: Record<string, DirectoryEntry[] | Error> = {
    '': [entry('src', 'directory'), entry('loop', 'directory', { isSymlink: true }), entry('.git', 'directory', { ignored: true }), entry('broken', 'directory'), entry('README.md')],
    src: [entry('src/main.rs')],
    broken: new Error('Permission denied'),
  };
  const list = async (path: string) => {
    const answer = folders[path];
    if (answer instanceof Error) throw answer;
    if (!answer) throw new Error(`listed ${path}`);
    return answer;
  };
  const shape = (nodes: TreeNode[]): unknown => nodes.map((n) => (n.children ? { [n.name]: shape(n.children) } : `${n.id}:${n.name}:${n.lang}`));

  it('lists folders depth-first, skips ignored entries, never lists a linked folder, and shows a failed folder empty', async () => {
    const { nodes, rootError } = await loadTree('/w/', list);
    expect(rootError).toBeNull();
    expect(shape(nodes)).toEqual([{ src: ['2:main.rs:rs'] }, { loop: [] }, { broken: [] }, '5:README.md:md']);
    expect(nodes[0].children![0].path).toBe('/w/src/main.rs');
  });

  it('reports a failed root listing', async () => {
    expect(await loadTree('/w', () => Promise.reject('Workspace directory permission denied'))).toEqual({
      nodes: [],
      rootError: 'Workspace directory permission denied',
    });
  });

  it('stops at the node limit', async () => {
    const many = Array.from({ length: kTreeMaxNodes + 50 }, (_, i) => entry(`f${i}.txt`));
    const { nodes } = await loadTree('/w', async () => many);
    expect(nodes).toHaveLength(kTreeMaxNodes);
  });

  it('an unchanged reload keeps every node object and open folders', async () => {
    const first = (await loadTree('/w', list)).nodes;
    const opened = toggleFolder(first, first[0].id);
    const again = mergeTree(opened, (await loadTree('/w', list)).nodes);
    expect(again).toBe(opened);
    expect(again[0].expanded).toBe(true);
  });

  it('a new file keeps the other nodes and the open state of its folder', async () => {
    const first = toggleFolder((await loadTree('/w', list)).nodes, 1);
    const grown: Record<string, DirectoryEntry[] | Error> = { ...folders, src: [entry('src/lib.rs'), entry('src/main.rs')] };
    const next = mergeTree(first, (await loadTree('/w', async (p) => (grown[p] instanceof Error ? [] : (grown[p] as DirectoryEntry[])))).nodes);
    expect(next).not.toBe(first);
    expect(next[0].expanded).toBe(true);
    expect(next[0].id).toBe(first[0].id);
    expect(next[0].children![1]).toBe(first[0].children![0]);
    expect(next[3]).toBe(first[3]);
  });

  it('takes the workspace directory from the newest message with a cwd', () => {
    const messages = [{ path: { cwd: '/a' } }, { path: { cwd: ' /b ' } }, { path: { cwd: '' } }, { path: null }].map((info) => ({ info }));
    expect(workspaceDirectoryOf(messages, '/listed')).toBe('/b');
    expect(workspaceDirectoryOf([], ' /listed ')).toBe('/listed');
    expect(workspaceDirectoryOf([], '  ')).toBeNull();
  });
});

describe('compatible applications', () => {
  const app = (name: string, icon: string | null) => ({ name, path: `/usr/share/applications/${name}.desktop`, iconPath: icon, isDefault: false });

  function setup(answer: () => unknown) {
    const fake = createFakeBridge();
    fake.on('artifact_compatible_applications', answer);
    let now = 0;
    const cache = createApplicationsCache({ bridge: fake.bridge, now: () => now });
    return { fake, cache, tick: (ms: number) => (now += ms) };
  }

  it('keeps a complete list for a minute per extension and shares a running request', async () => {
    const { fake, cache, tick } = setup(() => [app('viewer', '/icons/v.png')]);
    const [a, b] = await Promise.all([cache.compatibleApplications('/w/a.PDF'), cache.compatibleApplications('/w/b.pdf')]);
    expect(a).toBe(b);
    tick(59_999);
    await cache.compatibleApplications('/x/c.pdf');
    expect(fake.callsOf('artifact_compatible_applications')).toHaveLength(1);
    tick(1);
    expect(cache.applicationsStale('/x/c.pdf')).toBe(true);
    await cache.compatibleApplications('/x/c.pdf');
    expect(fake.callsOf('artifact_compatible_applications')).toHaveLength(2);
  });

  it('asks again for a list with a missing icon, and drops an answer from before an invalidation', async () => {
    const { fake, cache } = setup(() => [app('viewer', null)]);
    await cache.compatibleApplications('/w/a.txt');
    expect(cache.cachedApplications('/w/a.txt')).toBeNull();
    fake.on('artifact_compatible_applications', () => [app('viewer', '/i.png')]);
    const pending = cache.compatibleApplications('/w/a.txt');
    cache.invalidateApplications();
    await pending;
    expect(cache.cachedApplications('/w/a.txt')).toBeNull();
    await cache.compatibleApplications('/w/a.txt');
    expect(cache.cachedApplications('/w/a.txt')).toHaveLength(1);
    expect(fake.callsOf('artifact_compatible_applications')).toHaveLength(3);
  });

  it('keys a name without extension by the whole path', async () => {
    const { fake, cache } = setup(() => []);
    await cache.compatibleApplications('/w/Makefile');
    await cache.compatibleApplications('/w/.env');
    await cache.compatibleApplications('/w/Makefile');
    expect(fake.callsOf('artifact_compatible_applications').map((a) => a.path)).toEqual(['/w/Makefile', '/w/.env']);
  });
});

describe('automatic preview of new artifacts', () => {
  const ref = (n: number, inLastTurn = false) => ({ id: `m${n}:p:0`, path: `/w/out${n}.md`, inLastTurn });

  function setup() {
    const fake = createFakeBridge();
    const model = createRoot(() => createRightSidebarState({ bridge: fake.bridge }));
    fake.setInsideShell(false);
    return model;
  }

  it('the first sight opens nothing; the next turn opens its artifact and expands the column', () => {
    const model = setup();
    const existing = [1, 2, 3, 4, 5].map((n) => ref(n));
    model.autoPreview.observe('c1', existing);
    expect(model.tabs.hasPreviews('c1')).toBe(false);
    model.setPanelOpen(true);
    model.autoPreview.observe('c1', [...existing, ref(6, true)]);
    expect(model.tabs.previews('c1')).toMatchObject({ activePath: '/w/out6.md', tabs: [{ openSource: 'artifact_auto_preview' }] });
    expect([model.expanded(), model.panelOpen()]).toEqual([true, false]);
    model.autoPreview.observe('c1', [...existing, ref(6, true)]);
    expect(model.tabs.previews('c1').tabs[0].refreshVersion).toBe(1);
  });

  it('a turn that ended off screen opens its artifacts when the conversation is next shown', () => {
    const model = setup();
    model.autoPreview.turnEnded('c2', false);
    model.autoPreview.observe('c2', [ref(1), ref(2, true), ref(3, true)]);
    expect(model.tabs.previews('c2').tabs.map((t) => t.path)).toEqual(['/w/out2.md', '/w/out3.md']);
    model.autoPreview.turnEnded('c3', true);
    model.autoPreview.observe('c3', [ref(4, true)]);
    expect(model.tabs.hasPreviews('c3')).toBe(false);
  });

  it('an artifact already shown in the active tab refreshes in place', () => {
    const model = setup();
    model.autoPreview.observe('c1', []);
    model.autoPreview.observe('c1', [ref(1, true)]);
    model.setPanelOpen(true);
    model.autoPreview.observe('c1', [ref(1, true), { ...ref(7, true), path: '/w/out1.md' }]);
    expect(model.tabs.previews('c1').tabs).toMatchObject([{ path: '/w/out1.md', refreshVersion: 2 }]);
    expect(model.panelOpen()).toBe(true);
  });
});
