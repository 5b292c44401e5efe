// The application updater: drives the shell's self-update extension. Automatic checks are quiet
// and at most once a day; a release found is downloaded at once; a failed download is tried again
// every five minutes; installing ends with the process restarting.
import { createSignal } from 'solid-js';
import type { Bridge } from '../bridge';
import { isObject } from '../model/json';
import { redactedErrorText } from '../shell/redact';
import type { KeyValueStorage } from '../stores/workspace/storage';
import { kLogDownloadAfterCheckFailed, kLogRetryDownloadFailed } from './updateTexts';

export const kLastCheckKey = 'dravnel:last-app-update-check-at';
export const kCheckTimeoutMs = 8_000;
export const kCheckThrottleMs = 86_400_000;
export const kRetryDelayMs = 300_000;
/** The extension's download progress: {rid, event: "Started" | "Progress" | "Finished", data}. */
export const kDownloadEvent = 'updater://download';

export type UpdateStatus =
  | { kind: 'idle'; lastCheckedAt: number | null }
  | { kind: 'checking'; startedAt: number }
  | { kind: 'available'; lastCheckedAt: number; version: string; date: string | null; notes: string | null }
  | { kind: 'downloading'; lastCheckedAt: number; version: string; totalBytes: number | null; downloadedBytes: number; notes: string | null }
  | { kind: 'ready'; lastCheckedAt: number; version: string; notes: string | null }
  | { kind: 'error'; lastCheckedAt: number | null; message: string };

export type CheckResult =
  | { state: 'skipped' | 'downloading' | 'ready' | 'latest' | 'available' }
  | { state: 'error'; message: string };

export interface CheckOptions {
  respectThrottle?: boolean;
  quiet?: boolean;
  autoDownload?: boolean;
}

/** The release the extension offered. */
interface PendingUpdate {
  rid: number;
  version: string;
  date: string | null;
  notes: string | null;
}

export interface UpdaterDeps {
  bridge: Bridge;
  storage: KeyValueStorage;
  setError: (message: string | null) => void;
  now?: () => number;
}

const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

function readHandle(value: unknown): PendingUpdate | null {
  if (!isObject(value) || typeof value.rid !== 'number' || typeof value.version !== 'string') return null;
  return { rid: value.rid, version: value.version, date: textOrNull(value.date), notes: textOrNull(value.body) };
}

