import { afterEach, describe, expect, it, vi } from 'vitest';
import { artifactAnalyticsIds } from '../src/analytics/artifactIds';
import { createArtifactReports, kMaxArtifactGroups } from '../src/analytics/artifactReports';
import { catalog } from '../src/analytics/catalog';
import { createExecutionAnalytics } from '../src/analytics/execution';
import { createExposureWatchers } from '../src/analytics/exposure';
import { eventUrl, type BuildKind } from '../src/analytics/settings';
import { createTracker, kDeviceIdKey, type PageState, type Properties, type TrackerDeps } from '../src/analytics/tracker';
import type { MessagePart, Todo } from '../src/model/message';
import { deferred, flush } from './support/deferred';

const kEndpoint = 'http://127.0.0.1:47830';

interface Sent {
  url: string;
  init: RequestInit;
  body: Record<string, unknown>;
}

function memoryStorage(): Pick<Storage, 'getItem' | 'setItem'> {
  const values = new Map<string, string>();
  return { getItem: (k) => values.get(k) ?? null, setItem: (k, v) => void values.set(k, v) };
}

function tracker(change: Partial<TrackerDeps> = {}) {
  const sent: Sent[] = [];
  const deps: TrackerDeps = {
    settings: { endpoint: kEndpoint, appUrl: 'https://app.example.cn/app', site: 'app.example.cn' },
    build: 'test',
    fetch: async (url, init) => void sent.push({ url, init, body: JSON.parse(String(init.body)) }),
    storage: () => {
      throw new Error('no storage');
    },
    randomUUID: () => 'uuid-1',
    random: () => 0.5,
    now: () => Date.UTC(2026, 2, 1, 9, 5, 0, 7),
    userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
    appVersion: async () => '0.11.1',
    referrer: () => null,
    ...change,
  };
  return { tracker: createTracker(deps), sent };
}

describe('the event catalog', () => {
  it('names every event with a label and lists what it carries', () => {
    for (const [key, entry] of catalog) {
      expect(key).toMatch(/^[a-z_]+$/);
      expect(entry.name.trim()).not.toBe('');
      for (const property of entry.properties) expect(property, key).toMatch(/^[a-z_]+$/);
    }
    expect(catalog.get('login_page_exposed')).toEqual({ name: '登录页曝光', interactive: false, properties: new Set() });
    expect(catalog.get('preview_fullscreen_toggled')?.properties).toEqual(new Set(['artifact_id', 'file_extension', 'action', 'session_id']));
  });
});

