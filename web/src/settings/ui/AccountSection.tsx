// The account section: avatar (choose, crop, upload), user name, masked phone number and sign-out.
import { createEffect, createSignal, on, Show } from 'solid-js';
import { ApiError, handleAuthError } from '../../client/serviceClient';
import { CloseIcon, EditIcon, PlusIcon } from '../../composer/icons';
import { Modal, SaveActions } from '../../sidebar/dialogs';
import { kClose } from '../../texts';
import {
  chooseAvatarFile,
  clampOffset,
  kCropViewport,
  kMaxZoomLevel,
  LocalAvatarError,
  readAvatarFile,
  renderAvatar,
  zoomedSize,
  type Offset,
} from '../avatar';
import { maskPhone } from '../../billing/format';
import type { SettingsServices } from '../services';
import * as t from '../texts';
import { AvatarView } from './AvatarView';
import { CameraIcon, MinusIcon } from './icons';

export const kUsernameMaxLength = 30;

/** The toast or inline text of a failed save, after a 401 spoke for itself. */
function saveFailure(services: SettingsServices, failure: unknown, network: string): { inline?: string; toast?: string } {
  if (handleAuthError(failure, services.toasts.show)) return {};
  if (failure instanceof LocalAvatarError) return { toast: failure.message };
  if (failure instanceof ApiError) return failure.status >= 500 ? { toast: t.kServerFailure } : { inline: failure.message };
  return { toast: network };
}

function Dialog(props: { title: string; onClose: () => void; closeDisabled?: boolean; class?: string; children: any }) {
  return (
    <Modal label={props.title} class={props.class}>
      <div class="modal-head">
        <h2>{props.title}</h2>
        <button type="button" class="icon-button" aria-label={kClose} disabled={props.closeDisabled} onClick={props.onClose}>
          <CloseIcon size={16} />
        </button>
      </div>
      {props.children}
    </Modal>
  );
}

export function CropDialog(props: { source: string; services: SettingsServices; onClose: () => void }) {
  const [image, setImage] = createSignal<HTMLImageElement | null>(null);
  const [level, setLevel] = createSignal(0);
  const [offset, setOffset] = createSignal<Offset>({ x: 0, y: 0 });
  const [saving, setSaving] = createSignal(false);
  let drag: { pointer: number; x: number; y: number; start: Offset } | null = null;

  createEffect(
    on(
      () => props.source,
      () => {
        setImage(null);
        setLevel(0);
        setOffset({ x: 0, y: 0 });
      },
    ),
  );

  const size = () => {
    const img = image();
    return img ? zoomedSize(img.naturalWidth, img.naturalHeight, level()) : { width: kCropViewport, height: kCropViewport };
  };
  const draggable = () => size().width > kCropViewport || size().height > kCropViewport;
  const clamp = (value: Offset, at = level()) => {
    const img = image();
    return img ? clampOffset(value, img.naturalWidth, img.naturalHeight, at) : { x: 0, y: 0 };
  };
  const zoom = (step: number) => {
    const next = Math.min(kMaxZoomLevel, Math.max(0, level() + step));
    setLevel(next);
    setOffset((current) => clamp(current, next));
  };

  async function save() {
    const img = image();
    if (!img) return;
    const token = props.services.auth.getAccessToken();
    if (!token) return props.services.toasts.error(t.kSignInFirst);
    setSaving(true);
    try {
      const picture = await renderAvatar(img, offset(), level());
      const answer = await props.services.service.uploadAvatarImage(picture, token);
      const url = typeof answer?.avatar_url === 'string' ? answer.avatar_url : '';
      if (url === '') throw new ApiError(t.kServerFailure, 502);
      await props.services.service.apiPatchJson('/users', { avatar_url: url }, token);
      props.services.toasts.success(t.kAvatarSaved);
      void props.services.auth.refreshUserInfo();
      props.onClose();
    } catch (failure) {
      const shown = saveFailure(props.services, failure, t.kAvatarSaveFailed);
      const text = shown.toast ?? shown.inline;
      if (text) props.services.toasts.error(text);
    } finally {
      setSaving(false);
    }
  }

  return (
    <Dialog title={t.kCropTitle} onClose={props.onClose} closeDisabled={saving()} class="crop-dialog">
      <div
        class="crop-viewport"
        classList={{ draggable: draggable() }}
        style={{ width: `${kCropViewport}px`, height: `${kCropViewport}px` }}
        onPointerDown={(e) => {
          if (!draggable()) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          drag = { pointer: e.pointerId, x: e.clientX, y: e.clientY, start: offset() };
        }}
        onPointerMove={(e) => {
          if (!drag || drag.pointer !== e.pointerId) return;
          setOffset(clamp({ x: drag.start.x + e.clientX - drag.x, y: drag.start.y + e.clientY - drag.y }));
        }}
        onPointerUp={() => (drag = null)}
        onPointerCancel={() => (drag = null)}
      >
        <img
          class="crop-image"
          src={props.source}
          alt=""
          draggable={false}
          style={{
            width: `${size().width}px`,
            height: `${size().height}px`,
            left: `${(kCropViewport - size().width) / 2 + offset().x}px`,
            top: `${(kCropViewport - size().height) / 2 + offset().y}px`,
          }}
          onLoad={(e) => setImage(e.currentTarget)}
          onError={() => props.services.toasts.error(t.kAvatarReadFailed)}
        />
      </div>
      <div class="crop-zoom">
        <button type="button" class="icon-button" aria-label={t.kZoomOut} disabled={level() === 0} onClick={() => zoom(-1)}>
          <MinusIcon size={16} />
        </button>
        <button type="button" class="icon-button" aria-label={t.kZoomIn} disabled={level() === kMaxZoomLevel} onClick={() => zoom(1)}>
          <PlusIcon size={16} />
        </button>
      </div>
      <SaveActions saving={saving()} saveDisabled={!image()} onCancel={props.onClose} onSave={() => void save()} />
    </Dialog>
  );
}

