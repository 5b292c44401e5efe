// The right sidebar as the user meets it: the workspace panel lists the folder, a file click opens a
// tab and expands the column, a vanished file warns when its tab is clicked, closing the last tab
// collapses the column, and an archive is shown in the file manager instead of a tab.
import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { artifactAnalyticsIds } from '../../src/analytics/artifactIds';
import type { DirectoryEntry } from '../../src/bridge';
import { createFakeBridge } from '../../src/bridge/fake';
import { RightSidebar } from '../../src/preview/RightSidebar';
import { createRightSidebarState } from '../../src/preview/rightSidebar';
import * as t from '../../src/preview/texts';
import { deferred, flush } from '../support/deferred';
import { memoryStorage } from '../support/storage';

beforeAll(() => {
  // jsdom lays nothing out; the grid and PDF views only need the observer to exist.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const entry = (path: string, type: DirectoryEntry['type'] = 'file'): DirectoryEntry => ({ name: path.split('/').pop()!, path, type, ignored: false });

function setup(configure: (fake: ReturnType<typeof createFakeBridge>) => void = () => {}, conversationId: () => string = () => 'c1') {
  const fake = createFakeBridge();
  const files: Record<string, string> = { '/w/notes.md': '# 标题\n\n正文', '/w/data.csv': 'a,b\n1,2\n' };
  fake.on('directory_file_list', ({ path }) => (path ? [] : [entry('docs', 'directory'), entry('notes.md'), entry('data.csv'), entry('bundle.tar.gz')]));
  fake.on('plugin:fs|read_text_file', ({ path }) => files[path as string] ?? Promise.reject('missing'));
  fake.on('plugin:fs|read_file', ({ path }) => new TextEncoder().encode(files[path as string]).buffer);
  fake.on('plugin:fs|stat', ({ path }) => {
    if (!(path as string in files)) throw 'No such file or directory (os error 2)';
    return { size: files[path as string].length, mtime: 1, ino: 1, dev: 1 };
  });
  fake.on('plugin:fs|watch', () => 1);
  fake.answer('plugin:fs|unwatch', null);
  fake.answer('plugin:opener|reveal_item_in_dir', null);
  configure(fake);
  const toasts: string[] = [];
  const reports: [string, Record<string, unknown> | undefined][] = [];
  const host = document.createElement('div');
  document.body.append(host);
  let model!: ReturnType<typeof createRightSidebarState>;
  const dispose = render(() => {
    model = createRightSidebarState({
      bridge: fake.bridge,
      storage: memoryStorage().storage,
      toast: (text) => toasts.push(text),
      track: (key, properties) => reports.push([key, properties]),
    });
    return (
      <RightSidebar model={model} conversationId={conversationId()} directory="/w" hasMessages>
        <div class="conversation">对话</div>
      </RightSidebar>
    );
  }, host);
  const button = (label: string) => host.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
  const row = (path: string) => host.querySelector<HTMLButtonElement>(`.tree-row[data-path="${path}"]`)!;
  return { fake, files, toasts, reports, host, model, button, row, dispose: () => (dispose(), host.remove()) };
}

describe('the right sidebar', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => cleanup?.());

  it('opens a workspace file as a tab and shows its preview', async () => {
    const ui = setup();
    cleanup = ui.dispose;
    expect(ui.host.querySelector('.right-sidebar')!.getAttribute('style')).toContain('width: 0px');
    ui.button(t.kWorkspacePanelExpandLabel).click();
    await vi.waitFor(() => expect(ui.row('/w/notes.md')).not.toBeNull());
    expect(ui.host.querySelector('.workspace-heading')!.textContent).toBe(t.kWorkspaceHeading);

    ui.row('/w/notes.md').click();
    await vi.waitFor(() => expect(ui.host.querySelector('.markdown-body h1')?.textContent).toBe('标题'));
    expect(ui.host.querySelector('.workspace-panel')).toBeNull();
    expect(ui.model.expanded()).toBe(true);
    expect(ui.host.querySelector('.preview-tab.active .tab-name')!.textContent).toBe('notes.md');
    expect(ui.reports).toEqual([
      ['artifact_area_exposed', { task_id: 'c1', artifact_count: 3, empty_status: 'has_artifacts' }],
      [
        'artifact_item_clicked',
        { ...artifactAnalyticsIds('/w/notes.md'), task_id: 'c1', source: 'artifact_area', compressed: false },
      ],
      ['right_preview_sidebar_toggled', { action: 'expand', source: 'artifact_preview', task_id: 'c1' }],
    ]);
  });

  it('warns about a vanished file on its tab and collapses when the last tab closes', async () => {
    const ui = setup();
    cleanup = ui.dispose;
    ui.model.tabs.openPreviews('c1', ['/w/notes.md', '/w/data.csv']);
    ui.model.setExpanded(true);
    delete ui.files['/w/notes.md'];
    await vi.waitFor(() => expect(ui.host.querySelectorAll('.preview-tab')).toHaveLength(2));
    ui.host.querySelector<HTMLElement>('.preview-tab[data-path="/w/notes.md"]')!.click();
    await vi.waitFor(() => expect(ui.toasts).toEqual([t.kFileMissing]));
    expect(ui.model.tabs.previews('c1').activePath).toBe('/w/notes.md');

    ui.button(t.kTabCloseLabel('notes.md')).click();
    ui.button(t.kTabCloseLabel('data.csv')).click();
    expect(ui.model.expanded()).toBe(false);
    expect(ui.reports.at(-1)).toEqual(['right_preview_sidebar_toggled', { action: 'collapse', source: 'preview_close', task_id: 'c1' }]);
  });

  it('a tab shown again is where it was read, even when the switch comes before the scroll event', async () => {
    // Laid out while no hidden slot holds it; scrolling sends no event until the test says so.
    vi.spyOn(HTMLElement.prototype, 'offsetParent', 'get').mockImplementation(function (this: HTMLElement) {
      return this.isConnected && !this.closest('[hidden]') ? document.body : null;
    });
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(0), 0));
    try {
      const ui = setup();
      cleanup = ui.dispose;
      ui.model.tabs.openPreviews('c1', ['/w/notes.md', '/w/data.csv']);
      ui.model.tabs.openPreview('c1', '/w/notes.md');
      ui.model.setExpanded(true);
      const box = await vi.waitFor(() => {
        const found = ui.host.querySelector<HTMLElement>('.pane-slot:not([hidden]) .pane-scroll');
        expect(found?.querySelector('h1')?.textContent).toBe('标题');
        return found!;
      });
      await new Promise((resolve) => setTimeout(resolve, 20)); // the restore after the load is over
      let top = 0;
      Object.defineProperty(box, 'scrollTop', { configurable: true, get: () => top, set: (value: number) => (top = value) });
      box.scrollTo = ((options: ScrollToOptions) => (top = options.top ?? top)) as typeof box.scrollTo;
      box.scrollTop = 600;
      ui.host.querySelector<HTMLElement>('.preview-tab[data-path="/w/data.csv"]')!.click();
      await vi.waitFor(() => expect(box.closest('[hidden]')).not.toBeNull());
      top = 0; // a hidden box forgets its position
      box.dispatchEvent(new Event('scroll'));
      ui.host.querySelector<HTMLElement>('.preview-tab[data-path="/w/notes.md"]')!.click();
      await vi.waitFor(() => expect(top).toBe(600));
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it('activates the tab clicked last when the file checks answer out of order', async () => {
    const first = deferred<{ size: number; mtime: number; ino: number; dev: number }>();
    const ui = setup();
    cleanup = ui.dispose;
    ui.model.tabs.openPreviews('c1', ['/w/notes.md', '/w/data.csv']);
    ui.model.setExpanded(true);
    await vi.waitFor(() => expect(ui.host.querySelectorAll('.preview-tab')).toHaveLength(2));
    ui.model.tabs.activatePreview('c1', '/w/data.csv');
    ui.fake.on('plugin:fs|stat', ({ path }) => (path === '/w/notes.md' ? first.promise : { size: 1, mtime: 1, ino: 1, dev: 1 }));
    ui.host.querySelector<HTMLElement>('.preview-tab[data-path="/w/notes.md"]')!.click();
    ui.host.querySelector<HTMLElement>('.preview-tab[data-path="/w/data.csv"]')!.click();
    await flush();
    first.resolve({ size: 1, mtime: 1, ino: 1, dev: 1 });
    await flush();
    expect(ui.model.tabs.previews('c1').activePath).toBe('/w/data.csv');
  });

  it('shows an archive in the file manager instead of opening a tab', async () => {
    const ui = setup();
    cleanup = ui.dispose;
    ui.button(t.kWorkspacePanelExpandLabel).click();
    await vi.waitFor(() => expect(ui.row('/w/bundle.tar.gz')).not.toBeNull());
    ui.row('/w/bundle.tar.gz').click();
    await vi.waitFor(() => expect(ui.fake.callsOf('plugin:opener|reveal_item_in_dir')).toEqual([{ path: '/w/bundle.tar.gz' }]));
    expect(ui.model.tabs.hasPreviews('c1')).toBe(false);
    expect(ui.reports.at(-1)).toEqual([
      'artifact_item_clicked',
      { artifact_id: artifactAnalyticsIds('/w/bundle.tar.gz').artifact_id, file_extension: 'gz', task_id: 'c1', source: 'artifact_area', compressed: true },
    ]);
  });

  it('reports the artifact area once per opening, for the task shown, when its listing is there', async () => {
    const [task, setTask] = createSignal('c1');
    const listing = deferred<DirectoryEntry[]>();
    const ui = setup((fake) => fake.on('directory_file_list', ({ path }) => (path ? [] : listing.promise)), task);
    cleanup = ui.dispose;
    const exposures = () => ui.reports.filter(([key]) => key === 'artifact_area_exposed').map(([, properties]) => properties);
    const toggle = () => ui.host.querySelector<HTMLButtonElement>('.preview-actions .icon-button[aria-expanded]')!.click();

    toggle();
    await flush();
    expect(exposures()).toEqual([]); // the listing has not come back yet
    listing.resolve([]);
    await vi.waitFor(() => expect(exposures()).toEqual([{ task_id: 'c1', artifact_count: 0, empty_status: 'empty' }]));
    await flush();
    expect(exposures()).toHaveLength(1); // later loads while it stays open report nothing

    toggle(); // closed
    toggle(); // opened again
    expect(exposures()).toHaveLength(2);

    setTask('c2'); // another task in the same folder closes the panel
    toggle();
    expect(exposures()).toEqual([
      { task_id: 'c1', artifact_count: 0, empty_status: 'empty' },
      { task_id: 'c1', artifact_count: 0, empty_status: 'empty' },
      { task_id: 'c2', artifact_count: 0, empty_status: 'empty' },
    ]);
  });
});

describe('the workspace panel and the open-with menu', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => cleanup?.());

  it('reports a denied workspace once, however often it is listed again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const ui = setup((fake) => fake.fail('directory_file_list', 'Workspace directory permission denied'));
      cleanup = ui.dispose;
      ui.button(t.kWorkspacePanelExpandLabel).click();
      await vi.advanceTimersByTimeAsync(3500);
      expect(ui.fake.callsOf('directory_file_list').length).toBeGreaterThan(2);
      expect(ui.toasts).toEqual([t.kWorkspacePermissionDenied]);
      expect(ui.host.querySelector('.workspace-empty')!.textContent).toBe(t.kWorkspaceEmpty);
    } finally {
      vi.useRealTimers();
    }
  });

  it('says when the applications cannot be listed and still offers to reveal the file', async () => {
    const ui = setup((fake) => fake.fail('artifact_compatible_applications', 'no desktop'));
    cleanup = ui.dispose;
    ui.model.tabs.openPreview('c1', '/w/notes.md');
    ui.model.setExpanded(true);
    await vi.waitFor(() => expect(ui.host.querySelector('button[title="打开方式"]')).not.toBeNull());
    ui.host.querySelector<HTMLButtonElement>('button[title="打开方式"]')!.click();
    await vi.waitFor(() => expect(ui.host.querySelector('.menu-note')?.textContent).toBe(t.kApplicationsFailed));
    const items = Array.from(ui.host.querySelectorAll<HTMLButtonElement>('.open-with-menu .menu-item'));
    expect(items.map((item) => item.textContent)).toEqual([t.kRevealItem]);
    items[0].click();
    await vi.waitFor(() => expect(ui.fake.callsOf('plugin:opener|reveal_item_in_dir')).toEqual([{ path: '/w/notes.md' }]));
    expect(ui.host.querySelector('.open-with-menu')).toBeNull();
  });
});

