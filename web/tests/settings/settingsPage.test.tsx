import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserInfo } from '../../src/auth/authApi';
import { createFakeBridge, type FakeBridge } from '../../src/bridge/fake';
import { createServiceClient } from '../../src/client/serviceClient';
import { SettingsPage } from '../../src/pages/SettingsPage';
import { createQuickWake, type ShortcutApi } from '../../src/settings/quickWake';
import type { SettingsServices } from '../../src/settings/services';
import type { PaidFeatureStore } from '../../src/billing/paidFeature';
import * as t from '../../src/settings/texts';
import { createToasts } from '../../src/ui/toasts';
import { flush } from '../support/deferred';
import { fakeService, kBase, user } from '../support/service';

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  dispose = undefined;
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function backEnd(): FakeBridge {
  return createFakeBridge()
    .answer('get_auto_start', true)
    .answer('autostart_is_enabled', true)
    .answer('autostart_enable', null)
    .answer('autostart_disable', null)
    .answer('set_auto_start', null)
    .answer('get_managed_directory_root', '/home/u/.dravnel/sessions')
    .answer('get_quick_wake_shortcut', 'Alt+A')
    .answer('set_quick_wake_shortcut', null)
    .answer('check_permissions', { platform: 'linux', full_disk_access: true, screen_capture: true, accessibility: true, automation: true, notification: true, location: false })
    .answer('request_location_permission', false)
    .answer('open_permission_settings', null)
    .answer('plugin:opener|open_url', null);
}

/** The paid-feature store as the billing sections read it: no records yet, loads that never end. */
function paidStore(): PaidFeatureStore {
  const never = () => new Promise<never>(() => {});
  return {
    creditTransactions: () => null,
    creditTransactionsStatus: () => 'loading',
    loadCreditTransactions: vi.fn(never),
    benefitPackages: () => null,
    loadBenefitPackages: vi.fn(never),
    orders: () => null,
    ordersStatus: () => 'loading',
    loadOrders: vi.fn(never),
  } as unknown as PaidFeatureStore;
}

async function mount(options: { section?: string; bridge?: FakeBridge; record?: UserInfo; paid?: PaidFeatureStore; shortcuts?: ShortcutApi } = {}) {
  const fake = options.bridge ?? backEnd();
  const service = fakeService({ 'PATCH /users': () => ({ status: 204 }) });
  const [record, setRecord] = createSignal<UserInfo | null>(options.record ?? user({ username: '小明', mobile_phone: '13812345678' }));
  const toasts = createToasts();
  const registered = new Set<string>();
  const shortcuts: ShortcutApi = options.shortcuts ?? {
    isRegistered: async (c) => registered.has(c),
    register: async (c) => void registered.add(c),
    unregister: async (c) => void registered.delete(c),
  };
  const auth = {
    userInfo: record,
    getAccessToken: () => 'at-1',
    refreshUserInfo: vi.fn(async () => {}),
    logout: vi.fn(async () => {
      setRecord(null);
    }),
  };
  const track = vi.fn();
  const services: SettingsServices = {
    bridge: fake.bridge,
    auth,
    service: createServiceClient({ transport: service.transport, baseUrl: kBase }),
    toasts,
    quickWake: createQuickWake({ bridge: fake.bridge, shortcuts, platform: 'linux', showMainWindow: async () => {} }),
    platform: 'linux',
    loadImage: async () => null,
    track,
    paid: options.paid ?? paidStore(),
    updates: {
      appVersion: () => '0.11.1',
      updateStatus: () => ({ kind: 'idle', lastCheckedAt: null }),
      isUpdating: () => false,
      checkForUpdates: async () => ({ state: 'latest' }),
      installUpdateAndRestart: async () => true,
    } as unknown as SettingsServices['updates'],
    windowFocused: () => true,
    sites: { product: 'https://www.example.test', docs: 'https://docs.example.test', images: 'https://img.example.test' },
  };
  // As at start: the stored combination is registered before any page opens.
  await services.quickWake.registerQuickWake(() => true);
  const host = document.createElement('div');
  document.body.append(host);
  const onOpenPricing = vi.fn();
  dispose = render(() => <SettingsPage section={options.section ?? 'account'} onClose={() => {}} onOpenPricing={onOpenPricing} services={services} />, host);
  return { fake, service, toasts, auth, track, host, registered, services, onOpenPricing, setRecord };
}

