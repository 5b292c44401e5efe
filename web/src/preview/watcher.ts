// Keeps open previews in step with their files: one file watch per path shared by every
// conversation that shows it; a change (after the watch's settling delay and a short debounce)
// compares the file's fingerprint with the baseline and, when it differs, asks every owner's
// preview to reload. The fingerprint comes from the file's status, so a change never reads the file.
import { createSignal } from 'solid-js';
import type { Bridge, Unlisten } from '../bridge';
import { statFingerprint } from './fingerprint';

/** How long a file must stay quiet after a change event before it is checked. */
export const kWatchDelayMs = 2000;
export const kCheckDebounceMs = 250;

export type PreviewResult = boolean | 'too-large';

export interface RefreshState {
  version: number;
  loading: boolean;
  failed: boolean;
  awaitingHint: boolean;
  unreachable: boolean;
}

interface WatchEntry {
  owners: Set<string>;
  states: Map<string, RefreshState>;
  stop: (() => void) | null;
  stopped: boolean;
  baseline: string | null;
  baselineReady: boolean;
  pendingCheck: boolean;
  checkInFlight: boolean;
  delayTimer: ReturnType<typeof setTimeout> | null;
  checkTimer: ReturnType<typeof setTimeout> | null;
}

const freshState = (): RefreshState => ({ version: 0, loading: false, failed: false, awaitingHint: false, unreachable: false });

