import { createRoot } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge, type FakeBridge } from '../../src/bridge/fake';
import { createServiceClient } from '../../src/client/serviceClient';
import { createAppUpdater } from '../../src/updates/appUpdater';
import { createClientConfigFetcher } from '../../src/updates/clientConfig';
import { createForceUpdate } from '../../src/updates/forceUpdate';
import { handleUpdateClick } from '../../src/updates/VersionRow';
import { kCheckThrottleMs, kDownloadEvent, kLastCheckKey, kRetryDelayMs, createUpdaterStore, type UpdateStatus } from '../../src/updates/updaterStore';
import { compareVersions } from '../../src/updates/version';
import * as t from '../../src/updates/updateTexts';
import { deferred, flush } from '../support/deferred';
import { fakeService, kBase } from '../support/service';
import { memoryStorage } from '../support/storage';

const kNow = 1_700_000_000_000;
const release = { rid: 7, version: '0.12.0', currentVersion: '0.11.1', date: '2026-03-01', body: '修复若干问题' };

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function updaterRig(options: { stored?: Record<string, string>; now?: () => number } = {}) {
  const fake = createFakeBridge();
  const { storage, data } = memoryStorage(options.stored);
  const setError = vi.fn();
  const store = createRoot(() => createUpdaterStore({ bridge: fake.bridge, storage, setError, now: options.now ?? (() => kNow) }));
  return { fake, store, data, setError };
}

/** Answers downloads with the given progress events, then success (or the failure text). */
function scriptDownload(fake: FakeBridge, events: { event: string; data: unknown }[], failure?: string) {
  fake.on('plugin:updater|download', (args) => {
    for (const e of events) fake.emit(kDownloadEvent, { rid: args.rid, ...e });
    if (failure) throw failure;
    return null;
  });
}

describe('version comparison', () => {
  const cases: [string, string, number | null][] = [
    ['0.11.1', '0.12', -1],
    ['0.11.1', 'v0.11.1-rc.1', 0],
    ['0.11', '0.11.0', 0],
    ['V1.2.3+build.9', '1.2.3', 0],
    [' 2 ', '1.99.99', 1],
    ['0.11.1', '1.2.3.4', null],
    ['0.11.1', '1.x', null],
    ['0.11.1', '', null],
    ['0.11.1', '1..2', null],
  ];
  it.each(cases)('%s against %s', (a, b, expected) => {
    const order = compareVersions(a, b);
    expect(order === null ? null : Math.sign(order)).toBe(expected);
  });
});

describe('checkForUpdates', () => {
  it.each([
    { name: 'a check 23 hours ago is not repeated', ago: 23 * 3600_000, checks: 0 },
    { name: 'a check exactly 24 hours ago is repeated', ago: kCheckThrottleMs, checks: 1 },
    { name: 'a stored time that is no number counts as none', stored: 'soon', checks: 1 },
    { name: 'a stored time of 0 counts as none', stored: '0', checks: 1 },
  ])('throttle: $name', async ({ ago, stored, checks }) => {
    const { fake, store } = updaterRig({ stored: { [kLastCheckKey]: stored ?? String(kNow - (ago ?? 0)) } });
    fake.answer('plugin:updater|check', null);
    const result = await store.checkForUpdates({ respectThrottle: true, quiet: true });
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(checks);
    expect(result.state).toBe(checks ? 'latest' : 'skipped');
  });

  it('without a release: idle, and the check time is stored', async () => {
    const { fake, store, data } = updaterRig();
    fake.answer('plugin:updater|check', null);
    expect(await store.checkForUpdates()).toEqual({ state: 'latest' });
    expect(store.updateStatus()).toEqual({ kind: 'idle', lastCheckedAt: kNow });
    expect(data.get(kLastCheckKey)).toBe(String(kNow));
    expect(fake.callsOf('plugin:updater|check')).toEqual([{ timeout: 8000 }]);
  });

  it.each([
    { name: 'a quiet failure restores the previous status', quiet: true, status: { kind: 'idle', lastCheckedAt: null } },
    { name: 'a manual failure shows the error', quiet: false, status: { kind: 'error', lastCheckedAt: null, message: 'network down' } },
  ])('$name and stores no time', async ({ quiet, status }) => {
    const { fake, store, data } = updaterRig();
    fake.fail('plugin:updater|check', 'network down');
    expect(await store.checkForUpdates({ quiet })).toEqual({ state: 'error', message: 'network down' });
    expect(store.updateStatus()).toEqual(status);
    expect(data.has(kLastCheckKey)).toBe(false);
  });

  it.each([
    { autoDownload: undefined, downloads: 1 },
    { autoDownload: false, downloads: 0 },
  ])('a release found downloads unless autoDownload is false ($autoDownload)', async ({ autoDownload, downloads }) => {
    const { fake, store } = updaterRig();
    fake.answer('plugin:updater|check', release);
    scriptDownload(fake, []);
    expect(await store.checkForUpdates({ autoDownload })).toEqual({ state: 'available' });
    await flush();
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(downloads);
    expect(store.updateStatus().kind).toBe(downloads ? 'ready' : 'available');
    expect(store.hasUpdate()).toBe(true);
  });

  it('concurrent checks share one request; outside the shell nothing is asked', async () => {
    const { fake, store } = updaterRig();
    const answer = deferred<unknown>();
    fake.on('plugin:updater|check', () => answer.promise);
    const both = Promise.all([store.checkForUpdates(), store.checkForUpdates()]);
    answer.resolve(null);
    expect(await both).toEqual([{ state: 'latest' }, { state: 'latest' }]);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    fake.setInsideShell(false);
    expect(await store.checkForUpdates()).toEqual({ state: 'skipped' });
  });
});

