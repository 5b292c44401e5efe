// Application updates and the version gate, as the root creates them: the updater store, the
// gate, and their automatic work (the version read, a quiet daily check, the minimum-version
// refresh, both again whenever the window gains focus).
import { createSignal } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import type { Bridge } from '../bridge';
import { kWindowFocusEvent } from '../shell/windowEvents';
import type { KeyValueStorage } from '../stores/workspace/storage';
import { createForceUpdate } from './forceUpdate';
import { createUpdaterStore } from './updaterStore';
import { kLogFocusCheckFailed, kLogFocusCheckListenFailed, kLogFocusConfigListenFailed, kProductHomeUrl } from './updateTexts';

export interface AppUpdaterDeps {
  bridge: Bridge;
  storage: KeyValueStorage;
  setError: (message: string | null) => void;
  fetchClientConfig: () => Promise<{ minVersion: string | null }>;
  track: TrackEvent;
  now?: () => number;
}

function listenFocus(bridge: Bridge, onFocus: () => void, failureLog: string): () => void {
  try {
    return bridge.listen(kWindowFocusEvent, onFocus);
  } catch (error) {
    console.warn(failureLog, error);
    return () => {};
  }
}

export function createAppUpdater(deps: AppUpdaterDeps) {
  const { bridge } = deps;
  const updater = createUpdaterStore({ bridge, storage: deps.storage, setError: deps.setError, now: deps.now });
  const gate = createForceUpdate({
    updater,
    fetchClientConfig: deps.fetchClientConfig,
    openUrl: (url) => bridge.invoke('plugin:opener|open_url', { url }),
    homeUrl: kProductHomeUrl,
    track: deps.track,
  });
  // After a refused send from the home page the card takes the home page's place until a new task
  // is started.
  const [welcomeBlocked, setWelcomeBlocked] = createSignal(false);

  /** Starts the automatic work; answers the clean-up. */
  function start(): () => void {
    const cleanups: (() => void)[] = [];
    void gate.refreshMinimum();
    if (bridge.insideShell()) {
      const quietCheck = () =>
        updater.checkForUpdates({ respectThrottle: true, quiet: true }).catch((error) => console.warn(kLogFocusCheckFailed, error));
      void updater.readAppVersion().then(quietCheck);
      cleanups.push(listenFocus(bridge, () => void quietCheck(), kLogFocusCheckListenFailed));
      cleanups.push(listenFocus(bridge, () => void gate.refreshMinimum(), kLogFocusConfigListenFailed));
    }
    return () => {
      updater.dispose();
      cleanups.forEach((cleanup) => cleanup());
    };
  }

  return {
    ...updater,
    ...gate,
    welcomeBlocked,
    /** A send from the home page was refused: show the card there. */
    blockWelcome: () => setWelcomeBlocked(true),
    /** A new task was started: the home page shows its own content again. */
    clearWelcomeBlock: () => setWelcomeBlocked(false),
    start,
  };
}

export type AppUpdater = ReturnType<typeof createAppUpdater>;
