// The main window's state as the page mirrors it: whether it is in full screen, and so whether the
// title strip is compact.
import { createSignal } from 'solid-js';
import type { Bridge } from '../bridge';
import { kLogFullscreenSyncFailed } from '../logTexts';
import { kMainWindow } from './windowLayout';

function isMac(): boolean {
  return typeof navigator !== 'undefined' && /mac/i.test(navigator.platform || navigator.userAgent);
}

export function createWindowState(bridge: Bridge) {
  const [fullscreen, setFullscreen] = createSignal(false);

  /** Inside the shell: reads full screen now and after every resize of `target`; answers the clean-up. */
  function syncFullscreen(target: Window = window): () => void {
    if (!bridge.insideShell()) return () => {};
    const sync = () =>
      bridge
        .invoke('plugin:window|is_fullscreen', { label: kMainWindow })
        .then((value) => setFullscreen(value === true))
        .catch((failure) => console.warn(kLogFullscreenSyncFailed, failure));
    void sync();
    target.addEventListener('resize', sync);
    return () => target.removeEventListener('resize', sync);
  }

  return {
    fullscreen,
    /** No drag strip: in full screen, and on every desktop but macOS. */
    compactTitlebar: () => fullscreen() || !isMac(),
    syncFullscreen,
  };
}

export type WindowState = ReturnType<typeof createWindowState>;