describe('downloads', () => {
  async function downloadWith(events: { event: string; data: unknown }[]) {
    const rig = updaterRig();
    rig.fake.answer('plugin:updater|check', release);
    const seen: UpdateStatus[] = [];
    rig.fake.on('plugin:updater|download', (args) => {
      for (const e of events) {
        rig.fake.emit(kDownloadEvent, { rid: args.rid, ...e });
        seen.push(rig.store.updateStatus());
      }
      return null;
    });
    await rig.store.checkForUpdates({ autoDownload: false });
    const gate = createRoot(() =>
      createForceUpdate({ updater: rig.store, fetchClientConfig: async () => ({ minVersion: null }), openUrl: async () => null, homeUrl: '', track: () => {} }),
    );
    const percents: (number | null)[] = [];
    rig.fake.on('plugin:updater|download', (args) => {
      for (const e of events) {
        rig.fake.emit(kDownloadEvent, { rid: args.rid, ...e });
        percents.push(gate.downloadPercent());
      }
      return null;
    });
    expect(await rig.store.downloadUpdate()).toBe(true);
    return { ...rig, percents, seen };
  }

  it.each([
    {
      name: 'with a length: percentages, rounded down',
      events: [
        { event: 'Started', data: { contentLength: 300 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 199 } },
        { event: 'Progress', data: { chunkLength: 1 } },
        { event: 'Finished', data: {} },
      ],
      percents: [0, 33, 99, 100, 100],
    },
    {
      name: 'without a length: no percentage throughout',
      events: [
        { event: 'Started', data: { contentLength: null } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Finished', data: {} },
      ],
      percents: [null, null, null],
    },
    {
      name: 'more bytes than announced: clamped to 100',
      events: [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: 50 } },
      ],
      percents: [0, 100],
    },
  ])('$name', async ({ events, percents }) => {
    const rig = await downloadWith(events);
    expect(rig.percents).toEqual(percents);
    expect(rig.store.updateStatus()).toEqual({ kind: 'ready', lastCheckedAt: kNow, version: '0.12.0', notes: '修复若干问题' });
    expect(rig.setError).toHaveBeenCalledWith(null);
  });

  it('a failed download is tried again after five minutes, until the release is discarded', async () => {
    vi.useFakeTimers();
    const { fake, store } = updaterRig();
    fake.answer('plugin:updater|check', release);
    scriptDownload(fake, [], 'The update\'s signature was refused: bad');
    await store.checkForUpdates({ autoDownload: false });
    expect(await store.downloadUpdate()).toBe(false);
    expect(store.updateStatus()).toMatchObject({ kind: 'error', message: "The update's signature was refused: bad" });

    await vi.advanceTimersByTimeAsync(kRetryDelayMs - 1);
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(kRetryDelayMs);
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(3);

    store.discardPendingUpdate();
    await vi.advanceTimersByTimeAsync(3 * kRetryDelayMs);
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(3);
    expect(store.updateStatus()).toEqual({ kind: 'idle', lastCheckedAt: kNow });
  });

  it('without a retry request a failed download arms no timer', async () => {
    vi.useFakeTimers();
    const { fake, store } = updaterRig();
    fake.answer('plugin:updater|check', release);
    scriptDownload(fake, [], 'HTTP 500');
    await store.checkForUpdates({ autoDownload: false });
    expect(await store.downloadUpdate({ scheduleRetryOnFailure: false })).toBe(false);
    await vi.advanceTimersByTimeAsync(2 * kRetryDelayMs);
    expect(fake.callsOf('plugin:updater|download')).toHaveLength(1);
  });
});