export function createPreviewWatcher(deps: { bridge: Bridge }) {
  const { bridge } = deps;
  const entries = new Map<string, WatchEntry>();
  // States of owners whose path is not watched (outside the shell, or before a watch) still
  // answer refresh requests.
  const loose = new Map<string, RefreshState>();
  const [revision, setRevision] = createSignal(0);
  const changed = () => setRevision((n) => n + 1);

  const key = (owner: string, path: string) => `${owner}\u0000${path}`;

  function stateOf(owner: string, path: string): RefreshState | undefined {
    return entries.get(path)?.states.get(owner) ?? loose.get(key(owner, path));
  }

  function ensureState(owner: string, path: string): RefreshState {
    const entry = entries.get(path);
    if (entry) {
      let state = entry.states.get(owner);
      if (!state) entry.states.set(owner, (state = freshState()));
      return state;
    }
    let state = loose.get(key(owner, path));
    if (!state) loose.set(key(owner, path), (state = freshState()));
    return state;
  }

  async function fingerprint(path: string): Promise<string> {
    const stat = await bridge.invoke('plugin:fs|stat', { path });
    return statFingerprint(path, stat);
  }

  function markUnreachable(entry: WatchEntry) {
    for (const state of entry.states.values()) {
      if (!state.unreachable) state.version += 1;
      Object.assign(state, { unreachable: true, failed: false, loading: false, awaitingHint: false });
    }
  }

  async function startBaseline(path: string, entry: WatchEntry) {
    try {
      entry.baseline = await fingerprint(path);
    } catch {
      entry.baseline = null;
      if (entries.get(path) === entry) {
        for (const state of entry.states.values()) state.unreachable = true;
        changed();
      }
    }
    entry.baselineReady = true;
    if (entry.pendingCheck && entries.get(path) === entry) {
      entry.pendingCheck = false;
      void runCheck(path, entry);
    }
  }

  async function runCheck(path: string, entry: WatchEntry) {
    if (!entry.baselineReady || entry.checkInFlight) {
      entry.pendingCheck = true;
      return;
    }
    entry.checkInFlight = true;
    try {
      let print: string;
      try {
        print = await fingerprint(path);
      } catch {
        // The baseline is forgotten but stays "ready", so the file's return reloads the preview.
        entry.baseline = null;
        markUnreachable(entry);
        return;
      }
      if (print === entry.baseline) return;
      entry.baseline = print;
      for (const state of entry.states.values()) {
        Object.assign(state, { unreachable: false, loading: true, version: state.version + 1 });
      }
    } finally {
      entry.checkInFlight = false;
      if (entries.get(path) === entry) changed();
      if (entry.pendingCheck && entries.get(path) === entry) {
        entry.pendingCheck = false;
        scheduleCheck(path, entry);
      }
    }
  }

  function scheduleCheck(path: string, entry: WatchEntry) {
    if (entry.checkTimer) clearTimeout(entry.checkTimer);
    entry.checkTimer = setTimeout(() => {
      entry.checkTimer = null;
      void runCheck(path, entry);
    }, kCheckDebounceMs);
  }

  function onFileEvent(path: string, entry: WatchEntry) {
    if (entry.delayTimer) clearTimeout(entry.delayTimer);
    entry.delayTimer = setTimeout(() => {
      entry.delayTimer = null;
      scheduleCheck(path, entry);
    }, kWatchDelayMs);
  }

  async function startWatch(path: string, entry: WatchEntry) {
    let unlisten: Unlisten | null = null;
    try {
      const id = await bridge.invoke('plugin:fs|watch', { path });
      const stop = () => {
        unlisten?.();
        void bridge.invoke('plugin:fs|unwatch', { rid: id }).catch(() => {});
      };
      if (entry.stopped) {
        stop();
        return;
      }
      unlisten = bridge.listen(`fs://watch/${id}`, () => onFileEvent(path, entry));
      entry.stop = stop;
    } catch {
      // Without a watch the preview still reloads when its tab is activated.
    }
  }

  function watchPreview(owner: string, rawPath: string) {
    const path = rawPath.trim();
    if (!owner || !path) return;
    const existing = entries.get(path);
    if (existing) {
      existing.owners.add(owner);
      ensureState(owner, path);
      return;
    }
    const entry: WatchEntry = {
      owners: new Set([owner]),
      states: new Map(),
      stop: null,
      stopped: false,
      baseline: null,
      baselineReady: false,
      pendingCheck: false,
      checkInFlight: false,
      delayTimer: null,
      checkTimer: null,
    };
    const previous = loose.get(key(owner, path));
    loose.delete(key(owner, path));
    entry.states.set(owner, previous ?? freshState());
    entries.set(path, entry);
    if (!bridge.insideShell()) return;
    void startWatch(path, entry);
    void startBaseline(path, entry);
  }

  function unwatchPreview(owner: string, rawPath: string) {
    const path = rawPath.trim();
    loose.delete(key(owner, path));
    const entry = entries.get(path);
    if (!entry) return;
    entry.owners.delete(owner);
    entry.states.delete(owner);
    if (entry.owners.size > 0) return;
    entries.delete(path);
    entry.stopped = true;
    if (entry.delayTimer) clearTimeout(entry.delayTimer);
    if (entry.checkTimer) clearTimeout(entry.checkTimer);
    entry.stop?.();
    changed();
  }

  /** A snapshot of the state, read reactively. */
  function previewRefreshState(owner: string, rawPath: string): RefreshState {
    revision();
    const state = stateOf(owner, rawPath.trim());
    return state ? { ...state } : freshState();
  }

  function requestRefresh(owner: string, rawPath: string) {
    const state = ensureState(owner, rawPath.trim());
    state.loading = true;
    state.version += 1;
    changed();
  }

  function reportPreviewResult(owner: string, rawPath: string, result: PreviewResult) {
    const state = stateOf(owner, rawPath.trim());
    if (!state) return;
    if (result === 'too-large') {
      Object.assign(state, { loading: false, failed: false, awaitingHint: false, unreachable: false });
    } else if (result) {
      if (state.loading || state.failed) Object.assign(state, { loading: false, failed: false, awaitingHint: true });
    } else if (state.loading) {
      Object.assign(state, { failed: true, loading: false, awaitingHint: false });
    }
    changed();
  }

  /** True once after an automatic reload has been shown. */
  function takeUpdatedHint(owner: string, rawPath: string): boolean {
    const state = stateOf(owner, rawPath.trim());
    if (!state?.awaitingHint) return false;
    state.awaitingHint = false;
    return true;
  }

  return {
    watchPreview,
    unwatchPreview,
    previewRefreshState,
    requestRefresh,
    reportPreviewResult,
    takeUpdatedHint,
    /** Paths watched now (for tests and diagnostics). */
    watchedPaths: () => [...entries.keys()],
  };
}

export type PreviewWatcher = ReturnType<typeof createPreviewWatcher>;
