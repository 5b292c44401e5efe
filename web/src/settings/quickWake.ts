// The quick-wake shortcut: a global combination that brings up the main window while the user is
// signed in. It is registered at start from the agent's configuration, suspended while the
// settings page captures a new one, and stored back there when it changes.
import type { Bridge } from '../bridge';
import { applyMainLayout } from '../shell/windowLayout';
import { kMacRefusedCombinations } from './shortcutKeys';
import { kLogLoadShortcutFailed, kLogMainGeometryFailed, kLogPersistShortcutFailed } from './texts';

export class ShortcutConflictError extends Error {
  constructor(combination: string) {
    super(`Shortcut is already registered: ${combination}`);
    this.name = 'ShortcutConflictError';
  }
}

/** The shell's global-shortcut extension as the routines use it. */
export interface ShortcutApi {
  isRegistered(combination: string): Promise<boolean>;
  register(combination: string, onKey: (state: string) => void): Promise<void>;
  unregister(combination: string): Promise<void>;
}

export const kShortcutPressedEvent = 'global-shortcut://pressed';

export function shellShortcuts(bridge: Bridge): ShortcutApi {
  const handlers = new Map<string, (state: string) => void>();
  let listening = false;
  return {
    isRegistered: (shortcut) => bridge.invoke('plugin:global-shortcut|is_registered', { shortcut }),
    async register(shortcut, onKey) {
      if (!listening) {
        listening = true;
        bridge.listen<{ shortcut?: unknown; state?: unknown }>(kShortcutPressedEvent, (payload) => {
          if (typeof payload?.shortcut === 'string') handlers.get(payload.shortcut)?.(String(payload.state));
        });
      }
      await bridge.invoke('plugin:global-shortcut|register', { shortcut });
      handlers.set(shortcut, onKey);
    },
    async unregister(shortcut) {
      handlers.delete(shortcut);
      await bridge.invoke('plugin:global-shortcut|unregister', { shortcut });
    },
  };
}

export interface QuickWakeDeps {
  bridge: Bridge;
  shortcuts: ShortcutApi;
  /** "macos", "linux", ... (the refused combinations are macOS's). */
  platform: string;
  /** Brings up the main window. */
  showMainWindow?: () => Promise<void>;
}

export function createQuickWake(deps: QuickWakeDeps) {
  const { bridge, shortcuts } = deps;
  const showMainWindow = deps.showMainWindow ?? (() => applyMainLayout(bridge));
  let current = '';
  let isSignedIn: () => boolean = () => false;

  function onKey(state: string) {
    if (state !== 'Pressed' || !isSignedIn()) return;
    showMainWindow().catch((failure) => console.error(kLogMainGeometryFailed, failure));
  }

  async function unregisterCurrent() {
    if (current !== '' && (await shortcuts.isRegistered(current))) await shortcuts.unregister(current);
  }

  async function persist(shortcut: string) {
    try {
      await bridge.invoke('set_quick_wake_shortcut', { shortcut });
    } catch (failure) {
      console.error(kLogPersistShortcutFailed, failure);
    }
  }

  return {
    current: () => current,
    /** Reads the stored combination and registers it; answers the routine that unregisters it. */
    async registerQuickWake(signedIn: () => boolean): Promise<() => void> {
      isSignedIn = signedIn;
      try {
        const stored = await bridge.invoke('get_quick_wake_shortcut');
        if (typeof stored === 'string' && stored !== '') current = stored;
      } catch (failure) {
        console.error(kLogLoadShortcutFailed, failure);
      }
      if (current !== '') {
        await unregisterCurrent();
        await shortcuts.register(current, onKey);
      }
      return () => {
        void unregisterCurrent().catch(() => {});
      };
    },
    async setQuickWake(combination: string): Promise<void> {
      if (deps.platform === 'macos' && kMacRefusedCombinations.has(combination)) throw new ShortcutConflictError(combination);
      if (combination !== current && (await shortcuts.isRegistered(combination))) throw new ShortcutConflictError(combination);
      await unregisterCurrent();
      await shortcuts.register(combination, onKey);
      current = combination;
      await persist(combination);
    },
    async clearQuickWake(): Promise<void> {
      await unregisterCurrent();
      current = '';
      await persist('');
    },
    async suspendQuickWake(): Promise<void> {
      await unregisterCurrent();
    },
    async resumeQuickWake(): Promise<void> {
      if (current !== '' && !(await shortcuts.isRegistered(current))) await shortcuts.register(current, onKey);
    },
  };
}

export type QuickWake = ReturnType<typeof createQuickWake>;