describe('install and restart', () => {
  it.each([
    { name: 'success installs, then restarts', installFails: false, answer: true, restarts: 1 },
    { name: 'a refused install shows the error and does not restart', installFails: true, answer: false, restarts: 0 },
  ])('$name', async ({ installFails, answer, restarts }) => {
    const { fake, store } = updaterRig();
    fake.answer('plugin:updater|check', release);
    scriptDownload(fake, []);
    fake.on('plugin:updater|install', () => {
      if (installFails) throw 'update it through the package manager';
      return null;
    });
    fake.answer('plugin:process|restart', null);
    await store.checkForUpdates({ autoDownload: false });
    await store.downloadUpdate();
    expect(await store.installUpdateAndRestart()).toBe(answer);
    expect(fake.callsOf('plugin:updater|install')).toEqual([{ rid: 7 }]);
    expect(fake.callsOf('plugin:process|restart')).toHaveLength(restarts);
    if (installFails) expect(store.updateStatus()).toEqual({ kind: 'error', lastCheckedAt: null, message: 'update it through the package manager' });
  });

  it('without a pending release nothing is installed', async () => {
    const { fake, store } = updaterRig();
    expect(await store.installUpdateAndRestart()).toBe(false);
    expect(fake.calls).toEqual([]);
  });
});

describe('version gate', () => {
  function gateRig(appVersion: string | null, minVersion: string | null) {
    const track = vi.fn();
    const updater = {
      appVersion: () => appVersion,
      updateStatus: () => ({ kind: 'idle', lastCheckedAt: null }) as UpdateStatus,
      prepareUpdate: vi.fn(async () => false),
      downloadUpdate: vi.fn(async () => false),
      discardPendingUpdate: vi.fn(),
      installUpdateAndRestart: vi.fn(async () => false),
    };
    const gate = createRoot(() =>
      createForceUpdate({ updater, fetchClientConfig: async () => ({ minVersion }), openUrl: vi.fn(async () => null), homeUrl: 'https://home.test/', track }),
    );
    return { gate, track, updater };
  }

  it.each([
    { app: '0.11.1', min: '0.12', allowed: false },
    { app: '0.11.1', min: 'v0.11.1-rc.1', allowed: true },
    { app: '0.11.1', min: '0.11.1', allowed: true },
    { app: '0.11.1', min: '1.2.3.4', allowed: true },
    { app: '0.11.1', min: '1.x', allowed: true },
    { app: '0.11.1', min: null, allowed: true },
    { app: null, min: '9.0.0', allowed: true },
    { app: '0.12.0', min: '0.11.9', allowed: true },
  ])('app $app against minimum $min: allowed $allowed', async ({ app, min, allowed }) => {
    const { gate, track } = gateRig(app, min);
    await gate.refreshMinimum();
    expect(gate.ensureAllowedToSend()).toBe(allowed);
    expect(gate.hasBlock()).toBe(!allowed);
    expect(track.mock.calls).toEqual(allowed ? [] : [['force_update_blocked', { app_version: app, min_version: min }]]);
  });

  it('once blocked, no refresh of the minimum reopens the gate', async () => {
    let minimum: string | null = '9.0.0';
    const track = vi.fn();
    const fetchClientConfig = vi.fn(async () => ({ minVersion: minimum }));
    const gate = createRoot(() =>
      createForceUpdate({ updater: { ...gateRig('0.11.1', null).updater }, fetchClientConfig, openUrl: async () => null, homeUrl: '', track }),
    );
    await gate.refreshMinimum();
    expect(gate.ensureAllowedToSend()).toBe(false);
    minimum = null;
    await gate.refreshMinimum();
    expect(fetchClientConfig).toHaveBeenCalledTimes(1);
    expect(gate.ensureAllowedToSend()).toBe(false);
  });

  it('a failed refresh keeps the minimum read before', async () => {
    const answers = [{ minVersion: '9.0.0' }, new Error('offline')];
    const fetchClientConfig = vi.fn(async () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next!;
    });
    const gate = createRoot(() =>
      createForceUpdate({ updater: gateRig('0.11.1', null).updater, fetchClientConfig, openUrl: async () => null, homeUrl: '', track: () => {} }),
    );
    await gate.refreshMinimum();
    await gate.refreshMinimum();
    expect(gate.minVersion()).toBe('9.0.0');
    expect(console.warn).toHaveBeenCalledWith(t.kLogClientConfigFailed, expect.any(Error));
  });
});

