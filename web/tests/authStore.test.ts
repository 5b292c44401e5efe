import { createRoot } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAuthApi } from '../src/auth/authApi';
import { createAuthStore } from '../src/auth/authStore';
import type { CachedUser } from '../src/auth/userCache';
import { cacheEntryFor, readCacheEntry } from '../src/auth/userCache';
import { createFakeBridge } from '../src/bridge/fake';
import { createServiceClient } from '../src/client/serviceClient';
import { kApiKeyInitFailed, kInvalidSessionText } from '../src/texts';
import { deferred } from './support/deferred';
import { fakeService, kBase, memoryUserCache, user, type Route } from './support/service';

const kNow = 1_800_000_000; // seconds

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

interface Setup {
  record?: unknown;
  routes?: Record<string, Route>;
  cached?: CachedUser | null;
}

function setup({ record = null, routes = {}, cached = null }: Setup = {}) {
  const fake = createFakeBridge();
  fake
    .answer('auth_restore_token', record)
    .answer('auth_store_token', null)
    .answer('auth_clear_token', null)
    .answer('dravnel_set_api_key', null);
  const service = fakeService(routes);
  const client = createServiceClient({ transport: service.transport, baseUrl: kBase });
  const userCache = memoryUserCache(cached);
  const sleeps: number[] = [];
  let clock = kNow * 1000;
  const auth = createRoot(() =>
    createAuthStore({
      bridge: fake.bridge,
      api: createAuthApi(client),
      cache: userCache.cache,
      now: () => clock,
      sleep: async (ms) => void sleeps.push(ms),
    }),
  );
  client.setTokenRefresher(auth.refreshSession);
  client.setLogoutHandler(auth.logout);
  const setClockSeconds = (seconds: number) => {
    clock = seconds * 1000;
  };
  return { fake, service, auth, userCache, sleeps, setClockSeconds };
}

const stored = (overrides: Record<string, unknown> = {}) => ({ access_token: 'at-1', refresh_token: 'rt-1', expires_at: kNow + 3600, ...overrides });
const networkDown: Route = () => {
  throw new TypeError('network down');
};

