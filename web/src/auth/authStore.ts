// The sign-in state the start-up needs: whether the stored sign-in has been restored, whether a user
// is signed in, and the access token. The sign-in screen, token refresh, sign-out and the user
// record are added by the sign-in module; this restores the stored record only.
import { batch, createSignal } from 'solid-js';
import type { Bridge } from '../bridge';
import { isObject } from '../model/json';

export const kLogRestoreFailed = '[auth-store] Failed to restore auth token from secret store:';

export function createAuthStore(deps: { bridge: Bridge }) {
  const { bridge } = deps;
  const [initialized, setInitialized] = createSignal(false);
  const [isAuthenticated, setAuthenticated] = createSignal(false);
  const [accessToken, setAccessToken] = createSignal<string | null>(null);

  async function initAuth(): Promise<void> {
    try {
      if (!bridge.insideShell()) return;
      const record = await bridge.invoke('auth_restore_token');
      if (isObject(record) && typeof record.access_token === 'string' && record.access_token !== '') {
        batch(() => {
          setAccessToken(record.access_token as string);
          setAuthenticated(true);
        });
      }
    } catch (error) {
      console.warn(kLogRestoreFailed, error);
    } finally {
      setInitialized(true);
    }
  }

  return { initialized, isAuthenticated, getAccessToken: accessToken, initAuth };
}

export type AuthStore = ReturnType<typeof createAuthStore>;