describe('forced update', () => {
  function forcedRig(script: { prepare: boolean[]; download?: boolean[]; install?: boolean; ready?: boolean }) {
    const track = vi.fn();
    const prepares = [...script.prepare];
    const downloads = [...(script.download ?? [])];
    let status: UpdateStatus = script.ready
      ? { kind: 'ready', lastCheckedAt: 1, version: '9.0.0', notes: null }
      : { kind: 'idle', lastCheckedAt: null };
    const updater = {
      appVersion: () => '0.11.1',
      updateStatus: () => status,
      prepareUpdate: vi.fn(async () => prepares.shift() ?? false),
      downloadUpdate: vi.fn(async () => {
        const done = downloads.shift() ?? false;
        if (!done) status = { kind: 'error', lastCheckedAt: 1, message: `refused ${downloads.length}` };
        return done;
      }),
      discardPendingUpdate: vi.fn(() => {
        status = { kind: 'idle', lastCheckedAt: 2 };
      }),
      installUpdateAndRestart: vi.fn(async () => script.install ?? true),
    };
    const openUrl = vi.fn(async () => null);
    const gate = createRoot(() =>
      createForceUpdate({ updater, fetchClientConfig: async () => ({ minVersion: '9.0.0' }), openUrl, homeUrl: 'https://home.test/', track }),
    );
    const events = () => track.mock.calls.map(([name]) => name);
    return { gate, updater, events, openUrl, track };
  }

  it.each([
    {
      name: 'three failed preparations end in failed',
      script: { prepare: [false, false, false] },
      phase: 'failed',
      events: ['force_update_started', 'force_update_failed'],
      prepares: 3,
      installs: 0,
    },
    {
      name: 'a failed download is retried, then installed',
      script: { prepare: [true, true], download: [false, true] },
      phase: 'installing',
      events: ['force_update_started', 'force_update_install_started'],
      prepares: 2,
      installs: 1,
    },
    {
      name: 'an install answering false fails at once',
      script: { prepare: [true, true, true], download: [true], install: false },
      phase: 'failed',
      events: ['force_update_started', 'force_update_install_started', 'force_update_failed'],
      prepares: 1,
      installs: 1,
    },
    {
      name: 'a ready update is installed without preparing',
      script: { prepare: [], ready: true },
      phase: 'installing',
      events: ['force_update_install_started'],
      prepares: 0,
      installs: 1,
    },
  ])('$name', async ({ script, phase, events, prepares, installs }) => {
    const rig = forcedRig(script);
    await rig.gate.startUpdate();
    expect(rig.gate.phase()).toBe(phase);
    expect(rig.events()).toEqual(events);
    expect(rig.updater.prepareUpdate).toHaveBeenCalledTimes(prepares);
    expect(rig.updater.installUpdateAndRestart).toHaveBeenCalledTimes(installs);
    for (const [, properties] of rig.track.mock.calls) expect(properties).toMatchObject({ app_version: '0.11.1' });
  });

  it.each([
    { name: 'the last refused download', script: { prepare: [true, true, true], download: [false, false, false] }, failure: 'refused 0' },
    { name: 'nothing when no attempt got as far as a download', script: { prepare: [false, false, false] }, failure: null },
  ])('keeps why it failed for the card: $name', async ({ script, failure }) => {
    const rig = forcedRig(script);
    await rig.gate.startUpdate();
    expect(rig.gate.phase()).toBe('failed');
    expect(rig.gate.failureText()).toBe(failure);
  });

  it('a second start while running is ignored; failed offers only the web site', async () => {
    const rig = forcedRig({ prepare: [false, false, false] });
    const first = rig.gate.startUpdate();
    expect(rig.gate.phase()).toBe('connecting');
    await rig.gate.startUpdate();
    await first;
    expect(rig.events()).toEqual(['force_update_started', 'force_update_failed']);
    await rig.gate.openFallbackDownloadPage();
    expect(rig.openUrl).toHaveBeenCalledWith('https://home.test/');
    expect(rig.events().at(-1)).toBe('force_update_fallback_clicked');
  });
});

