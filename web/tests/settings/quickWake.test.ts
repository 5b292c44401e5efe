import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../src/bridge/fake';
import { createQuickWake, ShortcutConflictError, shellShortcuts, type ShortcutApi } from '../../src/settings/quickWake';
import { flush } from '../support/deferred';

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

/** A global-shortcut extension that remembers registrations; `taken` are held by another part of
 * this application, `failing` cannot be grabbed. */
function fakeShortcuts(options: { taken?: string[]; failing?: string[] } = {}) {
  const registered = new Map<string, (state: string) => void>();
  for (const combination of options.taken ?? []) registered.set(combination, () => {});
  const api: ShortcutApi = {
    isRegistered: async (c) => registered.has(c),
    register: async (c, onKey) => {
      if (options.failing?.includes(c)) throw new Error(`failed to register shortcut ${c}`);
      registered.set(c, onKey);
    },
    unregister: async (c) => void registered.delete(c),
  };
  return { api, registered, press: (c: string, state = 'Pressed') => registered.get(c)?.(state) };
}

function setup(stored: string, options: { platform?: string; taken?: string[]; failing?: string[] } = {}) {
  const fake = createFakeBridge().answer('get_quick_wake_shortcut', stored).answer('set_quick_wake_shortcut', null);
  const shortcuts = fakeShortcuts(options);
  const showMainWindow = vi.fn(async () => {});
  const quickWake = createQuickWake({ bridge: fake.bridge, shortcuts: shortcuts.api, platform: options.platform ?? 'linux', showMainWindow });
  return { fake, shortcuts, showMainWindow, quickWake };
}

describe('quick wake', () => {
  it('registers the stored combination at start and brings up the window only while signed in', async () => {
    const { shortcuts, showMainWindow, quickWake } = setup('Alt+A');
    let signedIn = false;
    await quickWake.registerQuickWake(() => signedIn);
    expect([...shortcuts.registered.keys()]).toEqual(['Alt+A']);
    shortcuts.press('Alt+A');
    expect(showMainWindow).not.toHaveBeenCalled();
    signedIn = true;
    shortcuts.press('Alt+A', 'Released');
    shortcuts.press('Alt+A');
    expect(showMainWindow).toHaveBeenCalledTimes(1);
  });

  it('an empty stored text registers nothing; the unregister routine releases the combination', async () => {
    const empty = setup('');
    await empty.quickWake.registerQuickWake(() => true);
    expect(empty.shortcuts.registered.size).toBe(0);

    const { shortcuts, quickWake } = setup('Alt+A');
    const unregister = await quickWake.registerQuickWake(() => true);
    unregister();
    await flush();
    expect(shortcuts.registered.size).toBe(0);
  });

  const conflicts: [string, { platform?: string; taken?: string[] }, string][] = [
    ['Command+Q on macOS', { platform: 'macos' }, 'Super+Q'],
    ['a combination this application holds already', { taken: ['Control+K'] }, 'Control+K'],
  ];
  for (const [name, options, combination] of conflicts) {
    it(`refuses ${name} and keeps the old one`, async () => {
      const { fake, shortcuts, quickWake } = setup('Alt+A', options);
      await quickWake.registerQuickWake(() => true);
      await expect(quickWake.setQuickWake(combination)).rejects.toThrow(new ShortcutConflictError(combination).message);
      expect(quickWake.current()).toBe('Alt+A');
      expect(shortcuts.registered.has('Alt+A')).toBe(true);
      expect(fake.callsOf('set_quick_wake_shortcut')).toEqual([]);
    });
  }

  it('Super+Q is an ordinary combination on Linux', async () => {
    const { fake, quickWake } = setup('Alt+A');
    await quickWake.registerQuickWake(() => true);
    await quickWake.setQuickWake('Super+Q');
    expect(fake.callsOf('set_quick_wake_shortcut')).toEqual([{ shortcut: 'Super+Q' }]);
  });

  it('a change moves the grab and stores the new combination; a storing failure is only logged', async () => {
    const { fake, shortcuts, quickWake } = setup('Alt+A');
    await quickWake.registerQuickWake(() => true);
    fake.fail('set_quick_wake_shortcut', 'disk full');
    await quickWake.setQuickWake('Control+Shift+\\');
    expect([...shortcuts.registered.keys()]).toEqual(['Control+Shift+\\']);
    expect(quickWake.current()).toBe('Control+Shift+\\');
    expect(console.error).toHaveBeenCalledWith('[shortcut] failed to persist shortcut:', expect.anything());
  });

  it('a failed grab keeps the old combination current, and resuming registers it again', async () => {
    const { shortcuts, quickWake } = setup('Alt+A', { failing: ['Super+L'] });
    await quickWake.registerQuickWake(() => true);
    await quickWake.suspendQuickWake();
    await expect(quickWake.setQuickWake('Super+L')).rejects.toThrow('failed to register shortcut Super+L');
    expect(shortcuts.registered.size).toBe(0);
    await quickWake.resumeQuickWake();
    expect([...shortcuts.registered.keys()]).toEqual(['Alt+A']);
  });

  it('clearing releases the grab and stores the empty text', async () => {
    const { fake, shortcuts, quickWake } = setup('Alt+A');
    await quickWake.registerQuickWake(() => true);
    await quickWake.clearQuickWake();
    expect(shortcuts.registered.size).toBe(0);
    expect(fake.callsOf('set_quick_wake_shortcut')).toEqual([{ shortcut: '' }]);
    await quickWake.resumeQuickWake();
    expect(shortcuts.registered.size).toBe(0);
  });
});

describe('the shell extension', () => {
  it('routes a press event to the handler of its combination', async () => {
    const fake = createFakeBridge().answer('plugin:global-shortcut|register', null).answer('plugin:global-shortcut|unregister', null);
    const api = shellShortcuts(fake.bridge);
    const seen: string[] = [];
    await api.register('Alt+A', (state) => seen.push(`A:${state}`));
    await api.register('Alt+B', (state) => seen.push(`B:${state}`));
    fake.emit('global-shortcut://pressed', { shortcut: 'Alt+B', state: 'Pressed' });
    await api.unregister('Alt+B');
    fake.emit('global-shortcut://pressed', { shortcut: 'Alt+B', state: 'Pressed' });
    fake.emit('global-shortcut://pressed', { shortcut: 'Alt+A', state: 'Pressed' });
    await flush();
    expect(seen).toEqual(['B:Pressed', 'A:Pressed']);
  });

  it('a refused registration leaves no handler behind', async () => {
    const fake = createFakeBridge().fail('plugin:global-shortcut|register', 'Global shortcuts need an X11 session');
    const api = shellShortcuts(fake.bridge);
    const onKey = vi.fn();
    await expect(api.register('Alt+A', onKey)).rejects.toThrow('X11');
    fake.emit('global-shortcut://pressed', { shortcut: 'Alt+A', state: 'Pressed' });
    await flush();
    expect(onKey).not.toHaveBeenCalled();
  });
});
