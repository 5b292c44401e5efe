import { createRoot, createSignal } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createBridge, type Bridge } from '../src/bridge';
import { createFakeBridge } from '../src/bridge/fake';
import type { Client } from '../src/client/client';
import * as logs from '../src/logTexts';
import * as t from '../src/texts';
import { createAgentHost, kAgentDisconnectedEvent } from '../src/shell/agentHost';
import { runBundleCheck } from '../src/shell/bundleCheck';
import { consoleMessage, installConsoleForwarding, kConsoleLevels, stackLocation } from '../src/shell/consoleForwarding';
import { redactedErrorText } from '../src/shell/redact';
import { applyLoginLayout, kChromeModeRepeatMs, setChromeMode } from '../src/shell/windowLayout';
import { deferred, flush } from './support/deferred';
import { fakeClient } from './support/fakeClient';

describe('redactedErrorText', () => {
  const shared = { note: 'same' };
  const circular: Record<string, unknown> = { name: 'loop' };
  circular.self = circular;
  const cases = [
    {
      name: 'secret keys at any depth and in arrays',
      value: { user: { access_token: 'a', Authorization: 'Bearer b' }, list: [{ apiKey: 'k', ok: 1 }], reasoningEncryptedContent: 'x', myPassword: 'p' },
      text: JSON.stringify({ user: { access_token: '[redacted]', Authorization: '[redacted]' }, list: [{ apiKey: '[redacted]', ok: 1 }], reasoningEncryptedContent: '[redacted]', myPassword: '[redacted]' }, null, 2),
    },
    { name: 'an object met again on its own path', value: circular, text: JSON.stringify({ name: 'loop', self: '<circular>' }, null, 2) },
    { name: 'the same object in two branches is written twice', value: { a: shared, b: shared }, text: JSON.stringify({ a: shared, b: shared }, null, 2) },
    { name: 'a value JSON cannot write', value: { n: 1n }, text: '<unserializable>' },
    { name: 'an error gives its message', value: new Error('failed hard'), text: 'failed hard' },
    { name: 'a text stays as it is', value: '会话已过期，请重新登录', text: '会话已过期，请重新登录' },
  ];
  for (const c of cases) it(c.name, () => expect(redactedErrorText(c.value)).toBe(c.text));
});