describe('initAuth', () => {
  const keyReads = (keys: string[]): Route => {
    let n = 0;
    return () => ({ json: user({ api_key: keys[Math.min(n++, keys.length - 1)] }) });
  };
  const cases: {
    name: string;
    setup: Setup;
    signedIn: boolean;
    cleared: boolean;
    keyWrites: string[];
    sleeps?: number;
    userName?: string | null;
    /** The sign-in page says the service was unreachable and no key is on this computer. */
    noKeyNotice?: boolean;
  }[] = [
    { name: 'no record and no cache: signed out', setup: {}, signedIn: false, cleared: false, keyWrites: [], userName: null },
    {
      name: 'no record with a cache: signed out, the cached user shown',
      setup: { cached: cacheEntryFor(user({ username: '旧' })) },
      signedIn: false,
      cleared: false,
      keyWrites: [],
      userName: '旧',
    },
    { name: 'a record expiring this very second is cleared', setup: { record: stored({ expires_at: kNow }) }, signedIn: false, cleared: true, keyWrites: [''] },
    {
      name: 'a verified user with a key signs in and hands the trimmed key over',
      setup: { record: stored(), routes: { 'GET /users': () => ({ json: user({ api_key: '  key-1 ' }) }) } },
      signedIn: true,
      cleared: false,
      keyWrites: ['key-1'],
    },
    {
      name: 'a blank key, then a key on the third read: signed in after three waits',
      setup: { record: stored(), routes: { 'GET /users': keyReads(['', ' ', '', 'key-3']) } },
      signedIn: true,
      cleared: false,
      keyWrites: ['key-3'],
      sleeps: 3,
    },
    {
      name: 'a blank key on all six reads clears the session',
      setup: { record: stored(), routes: { 'GET /users': keyReads(['  ']) } },
      signedIn: false,
      cleared: true,
      keyWrites: [''],
      sleeps: 5,
    },
    {
      name: 'a 401 whose refresh finds the session ended clears it',
      setup: {
        record: stored(),
        routes: { 'GET /users': () => ({ status: 401, json: {} }), 'POST /auth/tokens/refresh': () => ({ status: 401, json: {} }) },
      },
      signedIn: false,
      cleared: true,
      // The refresher, the logout it triggers and the start-up each end the session.
      keyWrites: ['', '', ''],
    },
    {
      name: 'no network with a cached user who had a key: signed in offline, no key read from the cache',
      setup: { record: stored(), routes: { 'GET /users': networkDown }, cached: cacheEntryFor(user()) },
      signedIn: true,
      cleared: false,
      keyWrites: [],
    },
    {
      name: 'a failing service with a cached user who had a key: signed in offline',
      setup: { record: stored(), routes: { 'GET /users': () => ({ status: 503, text: 'down' }) }, cached: cacheEntryFor(user()) },
      signedIn: true,
      cleared: false,
      keyWrites: [],
    },
    {
      name: 'no network with a cached user without a key clears the session',
      setup: { record: stored(), routes: { 'GET /users': networkDown }, cached: cacheEntryFor(user({ api_key: ' ' })) },
      signedIn: false,
      cleared: true,
      keyWrites: [''],
      noKeyNotice: true,
    },
    {
      name: 'no network and no cache: signed out, the record kept for the next start',
      setup: { record: stored(), routes: { 'GET /users': networkDown } },
      signedIn: false,
      cleared: false,
      keyWrites: [],
      noKeyNotice: true,
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { auth, fake, sleeps } = setup(c.setup);
      await auth.initAuth();
      expect(auth.initialized()).toBe(true);
      expect(auth.isAuthenticated()).toBe(c.signedIn);
      expect(fake.callsOf('auth_clear_token').length > 0).toBe(c.cleared);
      expect(fake.callsOf('dravnel_set_api_key').map((a) => a.token)).toEqual(c.keyWrites);
      expect(sleeps).toEqual(Array(c.sleeps ?? 0).fill(1000));
      if (c.userName !== undefined) expect(auth.userInfo()?.username ?? null).toBe(c.userName);
      expect(auth.offlineWithoutKey()).toBe(c.noKeyNotice ?? false);
    });
  }

  it('signs in once the service answers after a keyless offline start, and drops the notice', async () => {
    let down = true;
    const { auth, fake } = setup({
      record: stored(),
      routes: {
        'GET /users': () => {
          if (down) throw new TypeError('network down');
          return { json: user({ api_key: 'key-2' }) };
        },
      },
      cached: cacheEntryFor(user({ api_key: '' })),
    });
    await auth.initAuth();
    expect([auth.isAuthenticated(), auth.offlineWithoutKey()]).toEqual([false, true]);
    down = false;
    await auth.login({ access_token: 'at-2', refresh_token: 'rt-2', expires_at: kNow + 3600 });
    expect([auth.isAuthenticated(), auth.offlineWithoutKey()]).toEqual([true, false]);
    expect(fake.callsOf('dravnel_set_api_key').map((a) => a.token)).toEqual(['', 'key-2']);
  });

  it('keeps the model key out of the user cache', async () => {
    const { auth, userCache } = setup({ record: stored(), routes: { 'GET /users': () => ({ json: user({ api_key: 'secret-key' }) }) } });
    await auth.initAuth();
    expect(JSON.stringify(userCache.writes)).not.toContain('secret-key');
    expect(userCache.current()).toMatchObject({ username: '测试用户', has_api_key: true });
    expect(readCacheEntry({ username: 'x', api_key: 'leaked' })).toEqual({ username: 'x', has_api_key: false });
    expect(readCacheEntry({ username: 3 })).toBeNull();
  });

  it('gives the start-up user read a limit of its own, so a silent service reaches the offline start', async () => {
    vi.useFakeTimers();
    try {
      const { auth } = setup({ record: stored(), routes: { 'GET /users': () => new Promise(() => {}) }, cached: cacheEntryFor(user()) });
      const done = auth.initAuth();
      await vi.advanceTimersByTimeAsync(10_000);
      await done;
      expect([auth.initialized(), auth.isAuthenticated(), auth.offline()]).toEqual([true, true, true]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('refreshSession', () => {
  async function signedIn(routes: Record<string, Route>) {
    const s = setup({ record: stored(), routes: { 'GET /users': () => ({ json: user() }), ...routes } });
    await s.auth.initAuth();
    return s;
  }

  it('discards an answer that arrives after a new sign-in ("stale") and keeps the new tokens', async () => {
    const answer = deferred<{ json: unknown }>();
    const { auth } = await signedIn({ 'POST /auth/tokens/refresh': () => answer.promise });
    const refresh = auth.refreshSession();
    await auth.login({ access_token: 'at-new', refresh_token: 'rt-new', expires_at: kNow + 7200 });
    answer.resolve({ json: { access_token: 'at-old', refresh_token: 'rt-old', expires_at: kNow + 1 } });
    expect(await refresh).toEqual({ status: 'stale' });
    expect([auth.getAccessToken(), auth.refreshToken(), auth.expiresAt()]).toEqual(['at-new', 'rt-new', kNow + 7200]);
  });

  const outcomes: { name: string; route: Route; status: string; signedIn: boolean }[] = [
    { name: '401 clears the session', route: () => ({ status: 401, json: {} }), status: 'expired', signedIn: false },
    { name: 'a 500 keeps the session', route: () => ({ status: 500, json: {} }), status: 'unavailable', signedIn: true },
  ];
  for (const c of outcomes) {
    it(c.name, async () => {
      const { auth } = await signedIn({ 'POST /auth/tokens/refresh': c.route });
      expect((await auth.refreshSession()).status).toBe(c.status);
      expect(auth.isAuthenticated()).toBe(c.signedIn);
    });
  }

  it('stores the rotated tokens keeping the stored confirmations and agent key, and shares one call', async () => {
    const { auth, fake, service } = await signedIn({
      'POST /auth/tokens/refresh': () => ({ json: { access_token: 'at-2', refresh_token: 'rt-2', expires_at: kNow + 9000 } }),
    });
    const [a, b] = await Promise.all([auth.refreshSession(), auth.refreshSession()]);
    expect(a).toEqual({ status: 'success', token: 'at-2' });
    expect(b).toBe(a);
    expect(service.of('POST /auth/tokens/refresh').map((r) => r.body)).toEqual([{ refresh_token: 'rt-1' }]);
    expect(fake.callsOf('auth_store_token')).toEqual([
      { accessToken: 'at-2', refreshToken: 'rt-2', expiresAt: kNow + 9000, creditUpgradeConfirmed: null, expertFeatureConfirmed: null, sdkAccessKey: null },
    ]);
  });

  it('skips the call once the session end has passed, and answers unavailable without a refresh token', async () => {
    const s = setup({ record: stored({ expires_at: kNow + 1 }), routes: { 'GET /users': () => ({ json: user() }) } });
    await s.auth.initAuth();
    s.setClockSeconds(kNow + 1);
    expect(await s.auth.refreshSession()).toEqual({ status: 'expired' });
    expect(s.service.of('POST /auth/tokens/refresh')).toEqual([]);
    expect(await setup().auth.refreshSession()).toEqual({ status: 'unavailable' });
  });
});

describe('login, logout and the confirmations', () => {
  it('stores all six values, verifies the user and hands over the key', async () => {
    const { auth, fake } = setup({ routes: { 'GET /users': () => ({ json: user({ api_key: ' k ' }) }) } });
    await auth.login({ access_token: 'a', refresh_token: 'r', expires_at: kNow + 10, sdk_access_key: 'sdk', credit_upgrade_confirmed: true });
    expect(fake.callsOf('auth_store_token')).toEqual([
      { accessToken: 'a', refreshToken: 'r', expiresAt: kNow + 10, creditUpgradeConfirmed: true, expertFeatureConfirmed: null, sdkAccessKey: 'sdk' },
    ]);
    expect(auth.isAuthenticated()).toBe(true);
    expect(fake.callsOf('dravnel_set_api_key')).toEqual([{ token: 'k' }]);
  });

  it('fails with the key text after six keyless reads and keeps nothing', async () => {
    const { auth, fake } = setup({ routes: { 'GET /users': () => ({ json: user({ api_key: '' }) }) } });
    await expect(auth.login({ access_token: 'a', refresh_token: 'r', expires_at: kNow + 10 })).rejects.toThrow(kApiKeyInitFailed);
    expect(auth.isAuthenticated()).toBe(false);
    expect(auth.getAccessToken()).toBeNull();
    expect(fake.callsOf('auth_clear_token')).toHaveLength(1);
  });

  it('signs out offline: local session cleared, key emptied, the failing DELETE swallowed', async () => {
    const { auth, fake, service } = setup({ record: stored(), routes: { 'GET /users': () => ({ json: user() }), 'DELETE /auth/tokens': networkDown } });
    await auth.initAuth();
    await auth.logout();
    await vi.waitFor(() => expect(service.of('DELETE /auth/tokens')).toHaveLength(1));
    expect(service.of('DELETE /auth/tokens')[0].authorization).toBe('Bearer at-1');
    expect(auth.isAuthenticated()).toBe(false);
    expect(fake.callsOf('dravnel_set_api_key').at(-1)).toEqual({ token: '' });
  });

  it('refuses the credit confirmation without a session, and records the expert one at once', async () => {
    const { auth, fake } = setup();
    await expect(auth.markCreditUpgradeConfirmed()).rejects.toThrow(kInvalidSessionText);
    await auth.markExpertFeatureConfirmed();
    expect(auth.expertFeatureConfirmed()).toBe(true);
    expect(fake.callsOf('auth_store_token')).toEqual([]);
  });
});

describe('outside the desktop application', () => {
  it('has no record to restore and calls no command', async () => {
    const { auth, fake } = setup({ record: stored() });
    fake.setInsideShell(false);
    await auth.initAuth();
    expect([auth.initialized(), auth.isAuthenticated()]).toEqual([true, false]);
    expect(fake.calls).toEqual([]);
  });
});

