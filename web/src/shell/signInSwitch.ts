// Signing in and out switches the window between its two layouts and starts or stops the agent
// link. While signed in, every page change sets the main title bar again.
import { createEffect, on, untrack, type Accessor } from 'solid-js';
import type { AuthStore } from '../auth/authStore';
import type { Bridge } from '../bridge';
import { kLogPostLoginRestartFailed, kLogPostLogoutStopFailed } from '../logTexts';
import type { AgentHost } from './agentHost';
import { applyLoginLayout, applyMainLayout, setChromeMode } from './windowLayout';

export interface SignInSwitchDeps {
  bridge: Bridge;
  auth: Pick<AuthStore, 'initialized' | 'isAuthenticated'>;
  host: Pick<AgentHost, 'restart' | 'stop'>;
  page: Accessor<unknown>;
  /** Leaves settings or pricing for the session page when the user signs out. */
  showSession: () => void;
}

export function followSignIn(deps: SignInSwitchDeps): void {
  const { bridge, auth, host } = deps;
  let wasSignedIn = false;
  createEffect(
    on([auth.initialized, auth.isAuthenticated], ([initialized, signedIn]) => {
      if (!initialized) return;
      if (signedIn) {
        void applyMainLayout(bridge).catch(() => {});
        if (!wasSignedIn) host.restart().catch((e) => console.error(kLogPostLoginRestartFailed, e));
      } else {
        deps.showSession();
        void applyLoginLayout(bridge).catch(() => {});
        if (wasSignedIn) host.stop().catch((e) => console.error(kLogPostLogoutStopFailed, e));
      }
      wasSignedIn = signedIn;
    }),
  );
  createEffect(
    on(
      deps.page,
      () => {
        if (untrack(auth.isAuthenticated) && bridge.insideShell()) void setChromeMode(bridge, 'main').catch(() => {});
      },
      { defer: true },
    ),
  );
}
