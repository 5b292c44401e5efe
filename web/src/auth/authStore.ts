// The sign-in store: the session the whole interface shares (tokens, the user record, the two
// confirmations) and its operations: the start-up restore, sign-in, the token refresher of the
// service client, sign-out and the user record. The tokens live in the keychain through the back
// end; the model key goes to the agent's configuration and nowhere else.
import { batch, createSignal } from 'solid-js';
import type { Bridge } from '../bridge';
import { ApiError, singleFlight, type RefreshOutcome } from '../client/serviceClient';
import { isObject } from '../model/json';
import { kApiKeyInitFailed, kInvalidSessionText } from '../texts';
import type { AuthApi, TokenResponse, UserInfo } from './authApi';
import type { CachedUser, UserCache } from './userCache';

export const kLogRestoreFailed = '[auth-store] Failed to restore auth token from secret store:';
export const kLogClearFailed = '[auth-store] Failed to clear auth token from secret store:';
export const kLogLogoutCallFailed = '[auth-store] Logout API call failed (ignored):';
export const kLogRefreshUserFailed = '[auth-store] Failed to refresh userInfo:';
export const kLogCacheExpertConfirmationFailed = '[auth-store] Failed to cache expert feature confirmation:';
export const kLogWriteApiKeyFailed = '[auth-store] dravnelConfig.writeApiKey:failed';
export const kLogWriteUserCacheFailed = '[auth-store] Failed to write userInfo to IndexedDB:';
export const kLogInitializing = '[auth] initializing';
export const kLogNoSavedToken = '[auth] no saved token found';
export const kLogRestoredExpired = '[auth] refresh token expired, clearing session';
export const kLogRestoredVerifying = '[auth] restored token, verifying';
export const kLogInitAuthenticated = '[auth] init complete, authenticated';
export const kLogInitOffline = '[auth] service unreachable, signed in from the cached user';
export const kLogLoginStarted = '[auth] login started';
export const kLogLoginSucceeded = '[auth] login successful';
export const kLogLoginFailed = '[auth] login failed';
export const kLogLoggingOut = '[auth] logging out';
export const kLogRefreshSkippedExpired = '[auth] refresh token expired, skipping refresh';
export const kLogRefreshStale = '[auth] refresh token changed during refresh, discarding result';
export const kLogRefreshSucceeded = '[auth] token refreshed successfully';
export const kLogRefresh401 = '[auth] refresh token expired (401), clearing session';
export const kLogRefreshFailed = '[auth] token refresh failed';

/** How many more reads of the user record wait for an account's model key, and how far apart. */
export const kApiKeyRetries = 5;
export const kApiKeyRetryDelayMs = 1000;
/** The start-up's read of the user record gives up sooner than other calls, so a silent service
 * leads to the offline start instead of an endless start screen. */
export const kStartupUserReadTimeoutMs = 10_000;

