// The system section: start at login, the quick-wake shortcut and the workspace root.
import { createEffect, createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { CloseIcon } from '../../composer/icons';
import { ShortcutConflictError, type QuickWake } from '../quickWake';
import { combinationOf, keyCaps } from '../shortcutKeys';
import type { SettingsServices } from '../services';
import { setAutoStart, syncAutoStart } from '../systemSettings';
import * as t from '../texts';

export function Switch(props: { checked: boolean; label: string; disabled?: boolean; onChange: (next: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={() => props.onChange(!props.checked)}
    >
      <span class="switch-knob" />
    </button>
  );
}

export function ShortcutCapture(props: { quickWake: QuickWake; platform: string; toast: (text: string) => void }) {
  const [combination, setCombination] = createSignal(props.quickWake.current());
  const [capturing, setCapturing] = createSignal(false);

  async function enter() {
    setCapturing(true);
    await props.quickWake.suspendQuickWake().catch(() => {});
  }
  async function leave() {
    setCapturing(false);
    await props.quickWake.resumeQuickWake().catch(() => {});
  }
  // While capturing, every key press anywhere in the page is taken.
  const onKey = (e: KeyboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const next = combinationOf(e);
    if (next) void take(next);
  };
  createEffect(() => {
    if (!capturing()) return;
    window.addEventListener('keydown', onKey, true);
    onCleanup(() => window.removeEventListener('keydown', onKey, true));
  });
  onCleanup(() => {
    if (capturing()) void leave();
  });

  async function take(next: string) {
    if (next === combination()) return leave();
    try {
      await props.quickWake.setQuickWake(next);
      setCombination(props.quickWake.current());
      await leave();
    } catch (failure) {
      if (failure instanceof ShortcutConflictError) return props.toast(t.kShortcutTaken);
      console.error(t.kLogUpdateShortcutFailed, failure);
      props.toast(t.kShortcutFailed);
    }
  }

  async function clear() {
    try {
      await props.quickWake.clearQuickWake();
      setCombination('');
      setCapturing(false);
    } catch (failure) {
      console.error(t.kLogClearShortcutFailed, failure);
      props.toast(t.kClearShortcutFailed);
    }
  }

  return (
    <div class="shortcut-capture" classList={{ capturing: capturing() }}>
      <button
        type="button"
        class="shortcut-field"
        aria-pressed={capturing()}
        aria-label={t.kQuickWakeTitle}
        onClick={() => void (capturing() ? leave() : enter())}
      >
        <Show when={combination() !== ''} fallback={<span class="muted">{t.kEnterShortcut}</span>}>
          <For each={keyCaps(combination(), props.platform)}>{(cap, i) => <>{i() > 0 ? <span class="cap-plus">+</span> : null}<kbd>{cap}</kbd></>}</For>
        </Show>
      </button>
      <Show when={combination() !== ''}>
        <button type="button" class="icon-button small shortcut-clear" aria-label={t.kClearShortcut} onClick={() => void clear()}>
          <CloseIcon size={12} />
        </button>
      </Show>
    </div>
  );
}

export function SystemSection(props: { services: SettingsServices }) {
  const services = props.services;
  const bridge = services.bridge;
  const [autoStart, setAutoStartShown] = createSignal(false);
  const [switching, setSwitching] = createSignal(false);
  const [root, setRoot] = createSignal('');

  onMount(() => {
    void syncAutoStart(bridge).then((setting) => setting !== null && setAutoStartShown(setting));
    bridge.invoke('get_managed_directory_root').then(setRoot, (failure) => console.error(t.kLogWorkspaceRootFailed, failure));
  });

  async function toggle(enabled: boolean) {
    setSwitching(true);
    try {
      await setAutoStart(bridge, enabled);
      setAutoStartShown(enabled);
    } catch (failure) {
      console.error(t.logAutostartToggleFailed(enabled), failure);
      services.toasts.error(t.kAutoStartFailed);
    } finally {
      setSwitching(false);
    }
  }

  return (
    <div class="settings-card">
      <div class="settings-row">
        <div>
          <div class="settings-row-title">{t.kAutoStartTitle}</div>
          <div class="settings-row-description">{t.kAutoStartDescription}</div>
        </div>
        <Switch checked={autoStart()} label={t.kAutoStartTitle} disabled={switching()} onChange={(next) => void toggle(next)} />
      </div>
      <div class="settings-row">
        <div>
          <div class="settings-row-title">{t.kQuickWakeTitle}</div>
          <div class="settings-row-description">{t.kQuickWakeDescription}</div>
        </div>
        <ShortcutCapture quickWake={services.quickWake} platform={services.platform} toast={services.toasts.error} />
      </div>
      <div class="settings-row">
        <div>
          <div class="settings-row-title">{t.kWorkspaceRoot}</div>
          <div class="settings-row-description workspace-root">{root()}</div>
        </div>
      </div>
    </div>
  );
}
