// Whether each workspace folder is still there: checked through the back end, fresh for 30 s,
// one check per folder at a time, and a failed check keeps what was known.
import { createSignal } from 'solid-js';
import type { WorkspaceDirectoryStatus } from '../bridge/commands';
import * as logs from '../logTexts';
import { comparisonKey, normalizePath } from '../stores/workspace/paths';
import * as t from '../texts';

export type DirectoryStatus = WorkspaceDirectoryStatus | 'checking';

export const kDirectoryStatusFreshMs = 30_000;

/** The text that explains why a group cannot start a task or open its folder. */
export function directoryProblemMessage(status: DirectoryStatus): string | null {
  switch (status) {
    case 'missing':
      return t.kWorkspaceMissing;
    case 'permissionDenied':
      return t.kWorkspacePermissionDenied;
    case 'checking':
      return t.kCheckingWorkspace;
    default:
      return null;
  }
}

/** The notice of a folder that could not be opened, by its fresh status. */
export function openFolderFailureText(status: DirectoryStatus): string {
  if (status === 'permissionDenied') return t.kWorkspacePermissionDenied;
  if (status === 'missing') return t.kWorkspaceMissing;
  return t.kOpenWorkspaceFailed;
}

interface Entry {
  status: WorkspaceDirectoryStatus;
  checkedAt: number;
}

export function createDirectoryStatusCache(deps: { check: (path: string) => Promise<WorkspaceDirectoryStatus>; now?: () => number }) {
  const now = deps.now ?? Date.now;
  const [entries, setEntries] = createSignal<Record<string, Entry>>({});
  const inFlight = new Map<string, Promise<DirectoryStatus>>();

  const status = (path: string): DirectoryStatus => entries()[comparisonKey(path)]?.status ?? 'checking';

  function refresh(path: string, force = false): Promise<DirectoryStatus> {
    const normalized = normalizePath(path);
    const key = comparisonKey(normalized);
    const cached = entries()[key];
    if (!force && cached && now() - cached.checkedAt < kDirectoryStatusFreshMs) return Promise.resolve(cached.status);
    const running = inFlight.get(key);
    if (running) return running;
    const check = (async (): Promise<DirectoryStatus> => {
      let result: WorkspaceDirectoryStatus;
      try {
        result = await deps.check(normalized);
      } catch (error) {
        console.warn(logs.kLogCheckWorkspaceFailed, error);
        result = entries()[key]?.status ?? 'available';
      } finally {
        inFlight.delete(key);
      }
      setEntries((all) => ({ ...all, [key]: { status: result, checkedAt: now() } }));
      return result;
    })();
    inFlight.set(key, check);
    return check;
  }

  return { status, refresh };
}

export type DirectoryStatusCache = ReturnType<typeof createDirectoryStatusCache>;
