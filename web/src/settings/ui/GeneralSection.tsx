// The general section: the updater's version row, the legal pages and the change log; and the contact
// section with the maker's two QR codes.
import { createResource, For, onCleanup, Show } from 'solid-js';
import { VersionRow } from '../../updates/VersionRow';
import type { SettingsServices } from '../services';
import * as t from '../texts';

const openUrl = (services: SettingsServices, url: string) => void services.bridge.invoke('plugin:opener|open_url', { url }).catch(() => {});
const joinUrl = (base: string, path: string) => base.replace(/\/+$/, '') + path;

export function GeneralSection(props: { services: SettingsServices }) {
  const services = props.services;
  const links: [string, () => string][] = [
    [t.kPrivacyPolicy, () => joinUrl(services.sites.product, '/privacy')],
    [t.kTermsOfService, () => joinUrl(services.sites.product, '/terms')],
    [t.kChangeLog, () => joinUrl(services.sites.docs, '/help/changelog')],
  ];

  return (
    <div class="settings-card">
      <div class="settings-row">
        <VersionRow updater={services.updates} notify={{ info: services.toasts.show, error: services.toasts.error }} />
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
