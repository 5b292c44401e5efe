import { render } from 'solid-js/web';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../../src/bridge/fake';
import { createServiceClient } from '../../src/client/serviceClient';
import { LocalAvatarError } from '../../src/settings/avatar';
import { createQuickWake } from '../../src/settings/quickWake';
import type { SettingsServices } from '../../src/settings/services';
import * as t from '../../src/settings/texts';
import { CropDialog } from '../../src/settings/ui/AccountSection';
import { createToasts } from '../../src/ui/toasts';
import { flush } from '../support/deferred';
import { fakeService, kBase, type Answer } from '../support/service';

// The canvas is not drawn here: the crop's picture is a fixed PNG, or the local failure of a
// canvas the picture tainted.
const render280 = vi.hoisted(() => vi.fn());
vi.mock('../../src/settings/avatar', async (original) => ({ ...(await original<object>()), renderAvatar: render280 }));

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  render280.mockResolvedValue(new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], { type: 'image/png' }));
});
let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

function open(routes: { upload?: Answer; patch?: Answer; token?: string | null }) {
  const service = fakeService({
    'POST /upload/image': () => routes.upload ?? { json: { avatar_url: 'https://img.test/a.png' } },
    'PATCH /users': () => routes.patch ?? { status: 204 },
  });
  const toasts = createToasts();
  const refreshUserInfo = vi.fn(async () => {});
  const onClose = vi.fn();
  const fake = createFakeBridge();
  const services = {
    bridge: fake.bridge,
    auth: { userInfo: () => null, getAccessToken: () => (routes.token === undefined ? 'at-1' : routes.token), refreshUserInfo, logout: async () => {} },
    service: createServiceClient({ transport: service.transport, baseUrl: kBase }),
    toasts,
    quickWake: createQuickWake({ bridge: fake.bridge, shortcuts: { isRegistered: async () => false, register: async () => {}, unregister: async () => {} }, platform: 'linux' }),
  } as unknown as SettingsServices;
  const host = document.createElement('div');
  document.body.append(host);
  dispose = render(() => <CropDialog source="data:image/png;base64,AA==" services={services} onClose={onClose} />, host);
  const save = [...document.querySelectorAll<HTMLButtonElement>('.crop-dialog button')].find((b) => b.textContent === t.kSave)!;
  return { service, toasts, refreshUserInfo, onClose, save };
}

describe('saving the cropped avatar', () => {
  it('waits for the picture before saving can start', () => {
    const { save } = open({});
    expect(save.disabled).toBe(true);
    document.querySelector('.crop-image')!.dispatchEvent(new Event('load'));
    expect(save.disabled).toBe(false);
  });

  const cases: [string, { upload?: Answer; patch?: Answer; token?: string | null; local?: boolean }, { toast: string; patched: unknown[]; closed: boolean }][] = [
    ['saved', {}, { toast: t.kAvatarSaved, patched: [{ avatar_url: 'https://img.test/a.png' }], closed: true }],
    ['not signed in', { token: null }, { toast: t.kSignInFirst, patched: [], closed: false }],
    ['a refused picture', { upload: { status: 413, json: { error: { message: '图片过大' } } } }, { toast: '图片过大', patched: [], closed: false }],
    ['a failing service', { patch: { status: 500, json: {} } }, { toast: t.kServerFailure, patched: [{ avatar_url: 'https://img.test/a.png' }], closed: false }],
    ['an upload answer without an address', { upload: { json: {} } }, { toast: t.kServerFailure, patched: [], closed: false }],
    ['a picture the canvas cannot encode', { local: true }, { toast: t.kAvatarReadFailed, patched: [], closed: false }],
  ];
  for (const [name, setup, expected] of cases) {
    it(name, async () => {
      if (setup.local) render280.mockRejectedValue(new LocalAvatarError(t.kAvatarReadFailed));
      const { service, toasts, refreshUserInfo, onClose, save } = open(setup);
      document.querySelector('.crop-image')!.dispatchEvent(new Event('load'));
      save.click();
      await flush(40);
      expect(toasts.items().map((x) => x.text)).toEqual([expected.toast]);
      expect(service.of('PATCH /users').map((r) => r.body)).toEqual(expected.patched);
      expect(onClose).toHaveBeenCalledTimes(expected.closed ? 1 : 0);
      expect(refreshUserInfo).toHaveBeenCalledTimes(expected.closed ? 1 : 0);
      expect(save.disabled).toBe(false);
    });
  }

  it('posts the picture as the form field "avatar"', async () => {
    const { service, save } = open({});
    document.querySelector('.crop-image')!.dispatchEvent(new Event('load'));
    save.click();
    await flush(40);
    const [upload] = service.of('POST /upload/image');
    expect(upload.authorization).toBe('Bearer at-1');
    expect((upload.form?.get('avatar') as File).name).toBe('avatar.png');
  });
});
