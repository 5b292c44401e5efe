// The version gate: the service names a minimum client version, and an older application may not
// start conversations until it has updated. Once sending was refused the gate stays closed for the
// rest of the run, and offers the forced update (up to three prepare-and-download attempts, then
// install and restart; the product's web site when that fails).
import { createSignal } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import { compareVersions } from './version';
import { kLogClientConfigFailed } from './updateTexts';
import type { UpdaterStore } from './updaterStore';

export const kMaxUpdateAttempts = 3;

export type ForceUpdateRunState = 'idle' | 'running' | 'installing' | 'failed';
export type ForceUpdatePhase = 'prompt' | 'ready' | 'connecting' | 'downloading' | 'installing' | 'failed';

export interface ForceUpdateDeps {
  updater: Pick<UpdaterStore, 'appVersion' | 'updateStatus' | 'prepareUpdate' | 'downloadUpdate' | 'discardPendingUpdate' | 'installUpdateAndRestart'>;
  fetchClientConfig: () => Promise<{ minVersion: string | null }>;
  openUrl: (url: string) => Promise<unknown>;
  homeUrl: string;
  track: TrackEvent;
}

export function createForceUpdate(deps: ForceUpdateDeps) {
  const { updater, track } = deps;
  const [minVersion, setMinVersion] = createSignal<string | null>(null);
  const [hasBlock, setBlocked] = createSignal(false);
  const [runState, setRunState] = createSignal<ForceUpdateRunState>('idle');
  // The updater's last failure during the forced update, kept for the card once it failed.
  const [failureText, setFailureText] = createSignal<string | null>(null);
  const noteFailure = () => {
    const status = updater.updateStatus();
    if (status.kind === 'error') setFailureText(status.message);
  };

  const appVersion = () => updater.appVersion() ?? '';

  async function refreshMinimum(): Promise<void> {
    if (hasBlock()) return;
    try {
      const { minVersion: minimum } = await deps.fetchClientConfig();
      setMinVersion(minimum);
    } catch (error) {
      console.warn(kLogClientConfigFailed, error);
    }
  }

  function ensureAllowedToSend(): boolean {
    const app = updater.appVersion();
    const minimum = minVersion();
    if (!app || !minimum) return true;
    const order = compareVersions(app, minimum);
    if (order === null || order >= 0) return true;
    setBlocked(true);
    track('force_update_blocked', { app_version: app, min_version: minimum });
    return false;
  }

  function phase(): ForceUpdatePhase {
    const run = runState();
    if (run === 'installing' || run === 'failed') return run;
    const status = updater.updateStatus().kind;
    if (run === 'running') return status === 'downloading' ? 'downloading' : 'connecting';
    return status === 'ready' ? 'ready' : 'prompt';
  }

  function downloadPercent(): number | null {
    const status = updater.updateStatus();
    if (status.kind !== 'downloading' || status.totalBytes === null || status.totalBytes <= 0) return null;
    return Math.min(100, Math.max(0, Math.floor((status.downloadedBytes / status.totalBytes) * 100)));
  }

  function install(): Promise<boolean> {
    track('force_update_install_started', { app_version: appVersion() });
    setRunState('installing');
    return updater.installUpdateAndRestart();
  }

  function fail() {
    noteFailure();
    setRunState('failed');
    track('force_update_failed', { app_version: appVersion() });
  }

  async function startUpdate(): Promise<void> {
    if (runState() === 'running' || runState() === 'installing') return;
    if (phase() === 'ready') {
      if (!(await install())) fail();
      return;
    }
    track('force_update_started', { app_version: appVersion() });
    setRunState('running');
    for (let attempt = 0; attempt < kMaxUpdateAttempts; attempt += 1) {
      if (await updater.prepareUpdate()) {
        const downloaded = updater.updateStatus().kind === 'ready' || (await updater.downloadUpdate({ scheduleRetryOnFailure: false }));
        if (downloaded) {
          if (!(await install())) fail();
          return;
        }
      }
      noteFailure();
      updater.discardPendingUpdate();
    }
    fail();
  }

  async function openFallbackDownloadPage(): Promise<void> {
    track('force_update_fallback_clicked', { app_version: appVersion() });
    await deps.openUrl(deps.homeUrl);
  }

  return {
    minVersion,
    hasBlock,
    isUpdating: () => runState() !== 'idle',
    runState,
    failureText,
    phase,
    downloadPercent,
    ensureAllowedToSend,
    refreshMinimum,
    startUpdate,
    openFallbackDownloadPage,
  };
}

export type ForceUpdate = ReturnType<typeof createForceUpdate>;