const button = (name: string) => {
  const found = [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.getAttribute('aria-label') === name || b.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
};
const toastTexts = (toasts: ReturnType<typeof createToasts>) => toasts.items().map((x) => x.text);
const section = (id: string) => document.getElementById(`settings-${id}`)!;

describe('the account section', () => {
  it('shows the masked phone number, or "未绑定"', async () => {
    await mount();
    expect(section('account').textContent).toContain('138****5678');
    dispose!();
    document.body.innerHTML = '';
    await mount({ record: user({ mobile_phone: '' }) });
    expect(section('account').textContent).toContain(t.kPhoneUnbound);
  });

  const names: [string, string, { status: number; json?: unknown } | null, { inline?: string; toast?: string; patched?: boolean }][] = [
    ['blanks only', '   ', null, { inline: t.kUsernameEmpty }],
    ['unchanged', ' 小明 ', null, {}],
    ['a refusal of the service', '新名字', { status: 400, json: { error: { message: '用户名包含敏感词' } } }, { inline: '用户名包含敏感词', patched: true }],
    ['a service failure', '新名字', { status: 503, json: {} }, { toast: t.kServerFailure, patched: true }],
    ['saved', '新名字', { status: 204 }, { toast: t.kSaved, patched: true }],
  ];
  for (const [name, typed, answer, expected] of names) {
    it(`user name: ${name}`, async () => {
      const { service, toasts, auth } = await mount();
      if (answer) service.route('PATCH /users', () => answer);
      await flush();
      const refreshes = auth.refreshUserInfo.mock.calls.length;
      button(t.kEditUsername).click();
      const field = document.querySelector<HTMLInputElement>('.username-dialog input')!;
      expect(field.value).toBe('小明');
      expect(field.maxLength).toBe(30);
      field.value = typed;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      button(t.kSave).click();
      await flush(40);
      const error = document.querySelector('.username-dialog .field-error');
      expect(error?.textContent ?? null).toBe(expected.inline ?? null);
      expect(toastTexts(toasts)).toEqual(expected.toast ? [expected.toast] : []);
      expect(service.of('PATCH /users').map((r) => r.body)).toEqual(expected.patched ? [{ username: typed.trim() }] : []);
      const open = document.querySelector('.username-dialog') !== null;
      expect(open).toBe(expected.inline !== undefined || (expected.toast !== undefined && expected.toast !== t.kSaved));
      expect(auth.refreshUserInfo.mock.calls.length - refreshes).toBe(expected.toast === t.kSaved ? 1 : 0);
    });
  }

  it('refuses a 6 MB picture before the crop dialog opens', async () => {
    const fake = backEnd().answer('plugin:dialog|open', '/home/u/big.png').answer('plugin:fs|stat', { size: 6 * 1000 * 1000 });
    const { toasts } = await mount({ bridge: fake });
    button(t.kChangeAvatar).click();
    await flush();
    expect(toastTexts(toasts)).toEqual([t.kAvatarTooLarge]);
    expect(fake.callsOf('plugin:fs|read_file')).toEqual([]);
    expect(document.querySelector('.crop-dialog')).toBeNull();
    expect(fake.callsOf('plugin:dialog|open')[0]).toMatchObject({ title: '选择头像图片', multiple: false, filters: [{ name: 'Images' }] });
  });

  it('signs out after the confirmation; a failure is told and the dialog closes either way', async () => {
    const { auth, toasts } = await mount();
    button(t.kSignOut).click();
    expect(document.querySelector('.sign-out-dialog')?.textContent).toContain(t.kSignOutKeepsHistory);
    auth.logout.mockRejectedValueOnce(new Error('keychain'));
    button(t.kConfirm).click();
    await flush();
    expect(toastTexts(toasts)).toEqual([t.kSignOutFailed]);
    expect(document.querySelector('.sign-out-dialog')).toBeNull();
    button(t.kSignOut).click();
    button(t.kConfirm).click();
    await flush();
    expect(auth.logout).toHaveBeenCalledTimes(2);
  });
});

describe('the points and billing sections', () => {
  it('are the billing module\'s, loading the ledger, the rewards and the orders when the page opens', async () => {
    const paid = paidStore();
    await mount({ paid, section: 'points' });
    await flush();
    expect(paid.loadCreditTransactions).toHaveBeenCalledWith(1, { force: true });
    expect(paid.loadBenefitPackages).toHaveBeenCalled();
    expect(paid.loadOrders).toHaveBeenCalledWith(1, expect.anything());
    expect(section('points').textContent).toContain('积分用量');
    expect(document.querySelector('.page-settings')?.getAttribute('data-section')).toBe('points');
  });
});

describe('the system section', () => {
  it('re-enables a login item removed behind the setting’s back, and switching goes through both', async () => {
    const fake = backEnd().answer('autostart_is_enabled', false);
    await mount({ bridge: fake });
    await flush();
    expect(fake.callsOf('autostart_enable')).toHaveLength(1);
    const toggle = document.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    toggle.click();
    await flush();
    expect(fake.calls.map((c) => c.cmd).slice(-2)).toEqual(['autostart_disable', 'set_auto_start']);
    expect(fake.callsOf('set_auto_start')).toEqual([{ enabled: false }]);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    expect(section('system').textContent).toContain('/home/u/.dravnel/sessions');
  });

  it('a failed switch keeps the old state and says so', async () => {
    const fake = backEnd().fail('autostart_disable', 'read-only home');
    const { toasts } = await mount({ bridge: fake });
    await flush();
    const toggle = document.querySelector<HTMLButtonElement>('[role="switch"]')!;
    toggle.click();
    await flush();
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(toastTexts(toasts)).toEqual([t.kAutoStartFailed]);
    expect(console.error).toHaveBeenCalledWith('[SystemSection] Failed to disable autostart:', expect.anything());
    expect(fake.callsOf('set_auto_start')).toEqual([]);
  });

  it('captures a combination: modifiers alone and conflicts keep capturing; the same one leaves without storing', async () => {
    const taken = new Set(['Control+K']);
    const registered = new Set<string>();
    const shortcuts: ShortcutApi = {
      isRegistered: async (c) => registered.has(c) || taken.has(c),
      register: async (c) => void registered.add(c),
      unregister: async (c) => void registered.delete(c),
    };
    const fake = backEnd();
    const { toasts } = await mount({ bridge: fake, shortcuts });
    const field = document.querySelector<HTMLButtonElement>('.shortcut-field')!;
    expect([...field.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Alt', 'A']);
    const key = (code: string, key: string, mods: Partial<KeyboardEventInit>) =>
      window.dispatchEvent(new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true, ...mods }));
    field.click();
    await flush();
    expect(field.getAttribute('aria-pressed')).toBe('true');
    key('ShiftLeft', 'Shift', { shiftKey: true });
    key('KeyK', 'k', { ctrlKey: true });
    await flush();
    expect(toastTexts(toasts)).toEqual([t.kShortcutTaken]);
    expect(field.getAttribute('aria-pressed')).toBe('true');
    key('KeyJ', 'j', { ctrlKey: true, altKey: true });
    await flush();
    expect(field.getAttribute('aria-pressed')).toBe('false');
    expect([...field.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl', 'Alt', 'J']);
    const stored = fake.callsOf('set_quick_wake_shortcut').length;
    field.click();
    await flush();
    key('KeyJ', 'j', { ctrlKey: true, altKey: true });
    await flush();
    expect(field.getAttribute('aria-pressed')).toBe('false');
    expect(fake.callsOf('set_quick_wake_shortcut')).toHaveLength(stored);
    expect(registered.has('Control+Alt+J')).toBe(true);
  });
});

describe('the permission section', () => {
  it('shows the Linux rows; granting location asks, then opens the settings, and reads the rows again later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const fake = backEnd();
    await mount({ bridge: fake });
    await flush();
    const rows = [...section('permission').querySelectorAll('.settings-row')].map((r) => r.querySelector('.settings-row-title')?.textContent);
    expect(rows).toEqual(['通知', '位置服务']);
    expect(section('permission').querySelector('.badge.granted')?.textContent).toBe(t.kGranted);
    const reads = fake.callsOf('check_permissions').length;
    button('去授权位置服务').click();
    await flush();
    expect(fake.callsOf('open_permission_settings')).toEqual([{ permission: 'location' }]);
    vi.advanceTimersByTime(2000);
    await flush();
    expect(fake.callsOf('check_permissions')).toHaveLength(reads + 1);
  });
});

describe('the general section', () => {
  it('opens the legal pages and the change log on their sites', async () => {
    const fake = backEnd();
    await mount({ bridge: fake });
    for (const name of ['查看隐私政策', '查看服务条款', '查看更新日志']) button(name).click();
    await flush();
    expect(fake.callsOf('plugin:opener|open_url').map((a) => a.url)).toEqual([
      'https://www.example.test/privacy',
      'https://www.example.test/terms',
      'https://docs.example.test/help/changelog',
    ]);
    expect(section('general').textContent).toContain('V 0.11.1');
  });
});

describe('the user menu', () => {
  it('opens upward with the balance, reports the exposure and leads to pricing, contact and settings', async () => {
    const { UserMenu } = await import('../../src/sidebar/UserMenu');
    const { services, auth, track } = await mount();
    dispose!();
    document.body.innerHTML = '';
    const openSettings = vi.fn();
    const openPricing = vi.fn();
    const host = document.createElement('div');
    document.body.append(host);
    dispose = render(() => <UserMenu entry={{ services, openSettings, openPricing }} />, host);
    const trigger = button(t.kOpenUserMenu);
    expect(trigger.textContent).toContain('小明');
    const refreshes = auth.refreshUserInfo.mock.calls.length;
    trigger.click();
    expect(auth.refreshUserInfo.mock.calls.length - refreshes).toBe(1);
    expect(track).toHaveBeenLastCalledWith('profile_points_exposed', { source: 'user_menu', entry_source: 'profile_points', points_balance: 2000, membership_status: 'unknown' });
    expect(document.querySelector('.user-menu-balance')?.textContent).toBe(`${t.kPointsBalance}2,000`);
    const items: [string, () => void][] = [
      [t.kGetMorePoints, () => expect(openPricing).toHaveBeenCalledWith('profile_points')],
      ['联系我们', () => expect(openSettings).toHaveBeenLastCalledWith('contact')],
      [t.kSettings, () => expect(openSettings).toHaveBeenLastCalledWith('account')],
    ];
    for (const [label, check] of items) {
      if (!document.querySelector('.user-menu')) trigger.click();
      [...document.querySelectorAll<HTMLButtonElement>('.user-menu-item')].find((b) => b.textContent === label)!.click();
      check();
      expect(document.querySelector('.user-menu')).toBeNull();
    }
    expect(track).toHaveBeenCalledWith('profile_get_more_points_clicked', { entry_source: 'profile_points', points_balance: 2000 });
  });

  it('shows "—" while the balance is unknown', async () => {
    const { UserMenu } = await import('../../src/sidebar/UserMenu');
    const { services, setRecord } = await mount();
    setRecord(null);
    const host = document.createElement('div');
    document.body.append(host);
    const disposeMenu = render(() => <UserMenu entry={{ services, openSettings: () => {}, openPricing: () => {} }} />, host);
    host.querySelector<HTMLButtonElement>('.user-menu-trigger')!.click();
    expect(host.querySelector('.user-menu-balance b')?.textContent).toBe(t.kUnknownBalance);
    disposeMenu();
  });
});