describe('console forwarding', () => {
  const withoutStack = new Error('no stack');
  withoutStack.name = 'RangeError';
  withoutStack.stack = '';
  const circular: Record<string, unknown> = {};
  circular.me = circular;
  const messageCases = [
    { name: 'texts and numbers', args: ['a', 1, true], message: 'a 1 true' },
    { name: 'an error without stack', args: [withoutStack], message: 'RangeError: no stack' },
    { name: 'an object as redacted JSON', args: [{ token: 't', id: 3 }], message: '{"token":"[redacted]","id":3}' },
    { name: 'a circular object in its plain form', args: [circular], message: '[object Object]' },
    { name: 'a big integer in its plain form', args: [10n], message: '10' },
    { name: 'a value JSON writes as nothing', args: [undefined], message: 'undefined' },
  ];
  for (const c of messageCases) it(c.name, () => expect(consoleMessage(c.args)).toBe(c.message));

  it('keeps the original output and logs each method at its level', async () => {
    const fake = createFakeBridge().answer('plugin:log|log', null);
    const printed: string[] = [];
    const target = Object.fromEntries(Object.keys(kConsoleLevels).map((m) => [m, (...a: unknown[]) => printed.push(`${m}:${a.join(',')}`)])) as unknown as Console;
    const restore = installConsoleForwarding(fake.bridge, target);
    for (const method of Object.keys(kConsoleLevels) as (keyof typeof kConsoleLevels)[]) target[method]('x');
    restore();
    target.info('after');
    await flush();
    expect(printed).toEqual(['log:x', 'debug:x', 'info:x', 'warn:x', 'error:x', 'info:after']);
    expect(fake.callsOf('plugin:log|log').map((a) => a.level)).toEqual([1, 2, 3, 4, 5]);
    expect(fake.callsOf('plugin:log|log')[0].location).toMatch(/shell\.test\.ts:\d+:\d+$/);
  });

  const stackCases = [
    { name: 'a V8 stack below its heading', stack: 'Error\n    at site (app://localhost/a.js:1:2)\n    at wrap (app://localhost/a.js:3:4)\n    at caller (app://localhost/b.js:5:6)', location: 'app://localhost/b.js:5:6' },
    { name: 'a WebKit stack without heading', stack: 'site@app://localhost/a.js:1:2\nwrap@app://localhost/a.js:3:4\ncaller@app://localhost/b.js:5:6', location: 'app://localhost/b.js:5:6' },
    { name: 'an anonymous WebKit frame', stack: 'a@x.js:1:1\nb@x.js:2:2\napp://localhost/c.js:7:8', location: 'app://localhost/c.js:7:8' },
    { name: 'a stack too short', stack: 'site@a.js:1:2', location: undefined },
  ];
  for (const c of stackCases) it(`finds the calling frame in ${c.name}`, () => expect(stackLocation(c.stack, 2)).toBe(c.location));

  it('swallows a failing send without forwarding anything it causes', async () => {
    const printed: unknown[] = [];
    const target = { log() {}, debug() {}, info() {}, warn: (...a: unknown[]) => printed.push(a), error: (...a: unknown[]) => printed.push(a) } as unknown as Console;
    let sends = 0;
    const bridge: Bridge = {
      insideShell: () => true,
      listen: () => () => {},
      invoke: async () => {
        sends += 1;
        target.error('send path logs');
        throw 'log sink gone';
      },
    };
    installConsoleForwarding(bridge, target);
    target.warn('first');
    await flush();
    expect(sends).toBe(1);
    expect(printed).toHaveLength(2);
  });

  it('sends nothing outside the desktop application', () => {
    const bridge = createBridge({});
    const invoke = vi.spyOn(bridge, 'invoke');
    const target = { log() {}, debug() {}, info() {}, warn() {}, error() {} } as unknown as Console;
    installConsoleForwarding(bridge, target);
    target.error('x');
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('the agent host', () => {
  beforeEach(() => {
    for (const m of ['info', 'error', 'warn'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  function host(prepare: () => Promise<unknown> = async () => []) {
    const fake = createFakeBridge().answer('vestomar_start', null).answer('vestomar_stop', null);
    return createRoot(() => {
      const [client, setClient] = createSignal<Client | null>(null);
      const [error, setError] = createSignal<string | null>(null);
      const [busy, setBusy] = createSignal(false);
      const made: Client[] = [];
      const h = createAgentHost({
        bridge: fake.bridge,
        preparation: { prepare, reset: () => {} },
        clearClientCaches: () => {},
        createClient: () => {
          const c = fakeClient();
          made.push(c);
          return c;
        },
        setClient,
        setError,
        setOperationBusy: setBusy,
        loadSessions: async () => {},
        resetView: () => {},
      });
      return { fake, h, client, error, busy, made };
    });
  }

  it('starts the agent once when a second restart comes during preparation', async () => {
    const first = deferred<unknown>();
    let calls = 0;
    const w = host(() => (calls++ === 0 ? first.promise : Promise.resolve([])));
    const older = w.h.restart();
    await flush();
    const newer = w.h.restart();
    first.resolve([]);
    await Promise.all([older, newer]);
    expect(w.fake.callsOf('vestomar_start')).toHaveLength(1);
    expect(w.made).toHaveLength(1);
    expect(w.client()).toBe(w.made[0]);
  });

  it('leaves no client when a stop follows a restart at once', async () => {
    const w = host();
    const restarting = w.h.restart();
    const stopping = w.h.stop();
    await Promise.all([restarting, stopping]);
    expect(w.client()).toBe(null);
    expect(w.fake.callsOf('vestomar_start')).toHaveLength(0);
  });

  it('shows a failed start and ends busy, and the next restart tries again', async () => {
    const w = host();
    w.fake.fail('vestomar_start', 'Shared expert Skills must be prepared before starting Vestomar');
    await expect(w.h.restart()).rejects.toBe('Shared expert Skills must be prepared before starting Vestomar');
    expect([w.error(), w.busy(), w.client()]).toEqual(['Shared expert Skills must be prepared before starting Vestomar', false, null]);
    w.fake.answer('vestomar_start', null);
    await w.h.restart();
    expect(w.client()).not.toBe(null);
  });

  it('drops the client of an agent that ended by itself, shows the disconnected text and starts anew on restart', async () => {
    const w = host();
    w.fake.emit(kAgentDisconnectedEvent, { code: null, signal: 9 });
    await flush();
    expect(w.error()).toBe(null); // no agent yet: nothing to lose
    await w.h.restart();
    expect(w.client()).toBe(w.made[0]);
    w.fake.emit(kAgentDisconnectedEvent, { code: null, signal: 9 });
    await flush();
    expect([w.client(), w.error(), w.h.started]).toEqual([null, t.kHealthDisconnected, false]);
    await w.h.restart();
    expect(w.fake.callsOf('vestomar_start')).toHaveLength(2);
    expect([w.client(), w.error()]).toEqual([w.made[1], null]);
  });

  it('starts the agent again after a stop that failed', async () => {
    const w = host();
    await w.h.restart();
    w.fake.fail('vestomar_stop', 'vestomar client is closing');
    await w.h.stop();
    expect([w.error(), w.h.started]).toEqual(['vestomar client is closing', false]);
    // The client of the stopped agent is gone even though the stop failed.
    expect(w.client()).toBe(null);
    w.fake.answer('vestomar_stop', null);
    await w.h.restart();
    expect(w.fake.callsOf('vestomar_start')).toHaveLength(2);
  });
});

describe('the bundle check', () => {
  afterEach(() => vi.restoreAllMocks());

  it('confirms, checks, applies and reloads, in that order', async () => {
    const fake = createFakeBridge()
      .answer('plugin:hotswap|hotswap_notify_ready', null)
      .answer('plugin:hotswap|hotswap_check', { available: true })
      .answer('plugin:hotswap|hotswap_apply', '12');
    const reload = vi.fn(() => fake.calls.push({ cmd: 'reload', args: {} }));
    await runBundleCheck(fake.bridge, reload);
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:hotswap|hotswap_notify_ready', 'plugin:hotswap|hotswap_check', 'plugin:hotswap|hotswap_apply', 'reload']);
  });

  it('applies nothing without an update and logs a failed apply without reloading', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = createFakeBridge().answer('plugin:hotswap|hotswap_notify_ready', null).answer('plugin:hotswap|hotswap_check', { available: false });
    const reload = vi.fn();
    await runBundleCheck(fake.bridge, reload);
    expect(fake.callsOf('plugin:hotswap|hotswap_apply')).toEqual([]);
    fake.answer('plugin:hotswap|hotswap_check', { available: true }).fail('plugin:hotswap|hotswap_apply', 'NoPending');
    await runBundleCheck(fake.bridge, reload);
    expect(reload).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith(logs.logHotswapFailed('NoPending'));
  });

  it('does nothing outside the desktop application', async () => {
    const fake = createFakeBridge();
    fake.setInsideShell(false);
    await runBundleCheck(fake.bridge, vi.fn());
    expect(fake.calls).toEqual([]);
  });
});

describe('window layouts', () => {
  afterEach(() => vi.useRealTimers());

  it('switches to the sign-in window and sets its title bar twice, 50 ms apart', async () => {
    vi.useFakeTimers();
    const fake = createFakeBridge();
    for (const cmd of ['set_fullscreen', 'unmaximize', 'set_min_size', 'set_size', 'set_resizable', 'center', 'show', 'unminimize', 'set_focus'] as const) fake.answer(`plugin:window|${cmd}`, null);
    fake.answer('plugin:window|is_fullscreen', true).answer('plugin:window|is_maximized', false).answer('set_window_chrome_mode', null);
    const applying = applyLoginLayout(fake.bridge);
    await vi.advanceTimersByTimeAsync(49);
    expect(fake.callsOf('set_window_chrome_mode')).toEqual([{ mode: 'login' }]);
    await vi.advanceTimersByTimeAsync(1);
    await applying;
    expect(fake.calls.map((c) => c.cmd.replace('plugin:window|', ''))).toEqual([
      'is_fullscreen', 'set_fullscreen', 'is_maximized', 'set_min_size', 'set_size', 'set_resizable', 'center', 'show', 'unminimize', 'set_focus', 'set_window_chrome_mode', 'set_window_chrome_mode',
    ]);
    expect(fake.callsOf('plugin:window|set_size')).toEqual([{ label: 'main', width: 640, height: 680 }]);
  });

  it('passes on a failed chrome mode but only logs a failed repeat of it', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = createFakeBridge().fail('set_window_chrome_mode', 'unknown window chrome mode: x');
    await expect(setChromeMode(fake.bridge, 'main')).rejects.toBe('unknown window chrome mode: x');
    let calls = 0;
    fake.on('set_window_chrome_mode', () => {
      calls += 1;
      if (calls === 2) throw 'window gone';
    });
    const repeating = setChromeMode(fake.bridge, 'main');
    await vi.advanceTimersByTimeAsync(kChromeModeRepeatMs);
    await expect(repeating).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith(logs.kLogChromeModeRepeatFailed, 'window gone');
    warn.mockRestore();
  });
});