describe('artifacts handed to the sidebar', () => {
  it('open when they are new, not when the conversation is first shown', async () => {
    const fake = createFakeBridge();
    fake.on('plugin:fs|read_text_file', () => '# 产物');
    fake.answer('plugin:fs|stat', { size: 5, mtime: 1, ino: 1, dev: 1 });
    fake.answer('plugin:fs|watch', 1);
    const host = document.createElement('div');
    const [artifacts, setArtifacts] = createSignal([{ id: 'm1:p1:0', path: '/w/old.md', inLastTurn: false }]);
    let model!: ReturnType<typeof createRightSidebarState>;
    const dispose = render(() => {
      model = createRightSidebarState({ bridge: fake.bridge });
      return <RightSidebar model={model} conversationId="c1" directory={null} artifacts={artifacts()} />;
    }, host);
    expect(model.tabs.hasPreviews('c1')).toBe(false);
    setArtifacts((list) => [...list, { id: 'm2:p1:0', path: '/w/new.md', inLastTurn: true }]);
    expect(model.tabs.previews('c1').activePath).toBe('/w/new.md');
    expect(model.expanded()).toBe(true);
    await vi.waitFor(() => expect(host.querySelector('.markdown-body h1')?.textContent).toBe('产物'));
    dispose();
  });
});