export interface AuthStoreDeps {
  bridge: Bridge;
  api: AuthApi;
  cache: UserCache;
  /** Milliseconds since 1970. */
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

const hasKey = (user: { api_key?: unknown }) => typeof user.api_key === 'string' && user.api_key.trim() !== '';
const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createAuthStore(deps: AuthStoreDeps) {
  const { bridge, api, cache } = deps;
  const now = deps.now ?? Date.now;
  const sleep = deps.sleep ?? defaultSleep;
  const nowSeconds = () => Math.floor(now() / 1000);

  const [initialized, setInitialized] = createSignal(false);
  const [isAuthenticated, setAuthenticated] = createSignal(false);
  const [userInfo, setUserInfo] = createSignal<UserInfo | CachedUser | null>(null);
  const [accessToken, setAccessToken] = createSignal<string | null>(null);
  const [refreshToken, setRefreshToken] = createSignal<string | null>(null);
  const [expiresAt, setExpiresAt] = createSignal<number | null>(null);
  const [creditUpgradeConfirmed, setCreditUpgradeConfirmed] = createSignal<boolean | null>(null);
  const [expertFeatureConfirmed, setExpertFeatureConfirmed] = createSignal<boolean | null>(null);
  /** Signed in from the cached user because the service could not be reached at start. */
  const [offline, setOffline] = createSignal(false);
  /** The start could not reach the service and this computer holds no model key for the agent, so
   * the person was left signed out; the sign-in page says why. */
  const [offlineWithoutKey, setOfflineWithoutKey] = createSignal(false);

  const inShell = () => bridge.insideShell();

  async function writeApiKey(token: string): Promise<void> {
    if (!inShell()) return;
    try {
      await bridge.invoke('dravnel_set_api_key', { token });
    } catch (failure) {
      console.warn(kLogWriteApiKeyFailed, failure);
    }
  }

  async function writeCache(user: UserInfo): Promise<void> {
    try {
      await cache.write(user);
    } catch (failure) {
      console.warn(kLogWriteUserCacheFailed, failure);
    }
  }

  async function readCache(): Promise<CachedUser | null> {
    try {
      return await cache.read();
    } catch {
      return null;
    }
  }

  function takeTokens(tokens: { access_token: string; refresh_token: string; expires_at: number }) {
    setAccessToken(tokens.access_token);
    setRefreshToken(tokens.refresh_token);
    setExpiresAt(tokens.expires_at);
  }

  async function clearSession(): Promise<void> {
    if (inShell()) {
      try {
        await bridge.invoke('auth_clear_token');
      } catch (failure) {
        console.warn(kLogClearFailed, failure);
      }
    }
    await writeApiKey('');
    await cache.remove().catch(() => {});
    batch(() => {
      setAccessToken(null);
      setRefreshToken(null);
      setExpiresAt(null);
      setCreditUpgradeConfirmed(null);
      setExpertFeatureConfirmed(null);
      setUserInfo(null);
      setOffline(false);
      setAuthenticated(false);
    });
  }

  /** The account's user record with a model key: reads it again up to five times, a second apart. */
  async function ensureApiKey(user: UserInfo, token: string): Promise<UserInfo> {
    if (hasKey(user)) return user;
    for (let attempt = 0; attempt < kApiKeyRetries; attempt += 1) {
      await sleep(kApiKeyRetryDelayMs);
      try {
        const again = await api.getUser(token);
        if (isObject(again) && hasKey(again)) return again;
      } catch {
        // A failed read counts as an attempt.
      }
    }
    throw new Error(kApiKeyInitFailed);
  }

  /** Takes a verified user record as the session's. */
  async function becomeSignedIn(user: UserInfo): Promise<void> {
    batch(() => {
      setUserInfo(user);
      setOffline(false);
      setOfflineWithoutKey(false);
      setAuthenticated(true);
    });
    await writeCache(user);
    await writeApiKey(user.api_key.trim());
  }

  async function restoreRecord() {
    if (!inShell()) return null;
    try {
      const record = await bridge.invoke('auth_restore_token');
      return isObject(record) && typeof record.access_token === 'string' && typeof record.refresh_token === 'string'
        ? record
        : null;
    } catch (failure) {
      console.warn(kLogRestoreFailed, failure);
      return null;
    }
  }

  async function verifyRestored(token: string): Promise<void> {
    let user: UserInfo;
    try {
      user = await api.getUser(token, kStartupUserReadTimeoutMs);
    } catch (failure) {
      if (failure instanceof ApiError && failure.status === 401) {
        await clearSession();
        return;
      }
      // No network, a silent service or a service failure: the cached user keeps the session when the account had a
      // key, which the agent's configuration still holds from the last sign-in.
      const cached = await readCache();
      if (cached && cached.has_api_key) {
        console.info(kLogInitOffline);
        batch(() => {
          setUserInfo(cached);
          setOffline(true);
          setAuthenticated(true);
        });
      } else {
        // Without a key the agent cannot run: signed out, and told why. With no cached user the
        // stored record stays for the next start.
        if (cached) await clearSession();
        setOfflineWithoutKey(true);
      }
      return;
    }
    try {
      const verified = await ensureApiKey(user, accessToken() ?? token);
      await becomeSignedIn(verified);
      console.info(kLogInitAuthenticated);
    } catch {
      await clearSession();
    }
  }

  async function initAuth(): Promise<void> {
    console.info(kLogInitializing);
    try {
      const record = await restoreRecord();
      if (!record) {
        console.info(kLogNoSavedToken);
        const cached = await readCache();
        if (cached) setUserInfo(cached);
        return;
      }
      if (typeof record.expires_at !== 'number' || nowSeconds() >= record.expires_at) {
        console.info(kLogRestoredExpired);
        await clearSession();
        return;
      }
      batch(() => {
        takeTokens(record);
        setCreditUpgradeConfirmed(record.credit_upgrade_confirmed ?? null);
        setExpertFeatureConfirmed(record.expert_feature_confirmed ?? null);
      });
      console.info(kLogRestoredVerifying);
      await verifyRestored(record.access_token);
    } catch {
      setAuthenticated(false);
    } finally {
      setInitialized(true);
    }
  }

  async function login(response: TokenResponse): Promise<void> {
    console.info(kLogLoginStarted);
    if (inShell()) {
      await bridge.invoke('auth_store_token', {
        accessToken: response.access_token,
        refreshToken: response.refresh_token,
        expiresAt: response.expires_at,
        creditUpgradeConfirmed: response.credit_upgrade_confirmed ?? null,
        expertFeatureConfirmed: response.expert_feature_confirmed ?? null,
        sdkAccessKey: response.sdk_access_key ?? null,
      });
    }
    batch(() => {
      takeTokens(response);
      setCreditUpgradeConfirmed(response.credit_upgrade_confirmed ?? null);
      setExpertFeatureConfirmed(response.expert_feature_confirmed ?? null);
    });
    try {
      const user = await api.getUser(response.access_token);
      const verified = await ensureApiKey(user, response.access_token);
      await becomeSignedIn(verified);
      console.info(kLogLoginSucceeded);
    } catch (failure) {
      console.warn(kLogLoginFailed);
      await clearSession();
      throw failure;
    }
  }

  async function refreshOnce(): Promise<RefreshOutcome> {
    const sent = refreshToken();
    if (!sent) return { status: 'unavailable' };
    const end = expiresAt();
    if (end !== null && nowSeconds() >= end) {
      console.warn(kLogRefreshSkippedExpired);
      return { status: 'expired' };
    }
    try {
      const tokens = await api.refreshTokens(sent);
      if (refreshToken() !== sent) {
        console.info(kLogRefreshStale);
        return { status: 'stale' };
      }
      takeTokens(tokens);
      if (inShell()) {
        await bridge.invoke('auth_store_token', {
          accessToken: tokens.access_token,
          refreshToken: tokens.refresh_token,
          expiresAt: tokens.expires_at,
          creditUpgradeConfirmed: null,
          expertFeatureConfirmed: null,
          sdkAccessKey: null,
        });
      }
      console.info(kLogRefreshSucceeded);
      return { status: 'success', token: tokens.access_token };
    } catch (failure) {
      if (failure instanceof ApiError && failure.status === 401) {
        console.warn(kLogRefresh401);
        await clearSession();
        return { status: 'expired' };
      }
      console.warn(kLogRefreshFailed, failure);
      return { status: 'unavailable' };
    }
  }

  const refreshSession = singleFlight(refreshOnce);

  async function logout(): Promise<void> {
    console.info(kLogLoggingOut);
    const token = accessToken();
    await clearSession();
    if (token) void api.deleteTokens(token).catch((failure) => console.warn(kLogLogoutCallFailed, failure));
  }

  async function refreshUserInfo(): Promise<void> {
    const token = accessToken();
    if (!token) return;
    try {
      const user = await api.getUser(token);
      setUserInfo(user);
      await writeCache(user);
    } catch (failure) {
      console.warn(kLogRefreshUserFailed, failure);
    }
  }

  function sessionValues() {
    const access = accessToken();
    const refresh = refreshToken();
    const end = expiresAt();
    return access && refresh && end !== null ? { accessToken: access, refreshToken: refresh, expiresAt: end } : null;
  }

  async function markCreditUpgradeConfirmed(): Promise<void> {
    const values = sessionValues();
    if (!values) throw new Error(kInvalidSessionText);
    if (inShell()) {
      await bridge.invoke('auth_store_token', { ...values, creditUpgradeConfirmed: true, expertFeatureConfirmed: null, sdkAccessKey: null });
    }
    setCreditUpgradeConfirmed(true);
  }

  async function markExpertFeatureConfirmed(): Promise<void> {
    setExpertFeatureConfirmed(true);
    const values = sessionValues();
    if (!values || !inShell()) return;
    try {
      await bridge.invoke('auth_store_token', { ...values, creditUpgradeConfirmed: null, expertFeatureConfirmed: true, sdkAccessKey: null });
    } catch (failure) {
      console.warn(kLogCacheExpertConfirmationFailed, failure);
    }
  }

  return {
    initialized,
    isAuthenticated,
    userInfo,
    offline,
    offlineWithoutKey,
    getAccessToken: accessToken,
    refreshToken,
    expiresAt,
    creditUpgradeConfirmed,
    expertFeatureConfirmed,
    initAuth,
    login,
    logout,
    clearSession,
    refreshSession,
    ensureApiKey,
    refreshUserInfo,
    markCreditUpgradeConfirmed,
    markExpertFeatureConfirmed,
    writeApiKey,
  };
}

export type AuthStore = ReturnType<typeof createAuthStore>;