describe('client configuration', () => {
  it.each([
    { name: 'a minimum', json: { min_version: ' 0.12.0 ' }, expected: '0.12.0' },
    { name: 'no minimum', json: {}, expected: null },
    { name: 'an empty minimum', json: { min_version: '  ' }, expected: null },
    { name: 'a number is no minimum', json: { min_version: 12 }, expected: null },
  ])('$name', async ({ json, expected }) => {
    const service = fakeService({ 'GET /client/config': () => ({ json }) });
    const fetchConfig = createClientConfigFetcher(createServiceClient({ transport: service.transport, baseUrl: kBase }));
    expect(await fetchConfig()).toEqual({ minVersion: expected });
    expect(service.requests[0].authorization).toBe(null);
  });

  it('concurrent calls share one request, and a silent service is given up after 2 s', async () => {
    vi.useFakeTimers();
    const service = fakeService({ 'GET /client/config': () => new Promise(() => {}) });
    const fetchConfig = createClientConfigFetcher(createServiceClient({ transport: service.transport, baseUrl: kBase }));
    const both = Promise.allSettled([fetchConfig(), fetchConfig()]);
    await vi.advanceTimersByTimeAsync(2000);
    const results = await both;
    expect(results.map((r) => r.status)).toEqual(['rejected', 'rejected']);
    expect(service.requests).toHaveLength(1);
  });
});

describe('automatic work and the version row', () => {
  it('reads the version, checks quietly at start and on focus, and refreshes the minimum', async () => {
    const fake = createFakeBridge();
    fake.answer('plugin:app|version', '0.11.1');
    fake.answer('plugin:updater|check', null);
    let now = kNow;
    const fetchClientConfig = vi.fn(async () => ({ minVersion: '0.12.0' }));
    const app = createRoot(() =>
      createAppUpdater({ bridge: fake.bridge, storage: memoryStorage().storage, setError: () => {}, fetchClientConfig, track: () => {}, now: () => now }),
    );
    const stop = app.start();
    await flush();
    expect(app.appVersion()).toBe('0.11.1');
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(app.ensureAllowedToSend()).toBe(false);

    now += kCheckThrottleMs;
    fake.emit('window://focus', null);
    await flush();
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(fetchClientConfig).toHaveBeenCalledTimes(1); // blocked: no more refreshes
    stop();
    fake.emit('window://focus', null);
    await flush();
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(2);
  });

  it.each([
    { name: 'nothing newer', check: null, notice: ['info', t.kAlreadyLatest] },
    { name: 'a release found', check: release, notice: ['info', t.kFoundDownloading] },
    { name: 'a failed check', check: 'fail', notice: ['error', t.kCheckFailed] },
  ])('manual check: $name', async ({ check, notice }) => {
    const { fake, store } = updaterRig({ stored: { [kLastCheckKey]: String(kNow) } });
    if (check === 'fail') fake.fail('plugin:updater|check', 'offline');
    else fake.answer('plugin:updater|check', check);
    scriptDownload(fake, []);
    const notify = { info: vi.fn(), error: vi.fn() };
    await handleUpdateClick({ updater: { ...store, isUpdating: () => false }, notify });
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1); // not throttled
    expect(notify[notice[0] as 'info' | 'error']).toHaveBeenCalledWith(notice[1]);
  });
});
