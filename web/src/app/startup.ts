// The start-up steps that run when the root mounts, in their order, and the clean-up that undoes
// them when it unmounts.
import { trackAppStart } from '../analytics/analytics';
import type { AuthStore } from '../auth/authStore';
import type { Bridge } from '../bridge';
import { kLogStartupMountFailed, kLogStartupShortcutFailed } from '../logTexts';
import type { QuickWake } from '../settings/quickWake';
import { logPageErrors } from '../shell/pageErrors';
import type { WindowState } from '../shell/windowState';
import type { Notifications } from '../stores/notifications';

export interface StartupDeps {
  bridge: Bridge;
  auth: Pick<AuthStore, 'initAuth' | 'isAuthenticated'>;
  quickWake: Pick<QuickWake, 'registerQuickWake'>;
  windowState: Pick<WindowState, 'syncFullscreen'>;
  notifications: Pick<Notifications, 'setNotificationClickHandler'>;
  /** Where a clicked notification's task goes. */
  openFromNotification: (sessionId: string) => void;
  /** Ends the work the stores run in the background. */
  stopBackgroundWork: () => void;
}

/** Answers the mount step: it runs the start-up and answers its clean-up. */
export function createStartup(deps: StartupDeps): () => () => void {
  const { bridge, notifications } = deps;
  return function mount() {
    const cleanups: (() => void)[] = [];
    let unmounted = false;
    trackAppStart();

    if (bridge.insideShell()) {
      deps.quickWake.registerQuickWake(deps.auth.isAuthenticated).then(
        (unregister) => (unmounted ? unregister() : cleanups.push(unregister)),
        (failure) => console.error(kLogStartupShortcutFailed, failure),
      );
    }
    cleanups.push(logPageErrors());
    deps.auth.initAuth().catch((failure) => console.error(kLogStartupMountFailed, failure));
    cleanups.push(deps.windowState.syncFullscreen());

    notifications.setNotificationClickHandler(deps.openFromNotification);
    cleanups.push(() => notifications.setNotificationClickHandler(null));
    cleanups.push(deps.stopBackgroundWork);
    return () => {
      unmounted = true;
      for (const cleanup of cleanups.splice(0)) cleanup();
    };
  };
}