export function UsernameDialog(props: { services: SettingsServices; current: string; onClose: () => void }) {
  const [text, setText] = createSignal(props.current);
  const [error, setError] = createSignal<string | null>(null);
  const [saving, setSaving] = createSignal(false);

  async function save() {
    const name = text().trim();
    if (name === '') return setError(t.kUsernameEmpty);
    if (name === props.current) return props.onClose();
    const token = props.services.auth.getAccessToken();
    if (!token) return props.services.toasts.error(t.kSignInFirst);
    setSaving(true);
    try {
      await props.services.service.apiPatchJson('/users', { username: name }, token);
      props.services.toasts.success(t.kSaved);
      void props.services.auth.refreshUserInfo();
      props.onClose();
    } catch (failure) {
      const shown = saveFailure(props.services, failure, t.kUsernameNetworkFailed);
      if (shown.inline) setError(shown.inline);
      if (shown.toast) props.services.toasts.error(shown.toast);
    } finally {
      setSaving(false);
    }
  }

  return (
    <Dialog title={t.kEditUsername} onClose={props.onClose} closeDisabled={saving()} class="username-dialog">
      <input
        class="text-field"
        aria-label={t.kEditUsername}
        maxLength={kUsernameMaxLength}
        value={text()}
        onInput={(e) => {
          setText(e.currentTarget.value);
          setError(null);
        }}
        onKeyDown={(e) => e.key === 'Enter' && !e.isComposing && void save()}
      />
      <Show when={error()}>
        <p class="field-error" role="alert">{error()}</p>
      </Show>
      <SaveActions saving={saving()} onCancel={props.onClose} onSave={() => void save()} />
    </Dialog>
  );
}

export function SignOutDialog(props: { services: SettingsServices; name: string; onClose: () => void }) {
  const [running, setRunning] = createSignal(false);
  async function confirm() {
    setRunning(true);
    try {
      await props.services.auth.logout();
    } catch {
      props.services.toasts.error(t.kSignOutFailed);
    } finally {
      setRunning(false);
      props.onClose();
    }
  }
  return (
    <Dialog title={t.kSignOut} onClose={props.onClose} closeDisabled={running()} class="sign-out-dialog">
      <p class="modal-question">{props.name}</p>
      <p class="modal-note">
        {t.kSignOutKeepsHistory}
        <br />
        {t.kSignOutQuestion}
      </p>
      <div class="modal-actions">
        <button type="button" class="button primary" disabled={running()} onClick={() => void confirm()}>
          {t.kConfirm}
        </button>
      </div>
    </Dialog>
  );
}

export function AccountSection(props: { services: SettingsServices }) {
  const services = props.services;
  const user = () => services.auth.userInfo();
  const [dialog, setDialog] = createSignal<'name' | 'sign-out' | null>(null);
  const [cropSource, setCropSource] = createSignal<string | null>(null);

  async function changeAvatar() {
    try {
      const path = await chooseAvatarFile(services.bridge);
      if (!path) return;
      setCropSource(await readAvatarFile(services.bridge, path));
    } catch (failure) {
      services.toasts.error(failure instanceof Error && failure.message !== '' ? failure.message : t.kAvatarPickFailed);
    }
  }

  return (
    <>
      <div class="settings-card account-card">
        <div class="account-row">
          <button type="button" class="avatar-button" aria-label={t.kChangeAvatar} onClick={() => void changeAvatar()}>
            <AvatarView url={user()?.avatar_url} loadImage={services.loadImage} size={56} />
            <span class="camera-badge">
              <CameraIcon size={12} />
            </span>
          </button>
          <span class="account-name">{user()?.username ?? ''}</span>
          <button type="button" class="icon-button small" aria-label={t.kEditUsername} title={t.kEditUsername} onClick={() => setDialog('name')}>
            <EditIcon size={14} />
          </button>
          <button type="button" class="button sign-out-button" onClick={() => setDialog('sign-out')}>
            {t.kSignOut}
          </button>
        </div>
        <div class="settings-row">
          <span class="settings-row-title">{t.kPhoneLabel}</span>
          <span class="settings-row-value">{user()?.mobile_phone ? maskPhone(user()!.mobile_phone) : t.kPhoneUnbound}</span>
        </div>
      </div>
      <Show when={cropSource()}>{(source) => <CropDialog source={source()} services={services} onClose={() => setCropSource(null)} />}</Show>
      <Show when={dialog() === 'name'}>
        <UsernameDialog services={services} current={user()?.username ?? ''} onClose={() => setDialog(null)} />
      </Show>
      <Show when={dialog() === 'sign-out'}>
        <SignOutDialog services={services} name={user()?.username ?? ''} onClose={() => setDialog(null)} />
      </Show>
    </>
  );
}
