import { describe, expect, expectTypeOf, it, vi } from 'vitest';
import { bindShell, connectShell, createBridge, kArgsTooDeepText, kConnectEvent, kOutsideShellText, kPortEvent, nestedDeeperThan, portHandler } from '../src/bridge';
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
  it('arrive over the shell port, and the window object exists only when the shell runs under automation', async () => {
    for (const automation of [false, true]) {
      const world = new MessageChannel();
      const win = {} as Window;
      const host = bindShell(win, world.port2 as unknown as MessagePort);
      const seen: unknown[] = [];
      const unlisten = host.listen('window-object', (p) => seen.push(p));
      world.port1.postMessage({ hello: { automation } });
      world.port1.postMessage({ events: [{ event: 'window-object', payload: 1 }] });
      await vi.waitFor(() => expect(seen).toEqual([1]));
      unlisten();
      const page = win.__DRAVNEL_BRIDGE__;
      expect(page !== undefined, `automation ${automation}`).toBe(automation);
      if (page) {
        const again: unknown[] = [];
        page.listen('window-object', (p) => again.push(p));
        page.emit([{ event: 'window-object', payload: 2 }]);
        expect(again).toEqual([2]);
        expect(Object.isFrozen(page)).toBe(true);
      }
      world.port1.close();
    }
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

  it('cannot be forged through a page object outside automation', async () => {
    const { bridge } = await import('../src/bridge');
    const seen: unknown[] = [];
    const unlisten = bridge.listen('page-event', (p) => seen.push(p));
    expect(window.__DRAVNEL_BRIDGE__).toBeUndefined();
    unlisten();
    expect(seen).toEqual([]);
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

describe('the shell port', () => {
  // The shell's script world as the page meets it: one port per document, to the first caller.
  function fakeShellWorld(doc: Document) {
    let handed = false;
    const channel = new MessageChannel();
    doc.addEventListener(kConnectEvent, () => {
      if (handed) return;
      handed = true;
      doc.dispatchEvent(new MessageEvent(kPortEvent, { ports: [channel.port2 as unknown as MessagePort] }));
    });
    return channel.port1;
  }

  it('is handed to the first caller only', () => {
    fakeShellWorld(document);
    expect(connectShell(document)).toBeDefined();
    expect(connectShell(document)).toBeUndefined();
  });

  it('carries requests and answers by number, and events in order', async () => {
    const world = new MessageChannel();
    const events: unknown[] = [];
    const hellos: unknown[] = [];
    const handler = portHandler(world.port2 as unknown as MessagePort, (batch) => events.push(batch), (hello) => hellos.push(hello));
    world.port1.onmessage = (event) => {
      const { id, cmd } = event.data as { id: number; cmd: string };
      world.port1.postMessage({ events: [{ event: 'e', payload: id }] });
      world.port1.postMessage(cmd === 'bad' ? { id, ok: false, value: 'Command bad not found' } : { id, ok: true, value: cmd });
    };
    world.port1.postMessage({ hello: { automation: false } });
    await expect(handler.postMessage({ cmd: 'good', args: {} })).resolves.toBe('good');
    await expect(handler.postMessage({ cmd: 'bad', args: {} })).rejects.toThrow('Command bad not found');
    expect(events).toEqual([[{ event: 'e', payload: 1 }], [{ event: 'e', payload: 2 }]]);
    expect(hellos).toEqual([{ automation: false }]);
    world.port1.close();
  });

  it('refuses arguments nested too deeply before sending them', async () => {
    const fake = createFakeBridge().answer('plugin:fs|stat', null);
    let deep: unknown = {};
    for (let i = 0; i < 100000; i++) deep = [deep];
    // @ts-expect-error -- the wire carries whatever it is given
    await expect(fake.bridge.invoke('plugin:fs|stat', { path: deep })).rejects.toBe(kArgsTooDeepText);
    expect(fake.calls).toEqual([]);
    expect(nestedDeeperThan({ a: [[1]] }, 3)).toBe(false);
    expect(nestedDeeperThan({ a: [[[1]]] }, 3)).toBe(true);
  });
});
