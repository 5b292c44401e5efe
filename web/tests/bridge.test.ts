import { describe, expect, expectTypeOf, it } from 'vitest';
import { createBridge, kOutsideShellText } from '../src/bridge';
import { createFakeBridge } from '../src/bridge/fake';

describe('invoke', () => {
  it('resolves with the JSON value and passes the command with its arguments', async () => {
    const fake = createFakeBridge().answer('vestomar_health', { healthy: true, version: 'v' });
    // @ts-expect-error -- the command takes no arguments; the wire still carries what it is given
    await expect(fake.bridge.invoke('vestomar_health', { a: 1 })).resolves.toEqual({ healthy: true, version: 'v' });
    expect(fake.calls).toEqual([{ cmd: 'vestomar_health', args: { a: 1 } }]);
  });

  it('sends an empty argument object when none is given', async () => {
    const fake = createFakeBridge().answer('vestomar_stop', null);
    await fake.bridge.invoke('vestomar_stop');
    expect(fake.calls[0].args).toEqual({});
  });

  it('resolves binary results as the bytes themselves', async () => {
    const bytes = new Uint8Array([1, 2, 3]).buffer;
    const fake = createFakeBridge().answer('plugin:fs|read_file', bytes);
    const result = await fake.bridge.invoke('plugin:fs|read_file', { path: '/x' });
    expect(new Uint8Array(result)).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('rejects with the plain failure text of the back end', async () => {
    const fake = createFakeBridge().fail('vestomar_start', '会话已过期，请重新登录');
    await expect(fake.bridge.invoke('vestomar_start')).rejects.toBe('会话已过期，请重新登录');
  });

  it('rejects an unknown command with the dispatcher text', async () => {
    // @ts-expect-error -- a name outside the command map does not compile
    await expect(createFakeBridge().bridge.invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects with a clear text outside the desktop application', async () => {
    const bridge = createBridge({});
    expect(bridge.insideShell()).toBe(false);
    await expect(bridge.invoke('vestomar_start')).rejects.toBe(kOutsideShellText);
  });
});

describe('events', () => {
  it('reach listeners added through the window object the native side calls', () => {
    const page = window.__DRAVNEL_BRIDGE__!;
    const seen: unknown[] = [];
    const unlisten = page.listen('window-object', (p) => seen.push(p));
    page.emit([{ event: 'window-object', payload: 1 }]);
    unlisten();
    page.emit([{ event: 'window-object', payload: 2 }]);
    expect(seen).toEqual([1]);
    expect(Object.isFrozen(page)).toBe(true);
  });

  it('delivers a batch in arrival order across events and listeners', () => {
    const fake = createFakeBridge();
    const seen: string[] = [];
    fake.bridge.listen<number>('a', (n) => seen.push(`a${n}`));
    fake.bridge.listen<number>('b', (n) => seen.push(`b${n}`));
    fake.bridge.listen<number>('a', (n) => seen.push(`a'${n}`));
    fake.emitBatch([
      { event: 'a', payload: 1 },
      { event: 'b', payload: 2 },
      { event: 'a', payload: 3 },
    ]);
    expect(seen).toEqual(['a1', "a'1", 'b2', 'a3', "a'3"]);
  });

  it('drops events that arrive before a listener exists and after unlisten', () => {
    const fake = createFakeBridge();
    const seen: unknown[] = [];
    fake.emit('x', 'early');
    const unlisten = fake.bridge.listen('x', (p) => seen.push(p));
    fake.emit('x', 'live');
    unlisten();
    fake.emit('x', 'late');
    expect(seen).toEqual(['live']);
  });

  it('does not deliver to a listener removed by another listener of the same event', () => {
    const fake = createFakeBridge();
    const seen: string[] = [];
    let second = () => {};
    fake.bridge.listen('x', () => {
      seen.push('first');
      second();
    });
    second = fake.bridge.listen('x', () => seen.push('second'));
    fake.emit('x', null);
    expect(seen).toEqual(['first']);
  });

  it('keeps delivering when one listener throws, and ignores malformed batches', () => {
    const fake = createFakeBridge();
    const seen: unknown[] = [];
    fake.bridge.listen('x', () => {
      throw new Error('boom');
    });
    fake.bridge.listen('x', (p) => seen.push(p));
    fake.bridge.emit('not a batch');
    fake.bridge.emit([null, { event: 1 }, { event: 'x', payload: 'ok' }]);
    expect(seen).toEqual(['ok']);
  });

  it('is reachable through the page object the native side calls', async () => {
    const { bridge } = await import('../src/bridge');
    const seen: unknown[] = [];
    const unlisten = bridge.listen('page-event', (p) => seen.push(p));
    window.__DRAVNEL_BRIDGE__?.emit([{ event: 'page-event', payload: 7 }]);
    unlisten();
    expect(seen).toEqual([7]);
  });
});

describe('the command map', () => {
  it('lets through only the command names and arguments the back end takes', () => {
    const { bridge } = createFakeBridge();
    const unchecked = () => {
      // @ts-expect-error -- a misspelt command name
      void bridge.invoke('vestomar_list_session');
      // @ts-expect-error -- a misspelt argument key
      void bridge.invoke('session_title_delete', { sessionID: 's' });
      // @ts-expect-error -- a required argument left out
      void bridge.invoke('session_title_set_manual', { sessionId: 's' });
      // @ts-expect-error -- a command with required arguments called without any
      void bridge.invoke('vestomar_interrupt');
      // @ts-expect-error -- an argument of the wrong type
      void bridge.invoke('set_auto_start', { enabled: 'true' });
      // @ts-expect-error -- an answer that is not text
      void bridge.invoke('vestomar_respond_user_input', { requestId: 1, answers: { q: ['a'] } });
      // Results come typed from the map.
      expectTypeOf(bridge.invoke('check_workspace_directory', { path: '/w' })).resolves.toEqualTypeOf<'missing' | 'permissionDenied' | 'available'>();
      expectTypeOf(bridge.invoke('vestomar_new_session')).resolves.toHaveProperty('rolloutPath').toEqualTypeOf<string | null>();
    };
    // Checked by the compiler only: nothing here is sent.
    expectTypeOf(unchecked).toBeFunction();
  });
});
