// The permission section: the rows of the running platform, granted or with a way to grant them.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from 'solid-js';
import type { PermissionSetting, PermissionStatus } from '../../bridge/commands';
import { isGranted, kPermissionRecheckMs, visiblePermissionRows } from '../permissions';
import type { SettingsServices } from '../services';
import * as t from '../texts';
import { ArrowIcon, CheckIcon } from './icons';

export function PermissionSection(props: { services: SettingsServices }) {
  const bridge = props.services.bridge;
  const [status, setStatus] = createSignal<PermissionStatus | null>(null);
  const timers = new Set<ReturnType<typeof setTimeout>>();
  onCleanup(() => timers.forEach(clearTimeout));

  const read = async () => {
    try {
      setStatus(await bridge.invoke('check_permissions'));
    } catch {
      // The rows keep what they showed.
    }
  };
  const readLater = () => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      void read();
    }, kPermissionRecheckMs);
    timers.add(timer);
  };
  onMount(() => void read());
  createEffect(on(props.services.windowFocused, (focused) => focused && void read(), { defer: true }));

  async function grant(key: PermissionSetting) {
    const open = () => bridge.invoke('open_permission_settings', { permission: key }).catch(() => {});
    try {
      if (key === 'notification') {
        const answered = await bridge.invoke('request_notification_permission').catch(() => false);
        await read();
        if (!answered && !isGranted(status(), 'notification')) await open();
      } else if (key === 'location') {
        if (!(await bridge.invoke('request_location_permission').catch(() => false))) await open();
      } else {
        await open();
      }
    } finally {
      readLater();
    }
  }

  return (
    <div class="settings-card">
      <For each={visiblePermissionRows(status()?.platform ?? '')}>
        {(row) => (
          <div class="settings-row">
            <div>
              <div class="settings-row-title">{row.title}</div>
              <div class="settings-row-description">{row.description}</div>
            </div>
            <Show
              when={isGranted(status(), row.key)}
              fallback={
                <button type="button" class="button small grant-button" aria-label={`${t.kGrant}${row.title}`} onClick={() => void grant(row.key)}>
                  {t.kGrant}
                  <ArrowIcon size={12} />
                </button>
              }
            >
              <span class="badge granted">
                <CheckIcon size={12} />
                {t.kGranted}
              </span>
            </Show>
          </div>
        )}
      </For>
    </div>
  );
}
