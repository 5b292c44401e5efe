import { createRoot } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import { createAppModel } from '../src/app/appModel';
import { createClientCaches } from '../src/client/caches';
import { createNotifications } from '../src/stores/notifications';
import { deferred } from './support/deferred';
import { fakeService, memoryUserCache, user } from './support/service';
import { memoryStorage } from './support/storage';

/** A back end that answers everything the start-up asks, with the stored sign-in held back. */
function backEnd() {
  const fake = createFakeBridge();
  for (const cmd of ['set_fullscreen', 'unmaximize', 'set_min_size', 'set_size', 'set_resizable', 'center', 'show', 'unminimize', 'set_focus', 'is_fullscreen', 'is_maximized'] as const) {
    fake.answer(`plugin:window|${cmd}`, false);
  }
  const signIn = deferred<unknown>();
  fake
    .on('auth_restore_token', () => signIn.promise)
    .answer('set_window_chrome_mode', null)
    .answer('dravnel_set_api_key', null)
    .answer('check_permissions', { notification: true })
    .answer('notification_navigation_ready', null)
    .answer('vestomar_stop', null)
    .answer('vestomar_prepare_expert_skills', [])
    .answer('vestomar_start', null)
    .answer('vestomar_list_sessions', [{ conversationId: 'S', path: '', preview: 'hello' }])
    .answer('vestomar_health', { healthy: true, version: 'v' })
    .answer('vestomar_list_approvals', [])
    .answer('session_title_list', { sessions: {} })
    .answer('assistant_reaction_list', { sessions: {} });
  const service = fakeService({ 'GET /users': () => ({ json: user() }) });
  return { fake, signIn, service };
}

describe('the application start-up', () => {
  beforeEach(() => {
    for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('opens a task clicked before sign-in once the user is signed in and connected', async () => {
    const { fake, signIn, service } = backEnd();
    const notifications = createNotifications({ bridge: fake.bridge, focus: { subscribe: () => () => {} } });
    await notifications.start();
    const model = createRoot(() =>
      createAppModel({
        bridge: fake.bridge,
        notifications,
        storage: memoryStorage().storage,
        caches: createClientCaches(),
        transport: service.transport,
        userCache: memoryUserCache().cache,
      }),
    );
    model.mount();

    fake.emit('notification-clicked', 'S');
    expect(model.pendingNotificationSessionId()).toBe('S');
    expect(model.scrollToPermissionTrigger()).toBe(0);

    signIn.resolve({ access_token: 'a', refresh_token: 'r', expires_at: Math.floor(Date.now() / 1000) + 3600 });
    await vi.waitFor(() => expect(model.selectedSessionId()).toBe('S'));
    await vi.waitFor(() => expect(model.scrollToPermissionTrigger()).toBe(1));
    expect(model.pendingNotificationSessionId()).toBe(null);
    expect(model.page()).toBe('session');

    const order = fake.calls.map((c) => c.cmd);
    expect(order.indexOf('vestomar_prepare_expert_skills')).toBeLessThan(order.indexOf('vestomar_start'));
    expect(order.indexOf('vestomar_start')).toBeLessThan(order.indexOf('vestomar_list_sessions'));
    expect(fake.callsOf('set_window_chrome_mode').at(-1)).toEqual({ mode: 'main' });
    expect(service.of('GET /users').map((r) => r.authorization)).toEqual(['Bearer a']);
    expect(fake.callsOf('dravnel_set_api_key')).toEqual([{ token: 'model-key' }]);
  });

  it('shows the sign-in layout when no sign-in is stored, and starts no agent', async () => {
    const { fake, signIn } = backEnd();
    const notifications = createNotifications({ bridge: fake.bridge, focus: { subscribe: () => () => {} } });
    const model = createRoot(() =>
      createAppModel({ bridge: fake.bridge, notifications, storage: memoryStorage().storage, caches: createClientCaches(), userCache: memoryUserCache().cache }),
    );
    model.mount();
    signIn.resolve(null);
    await vi.waitFor(() => expect(fake.callsOf('set_window_chrome_mode')).toHaveLength(2));
    expect(fake.callsOf('set_window_chrome_mode')).toEqual([{ mode: 'login' }, { mode: 'login' }]);
    expect(fake.callsOf('plugin:window|set_size')).toEqual([{ label: 'main', width: 640, height: 680 }]);
    expect(fake.callsOf('vestomar_start')).toEqual([]);
    expect([model.auth.initialized(), model.auth.isAuthenticated()]).toEqual([true, false]);
  });
});