export function createUpdaterStore(deps: UpdaterDeps) {
  const { bridge, storage } = deps;
  const now = deps.now ?? Date.now;

  function readLastCheck(): number | null {
    let value: number;
    try {
      value = Number(storage.getItem(kLastCheckKey) ?? NaN);
    } catch {
      return null;
    }
    return Number.isFinite(value) && value > 0 ? value : null;
  }
  function storeLastCheck(at: number) {
    try {
      storage.setItem(kLastCheckKey, String(at));
    } catch {
      // the next check simply is not throttled
    }
  }

  const [updateStatus, setUpdateStatus] = createSignal<UpdateStatus>({ kind: 'idle', lastCheckedAt: readLastCheck() });
  const [appVersion, setAppVersion] = createSignal<string | null>(null);
  let pending: PendingUpdate | null = null;
  let checkInFlight: Promise<CheckResult> | null = null;
  let downloadInFlight: Promise<boolean> | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;

  function cancelRetry() {
    if (retryTimer !== null) clearTimeout(retryTimer);
    retryTimer = null;
  }

  const hasUpdate = () => ['available', 'downloading', 'ready'].includes(updateStatus().kind);

  async function runCheck(options: CheckOptions): Promise<CheckResult> {
    cancelRetry();
    const previous = updateStatus();
    setUpdateStatus({ kind: 'checking', startedAt: now() });
    try {
      const handle = readHandle(await bridge.invoke('plugin:updater|check', { timeout: kCheckTimeoutMs }));
      const at = now();
      storeLastCheck(at);
      pending = handle;
      if (!handle) {
        setUpdateStatus({ kind: 'idle', lastCheckedAt: at });
        return { state: 'latest' };
      }
      setUpdateStatus({ kind: 'available', lastCheckedAt: at, version: handle.version, date: handle.date, notes: handle.notes });
      if (options.autoDownload !== false) {
        downloadUpdate().catch((error) => console.warn(kLogDownloadAfterCheckFailed, error));
      }
      return { state: 'available' };
    } catch (failure) {
      const message = redactedErrorText(failure);
      if (options.quiet) {
        setUpdateStatus(previous);
      } else {
        pending = null;
        setUpdateStatus({ kind: 'error', lastCheckedAt: null, message });
      }
      return { state: 'error', message };
    }
  }

  function checkForUpdates(options: CheckOptions = {}): Promise<CheckResult> {
    if (!bridge.insideShell()) return Promise.resolve({ state: 'skipped' });
    if (checkInFlight) return checkInFlight;
    const status = updateStatus().kind;
    if (status === 'downloading' || status === 'ready') return Promise.resolve({ state: status });
    if (options.respectThrottle) {
      const last = readLastCheck();
      if (last !== null && now() - last < kCheckThrottleMs) return Promise.resolve({ state: 'skipped' });
    }
    checkInFlight = runCheck(options).finally(() => {
      checkInFlight = null;
    });
    return checkInFlight;
  }

  function armRetry() {
    if (retryTimer !== null) return;
    retryTimer = setTimeout(() => {
      retryTimer = null;
      void downloadUpdate().then((done) => {
        if (!done) console.warn(kLogRetryDownloadFailed);
      });
    }, kRetryDelayMs);
  }

  async function runDownload(update: PendingUpdate, scheduleRetry: boolean): Promise<boolean> {
    cancelRetry();
    deps.setError(null);
    const current = updateStatus();
    const lastCheckedAt = current.kind === 'available' ? current.lastCheckedAt : now();
    setUpdateStatus({ kind: 'downloading', lastCheckedAt, version: update.version, totalBytes: null, downloadedBytes: 0, notes: update.notes });
    const unlisten = bridge.listen(kDownloadEvent, (payload) => {
      if (!isObject(payload) || payload.rid !== update.rid) return;
      setUpdateStatus((status) => {
        if (status.kind !== 'downloading') return status;
        const data = isObject(payload.data) ? payload.data : {};
        if (payload.event === 'Started') {
          const length = data.contentLength;
          return { ...status, totalBytes: typeof length === 'number' && Number.isFinite(length) ? length : null };
        }
        if (payload.event === 'Progress' && typeof data.chunkLength === 'number') {
          return { ...status, downloadedBytes: status.downloadedBytes + data.chunkLength };
        }
        return status;
      });
    });
    try {
      await bridge.invoke('plugin:updater|download', { rid: update.rid });
      setUpdateStatus({ kind: 'ready', lastCheckedAt, version: update.version, notes: update.notes });
      return true;
    } catch (failure) {
      setUpdateStatus({ kind: 'error', lastCheckedAt, message: redactedErrorText(failure) });
      if (scheduleRetry) armRetry();
      return false;
    } finally {
      unlisten();
    }
  }

  function downloadUpdate(options: { scheduleRetryOnFailure?: boolean } = {}): Promise<boolean> {
    if (downloadInFlight) return downloadInFlight;
    if (!pending) return Promise.resolve(false);
    downloadInFlight = runDownload(pending, options.scheduleRetryOnFailure !== false).finally(() => {
      downloadInFlight = null;
    });
    return downloadInFlight;
  }

  async function prepareUpdate(): Promise<boolean> {
    if (!bridge.insideShell()) return false;
    if (updateStatus().kind === 'ready' || pending) return true;
    const result = await checkForUpdates({ quiet: true, autoDownload: false });
    if (result.state === 'error') return false;
    return pending !== null || updateStatus().kind === 'ready';
  }

  function discardPendingUpdate() {
    cancelRetry();
    // The extension keeps one release at a time; the next check replaces it.
    pending = null;
    setUpdateStatus({ kind: 'idle', lastCheckedAt: now() });
  }

  async function installUpdateAndRestart(): Promise<boolean> {
    if (!pending) return false;
    deps.setError(null);
    try {
      await bridge.invoke('plugin:updater|install', { rid: pending.rid });
      pending = null;
      await bridge.invoke('plugin:process|restart');
      return true;
    } catch (failure) {
      setUpdateStatus({ kind: 'error', lastCheckedAt: null, message: redactedErrorText(failure) });
      return false;
    }
  }

  async function readAppVersion() {
    try {
      const version = await bridge.invoke('plugin:app|version');
      if (typeof version === 'string' && version.trim() !== '') setAppVersion(version);
    } catch {
      // unknown: the version gate lets every send through
    }
  }

  return {
    appVersion,
    readAppVersion,
    hasUpdate,
    updateStatus,
    checkForUpdates,
    downloadUpdate,
    prepareUpdate,
    discardPendingUpdate,
    installUpdateAndRestart,
    /** Stops the retry timer (the interface goes away). */
    dispose: cancelRetry,
  };
}

export type UpdaterStore = ReturnType<typeof createUpdaterStore>;