describe('where events go', () => {
  const cases: [string, string, BuildKind, string | null][] = [
    ['the stand-in from a test build', 'http://127.0.0.1:47830', 'test', 'http://127.0.0.1:47830/api/event'],
    ['localhost from a development build', 'http://localhost:8080/', 'development', 'http://localhost:8080/api/event'],
    ['the maker\'s host from a release', 'https://analytics.example.cn', 'release', 'https://analytics.example.cn/api/event'],
    ['the maker\'s host from a test build', 'https://analytics.example.cn', 'test', null],
    ['the maker\'s host from a development build', 'https://analytics.example.cn', 'development', null],
    ['no endpoint', '  ', 'release', null],
    ['plain http to a remote host', 'http://analytics.example.cn', 'release', null],
    ['credentials in the address', 'https://u:p@analytics.example.cn', 'release', null],
    ['not an address', 'analytics', 'release', null],
  ];
  it.each(cases)('%s', (_name, endpoint, build, expected) => {
    expect(eventUrl({ endpoint }, build)).toBe(expected);
  });

  it('this test build\'s page tracker posts nothing, whatever the configuration says', async () => {
    const fetch = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(null, { status: 202 }));
    try {
      const page = await import('../src/analytics/analytics');
      page.trackAppStart();
      page.trackEvent('login_page_exposed');
      await flush();
      expect(fetch).not.toHaveBeenCalled();
    } finally {
      fetch.mockRestore();
    }
  });

  it('a test build configured with the maker\'s host sends nothing at all', async () => {
    const fetch = vi.fn(async () => undefined);
    const { tracker: t } = tracker({ settings: { endpoint: 'https://analytics.example.cn', appUrl: '', site: '' }, fetch });
    t.track('login_page_exposed');
    t.pageView('app_start');
    await t.flushed();
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('one event on the wire', () => {
  it('posts the catalog name as text with keep-alive, the common properties and the screen\'s', async () => {
    const { tracker: t, sent } = tracker();
    t.track('history_task_clicked', { task_id: 'S1', task_status: 'idle', has_pending_permission: false });
    await t.flushed();
    expect(sent).toHaveLength(1);
    const [{ url, init, body }] = sent;
    expect(url).toBe(`${kEndpoint}/api/event`);
    expect(init).toMatchObject({ method: 'POST', headers: { 'Content-Type': 'text/plain' }, keepalive: true });
    expect(body).toEqual({
      n: '历史任务点击',
      v: 34,
      u: 'https://app.example.cn/app',
      d: 'app.example.cn',
      r: null,
      p: {
        app_surface: 'desktop',
        analytics_environment: 'production',
        device_id: 'uuid-1',
        platform: 'desktop_app',
        app_version: '0.11.1',
        os_type: 'unknown',
        timestamp: '2026-03-01T09:05:00.007Z',
        session_id: 'S1',
        task_status: 'idle',
        has_pending_permission: 'false',
      },
    });
  });

  const properties: [string, string, Properties, Record<string, string>][] = [
    ['task_id moves to session_id', 'task_renamed', { task_id: 'T' }, { session_id: 'T' }],
    ['a given session_id wins over task_id, which is dropped', 'task_renamed', { task_id: 'T', session_id: 'S' }, { session_id: 'S' }],
    [
      'plan and price names are renamed',
      'pricing_plan_exposed',
      { plan_id: 1, plan_name: '涡轮加速包', price_minor: 990 },
      { package_id: '1', package_name: '涡轮加速包', display_price: '990' },
    ],
    ['prompt_length is sent as input_length', 'message_sent', { prompt_length: 12 }, { input_length: '12' }],
    ['null and absent values are left out', 'task_status_changed', { task_id: 'S', old_status: null, new_status: undefined }, { session_id: 'S' }],
    ['numbers and booleans become text', 'workspace_group_toggled', { task_count: 3, is_default_group: true }, { task_count: '3', is_default_group: 'true' }],
    [
      'a property the event does not list is not sent',
      'artifact_card_exposed',
      { artifact_id: 'x', file_name: 'salary 2026.xlsx', text: 'secret' },
      { artifact_id: 'x' },
    ],
    ['a screen property named like a common one wins', 'force_update_started', { app_version: '0.10.0' }, { app_version: '0.10.0' }],
  ];
  it.each(properties)('%s', async (_name, key, given, expected) => {
    const { tracker: t, sent } = tracker();
    t.track(key, given);
    await t.flushed();
    const p = sent[0].body.p as Record<string, string>;
    const screen = Object.fromEntries(Object.entries(p).filter(([k]) => !['app_surface', 'analytics_environment', 'device_id', 'platform', 'app_version', 'os_type', 'timestamp'].includes(k) || k in expected));
    expect(screen).toEqual(expected);
  });

  it('marks only non-interactive events, and sends no key the catalog does not know', async () => {
    const { tracker: t, sent } = tracker();
    t.track('login_clicked', {});
    t.track('login_page_exposed', {});
    t.track('message_submitted', {});
    t.pageView('app_start');
    await t.flushed();
    expect(sent.map((s) => [s.body.n, 'i' in s.body ? s.body.i : 'absent'])).toEqual([
      ['登录按钮点击', 'absent'],
      ['登录页曝光', false],
      ['pageview', false],
    ]);
    expect((sent[2].body.p as Record<string, string>).source).toBe('app_start');
  });

  it('sends in the order reported while the version is still asked for, and asks once', async () => {
    const version = deferred<string | null>();
    const appVersion = vi.fn(() => version.promise);
    const { tracker: t, sent } = tracker({ appVersion });
    t.track('login_page_exposed');
    t.track('login_clicked');
    version.resolve(null);
    await t.flushed();
    expect(sent.map((s) => s.body.n)).toEqual(['登录页曝光', '登录按钮点击']);
    expect(appVersion).toHaveBeenCalledTimes(1);
    expect(sent[0].body.p).not.toHaveProperty('app_version');
  });

  it('swallows a refused request, a failing fetch and a failing version query', async () => {
    const fetch = vi.fn((): Promise<unknown> => {
      throw new TypeError('refused');
    });
    const { tracker: t } = tracker({ fetch, appVersion: () => Promise.reject(new Error('no shell')) });
    expect(() => t.track('login_page_exposed')).not.toThrow();
    await t.flushed();
    const rejecting = tracker({ fetch: () => Promise.reject(new Error('offline')) }).tracker;
    rejecting.track('login_page_exposed');
    await expect(rejecting.flushed()).resolves.toBeUndefined();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  const agents: [string, string, string][] = [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos', 'mac_app'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows', 'windows_app'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'unknown', 'desktop_app'],
  ];
  it.each(agents)('the operating system of %s', async (userAgent, os, platform) => {
    const { tracker: t, sent } = tracker({ userAgent });
    t.track('login_page_exposed');
    await t.flushed();
    expect(sent[0].body.p).toMatchObject({ os_type: os, platform });
  });
});

describe('the device id', () => {
  const idOfRun = async (change: Partial<TrackerDeps>) => {
    const { tracker: t, sent } = tracker(change);
    t.track('login_page_exposed');
    await t.flushed();
    return (sent[0].body.p as Record<string, string>).device_id;
  };

  it('is the same across runs with working storage', async () => {
    const storage = memoryStorage();
    let n = 0;
    const randomUUID = () => `uuid-${++n}`;
    expect(await idOfRun({ storage: () => storage, randomUUID })).toBe('uuid-1');
    expect(await idOfRun({ storage: () => storage, randomUUID })).toBe('uuid-1');
    expect(storage.getItem(kDeviceIdKey)).toBe('uuid-1');
  });

  it('is fresh and unstored in each run when storage fails', async () => {
    let n = 0;
    const randomUUID = () => `uuid-${++n}`;
    const failing = { getItem: () => null, setItem: () => { throw new Error('quota'); } };
    expect(await idOfRun({ storage: () => failing, randomUUID })).toBe('uuid-1');
    expect(await idOfRun({ storage: () => failing, randomUUID })).toBe('uuid-2');
  });

  it('is the time and a random text without a UUID source', async () => {
    expect(await idOfRun({ randomUUID: undefined, now: () => 1700000000000, random: () => 0.5 })).toBe('1700000000000-i');
  });
});

describe('engagement records', () => {
  function fakePage() {
    let visible = true;
    let focused = true;
    let depth = 40;
    let listener: (change: 'hidden' | 'shown' | 'blur' | 'focus') => void = () => {};
    const page: PageState = {
      visible: () => visible,
      focused: () => focused,
      scrollDepth: () => depth,
      onChange: (cb) => {
        listener = cb;
      },
    };
    return {
      page,
      hide: () => ((visible = false), listener('hidden')),
      show: () => ((visible = true), listener('shown')),
      blur: () => ((focused = false), listener('blur')),
      focus: () => ((focused = true), listener('focus')),
      scrollTo: (d: number) => (depth = d),
    };
  }

  it('reports engaged time and a deeper scroll on hide or blur, with the page view\'s properties', async () => {
    let now = 1000;
    const fake = fakePage();
    const { tracker: t, sent } = tracker({ page: fake.page, now: () => now });
    t.pageView('app_start');
    await t.flushed();
    const viewProperties = sent[0].body.p;

    now += 1000;
    fake.blur(); // the first record
    fake.focus();
    now += 2500;
    fake.hide(); // 2.5 s engaged, no deeper scroll: nothing
    now += 60_000; // hidden time does not count
    fake.show();
    fake.scrollTo(80);
    now += 100;
    fake.blur(); // deeper
    fake.focus();
    fake.blur(); // nothing new
    fake.focus();
    now += 3000;
    fake.blur(); // 3 s engaged
    const record = (sd: number, e: number) => ({ n: 'engagement', sd, d: 'app.example.cn', u: 'https://app.example.cn/app', p: viewProperties, e, v: 34 });
    expect(sent.slice(1).map((s) => s.body)).toEqual([record(40, 1000), record(80, 2600), record(80, 3000)]);
  });
});

describe('artifact ids', () => {
  const cases: [string, string, string][] = [
    ['', 'ztntfp', 'unknown'],
    ['a', '1r9wi7g', 'unknown'],
    ['/tmp/a.txt', '1rd511d', 'txt'],
    ['  /tmp/a.txt ', '1rd511d', 'txt'],
    ['/home/u/报告.docx', '1xyqeyv', 'docx'],
    ['C:\\w\\Report.PDF', (() => artifactAnalyticsIds('C:\\w\\Report.PDF').artifact_id)(), 'pdf'],
    ['/w.d/Makefile', artifactAnalyticsIds('/w.d/Makefile').artifact_id, 'unknown'],
  ];
  it.each(cases)('%j', (path, id, extension) => {
    expect(artifactAnalyticsIds(path)).toEqual({ artifact_id: id, file_extension: extension });
  });
});

describe('generated artifacts', () => {
  function reports(insideShell = true) {
    const checks = new Map<string, ReturnType<typeof deferred<boolean>>>();
    const track = vi.fn();
    const r = createArtifactReports({
      insideShell: () => insideShell,
      isRegularFile: (path) => {
        const check = deferred<boolean>();
        checks.set(path, check);
        return check.promise;
      },
      track,
    });
    return { r, track, checks };
  }

  it('reports an existing file once per reply, with its ids and no path', async () => {
    const { r, track, checks } = reports();
    const first = r.trackArtifactGenerated('/w/out.xlsx', 'S', 'msg_42');
    const again = r.trackArtifactGenerated(' /w/out.xlsx', 'S', 'msg_42');
    checks.get('/w/out.xlsx')!.resolve(true);
    await Promise.all([first, again]);
    const ids = artifactAnalyticsIds('/w/out.xlsx');
    expect(track.mock.calls).toEqual([
      ['artifact_generated', { ...ids, session_id: 'S', turn_id: '42', message_id: 'msg_42', artifact_count: 1, file_type_list: 'xlsx' }],
    ]);
    expect(checks.size).toBe(1);
  });

  const rejected: [string, string, boolean, boolean][] = [
    ['a directory', '/w/folder', true, false],
    ['a relative path', 'out.xlsx', true, true],
    ['outside the shell', '/w/out.xlsx', false, true],
  ];
  it.each(rejected)('rejects %s', async (_name, path, insideShell, regular) => {
    const { r, track, checks } = reports(insideShell);
    const done = r.trackArtifactGenerated(path, 'S', 'm1', 'T1');
    checks.get(path)?.resolve(regular);
    await done;
    expect(track).not.toHaveBeenCalled();
  });

  it('forgets the oldest checked reply past the limit, never one still checking', async () => {
    const { r, track, checks } = reports();
    const pending = r.trackArtifactGenerated('/w/slow.txt', 'S', 'm0', 'T0');
    for (let i = 1; i < kMaxArtifactGroups; i += 1) {
      const done = r.trackArtifactGenerated(`/w/${i}.txt`, 'S', `m${i}`, `T${i}`);
      checks.get(`/w/${i}.txt`)!.resolve(true);
      await done;
    }
    expect(r.groupCount()).toBe(kMaxArtifactGroups);
    // The 201st reply drops reply 1 (reply 0 is still checking), so reply 1 reports its file again.
    const added = r.trackArtifactGenerated('/w/new.txt', 'S', 'm-new', 'T-new');
    checks.get('/w/new.txt')!.resolve(true);
    await added;
    expect(r.groupCount()).toBe(kMaxArtifactGroups);
    track.mockClear();
    const repeat = r.trackArtifactGenerated('/w/1.txt', 'S', 'm1', 'T1');
    checks.get('/w/1.txt')!.resolve(true);
    await repeat;
    expect(track).toHaveBeenCalledTimes(1);
    checks.get('/w/slow.txt')!.resolve(true);
    await pending;
    await r.trackArtifactGenerated('/w/slow.txt', 'S', 'm0', 'T0');
    expect(track).toHaveBeenCalledTimes(2);
  });
});

describe('exposure', () => {
  class FakeObserver {
    static last: FakeObserver;
    constructor(readonly callback: IntersectionObserverCallback) {
      FakeObserver.last = this;
    }
    disconnected = false;
    observe() {}
    disconnect() {
      this.disconnected = true;
    }
    show(ratio: number) {
      this.callback([{ isIntersecting: ratio > 0, intersectionRatio: ratio } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
    }
  }
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' as DocumentVisibilityState });
  const element = {} as Element;
  function watchers(withObserver = true) {
    const track = vi.fn();
    const w = createExposureWatchers(() => ({
      IntersectionObserver: withObserver ? (FakeObserver as unknown as typeof IntersectionObserver) : undefined,
      document: doc as unknown as Document,
      track,
    }));
    return { ...w, track };
  }
  afterEach(() => {
    vi.useRealTimers();
    doc.visibilityState = 'visible';
  });

  it('reports after 300 ms at half visibility, once, and not after a shorter showing', () => {
    vi.useFakeTimers();
    const { trackExposureOnce, track } = watchers();
    trackExposureOnce(element, 'expert_card_exposure', () => ({ expert_id: 'e1' }));
    const observer = FakeObserver.last;
    observer.show(0.6);
    vi.advanceTimersByTime(200);
    observer.show(0.2);
    vi.advanceTimersByTime(500);
    expect(track).not.toHaveBeenCalled();
    observer.show(0.5);
    vi.advanceTimersByTime(300);
    expect(track.mock.calls).toEqual([['expert_card_exposure', { expert_id: 'e1' }]]);
    expect(observer.disconnected).toBe(true);
    observer.show(0.2);
    observer.show(1);
    vi.advanceTimersByTime(1000);
    expect(track).toHaveBeenCalledTimes(1);
  });

  it('pauses while the page is hidden, and reports nothing once stopped or without observers', () => {
    vi.useFakeTimers();
    const { trackExposureOnce, track } = watchers();
    trackExposureOnce(element, 'expert_nav_exposure');
    FakeObserver.last.show(1);
    vi.advanceTimersByTime(250);
    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(1000);
    expect(track).not.toHaveBeenCalled();
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(300);
    expect(track).toHaveBeenCalledTimes(1);

    const stop = trackExposureOnce(element, 'expert_nav_exposure');
    FakeObserver.last.show(1);
    stop();
    vi.advanceTimersByTime(1000);
    const none = watchers(false);
    none.trackExposureOnce(element, 'expert_nav_exposure');
    none.trackSeenOnce(element, 'expert_nav_exposure');
    vi.advanceTimersByTime(1000);
    expect(track).toHaveBeenCalledTimes(1);
    expect(none.track).not.toHaveBeenCalled();
  });

  it('"seen" reports at once at half visibility, once', () => {
    const { trackSeenOnce, track } = watchers();
    trackSeenOnce(element, 'pending_badge_exposed', { session_id: 'S' });
    FakeObserver.last.show(0.4);
    expect(track).not.toHaveBeenCalled();
    FakeObserver.last.show(0.5);
    FakeObserver.last.show(1);
    expect(track.mock.calls).toEqual([['pending_badge_exposed', { session_id: 'S' }]]);
  });
});

describe('execution reports', () => {
  const tool = (id: string, status: string): MessagePart =>
    ({ id, type: 'tool', tool: 'bash', sessionID: 'S', messageID: 'm', state: { status } }) as unknown as MessagePart;
  const todos = (...statuses: Todo['status'][]): Todo[] => statuses.map((status, i) => ({ id: `t${i}`, content: `step ${i}`, status, priority: 'medium' }));

  function execution() {
    let now = 0;
    const track = vi.fn();
    const e = createExecutionAnalytics(track, () => now);
    return { e, track, advance: (ms: number) => (now += ms), keys: () => track.mock.calls.map(([key]) => key) };
  }

  it('follows a round from the send to its success, with tools, plan and duration', () => {
    const { e, track, advance } = execution();
    e.prepare('S', { taskType: 'initial', workspaceStatus: 'bound', attachmentCount: 2 });
    e.start('S', 'T1');
    e.start('S', 'T1'); // the agent repeats "running"
    e.tool('S', tool('c1', 'pending'));
    e.tool('S', tool('c1', 'running'));
    e.tool('S', tool('c1', 'running'));
    e.plan('S', todos('pending', 'pending'));
    e.plan('S', todos('completed', 'in_progress'));
    e.plan('S', todos('completed', 'completed', 'pending'));
    advance(4200);
    e.finish('S', 'success', undefined, 'T1');
    const ids = { session_id: 'S', turn_id: 'T1' };
    const end = { ...ids, execution_status: 'success', duration: 4200, error_code: undefined, has_plan: true, plan_step_count: 3 };
    expect(track.mock.calls).toEqual([
      ['execution_started', { ...ids, task_type: 'initial', workspace_status: 'bound', has_attachment: true, attachment_count: 2 }],
      ['tool_status_changed', { ...ids, tool_id: 'c1', tool_type: 'bash', old_status: undefined, new_status: 'pending' }],
      ['tool_status_changed', { ...ids, tool_id: 'c1', tool_type: 'bash', old_status: 'pending', new_status: 'running' }],
      ['plan_created', { ...ids, step_count: 2 }],
      ['plan_step_status_changed', { ...ids, step_index: 0, old_status: 'pending', new_status: 'completed' }],
      ['plan_step_status_changed', { ...ids, step_index: 1, old_status: 'pending', new_status: 'in_progress' }],
      ['plan_updated', { ...ids, old_step_count: 2, new_step_count: 3, update_reason: 'steps_added' }],
      ['execution_finished', end],
      ['execution_succeeded', end],
    ]);
  });

  const endings: [string, 'failed' | 'aborted', string | undefined, string[], string | undefined][] = [
    ['a failure with its code', 'failed', 'ERR_20706', ['execution_finished', 'execution_failed'], 'ERR_20706'],
    ['a failure without a code', 'failed', undefined, ['execution_finished', 'execution_failed'], 'unknown'],
    ['an abort', 'aborted', undefined, ['execution_finished'], undefined],
  ];
  it.each(endings)('%s', (_name, outcome, code, keys, reported) => {
    const { e, track } = execution();
    e.start('S');
    e.finish('S', outcome, code);
    expect(track.mock.calls.slice(1).map(([key]) => key)).toEqual(keys);
    expect(track.mock.calls[1][1]).toMatchObject({ execution_status: outcome, error_code: reported, has_plan: false });
  });

  it('a dropped send leaves the next round without its context, and an end without a start reports nothing', () => {
    const { e, track, keys } = execution();
    e.finish('S', 'success');
    e.prepare('S', { taskType: 'follow_up', workspaceStatus: 'default', attachmentCount: 0 });
    e.drop('S');
    e.start('S', 'T2');
    expect(keys()).toEqual(['execution_started']);
    expect(track.mock.calls[0][1]).toEqual({
      session_id: 'S',
      turn_id: 'T2',
      task_type: undefined,
      workspace_status: undefined,
      has_attachment: undefined,
      attachment_count: undefined,
    });
  });
});
