// The general section: version and update, the legal pages and the change log; and the contact
// section with the maker's two QR codes.
import { createResource, createSignal, For, onCleanup, Show } from 'solid-js';
import type { SettingsServices } from '../services';
import * as t from '../texts';

const openUrl = (services: SettingsServices, url: string) => void services.bridge.invoke('plugin:opener|open_url', { url }).catch(() => {});
const joinUrl = (base: string, path: string) => base.replace(/\/+$/, '') + path;

export function GeneralSection(props: { services: SettingsServices }) {
  const services = props.services;
  const updates = services.updates;
  const [busy, setBusy] = createSignal(false);

  async function onUpdateClick() {
    setBusy(true);
    try {
      if (updates.updateReady()) {
        await updates.installUpdateAndRestart();
        return;
      }
      const outcome = await updates.checkForUpdates({ respectThrottle: false, quiet: false, autoDownload: true });
      if (outcome.state === 'error') services.toasts.error(t.kUpdateCheckFailed);
      else if (outcome.state === 'latest') services.toasts.success(t.kUpToDate);
      else if (outcome.state === 'available' || outcome.state === 'downloading') services.toasts.show(t.kUpdateFound);
    } catch (failure) {
      console.error(t.kLogUpdateClickFailed, failure);
      services.toasts.error(t.kUpdateCheckFailed);
    } finally {
      setBusy(false);
    }
  }

  const links: [string, () => string][] = [
    [t.kPrivacyPolicy, () => joinUrl(services.sites.product, '/privacy')],
    [t.kTermsOfService, () => joinUrl(services.sites.product, '/terms')],
    [t.kChangeLog, () => joinUrl(services.sites.docs, '/help/changelog')],
  ];

  return (
    <div class="settings-card">
      <div class="settings-row">
        <div>
          <div class="settings-row-title">{t.kVersionInfo}</div>
          <div class="settings-row-description">V {updates.appVersion() || '...'}</div>
        </div>
        <button type="button" class="button small" disabled={updates.forcedUpdateRunning() || busy()} onClick={() => void onUpdateClick()}>
          {updates.updateReady() ? t.kUpdateAndRestart : t.kCheckUpdate}
        </button>
      </div>
      <For each={links}>
        {([title, url]) => (
          <div class="settings-row">
            <span class="settings-row-title">{title}</span>
            <button type="button" class="button small" aria-label={`${t.kView}${title}`} onClick={() => openUrl(services, url())}>
              {t.kView}
            </button>
          </div>
        )}
      </For>
    </div>
  );
}

const kQrPath = '/common/assets/images/';

function QrCard(props: { services: SettingsServices; title: string; image: string; caption: string }) {
  const [picture] = createResource(() => props.services.loadImage(joinUrl(props.services.sites.images, kQrPath + props.image)));
  onCleanup(() => {
    const url = picture();
    if (url) URL.revokeObjectURL(url);
  });
  return (
    <div class="qr-card">
      <h3>{props.title}</h3>
      <Show when={picture()} fallback={<div class="qr-image placeholder" />}>
        {(url) => <img class="qr-image" src={url()} width={170} height={170} alt={props.title} />}
      </Show>
      <p class="muted">{props.caption}</p>
    </div>
  );
}

export function ContactSection(props: { services: SettingsServices }) {
  return (
    <div class="qr-cards">
      <QrCard services={props.services} title={t.kCommunityTitle} image="dravnel_qrcode.png" caption={t.kCommunityCaption} />
      <QrCard services={props.services} title={t.kOfficialAccountTitle} image="dravnel_official_qrcode.png" caption={t.kOfficialAccountCaption} />
    </div>
  );
}
