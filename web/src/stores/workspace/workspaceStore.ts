// The workspace chosen for the next new task, its lock, the recent workspaces and the notices of
// created tasks.
import { batch, createEffect, createSignal, untrack, type Accessor } from 'solid-js';
import { kRecentWorkspacesKey } from '../../shell/localKeys';
import { isObject } from '../../model/json';
import { comparisonKey, normalizePath } from './paths';
import { finiteOrUndefined, readJson, writeJsonQuietly, type KeyValueStorage } from './storage';

export interface RecentWorkspace {
  path: string;
  lastUsedAt: number;
}

export interface CreatedSessionEvent {
  id: number;
  sessionId: string;
  workspacePath: string | null;
}

export const kRecentWorkspaceLimit = 3;

export function normalizeRecentWorkspaces(value: unknown): RecentWorkspace[] {
  if (!Array.isArray(value)) return [];
  const byKey = new Map<string, RecentWorkspace>();
  for (const raw of value) {
    if (!isObject(raw) || typeof raw.path !== 'string') continue;
    const path = normalizePath(raw.path);
    const lastUsedAt = finiteOrUndefined(raw.lastUsedAt);
    if (path === '' || lastUsedAt === undefined) continue;
    const key = comparisonKey(path);
    const kept = byKey.get(key);
    if (!kept || lastUsedAt > kept.lastUsedAt) byKey.set(key, { path, lastUsedAt });
  }
  return [...byKey.values()].sort((a, b) => b.lastUsedAt - a.lastUsedAt).slice(0, kRecentWorkspaceLimit);
}

export function createWorkspaceStore(deps: { storage: KeyValueStorage; now?: () => number }) {
  const now = deps.now ?? Date.now;
  const [selectedWorkspacePath, setSelected] = createSignal<string | null>(null);
  const [workspaceLocked, setLocked] = createSignal(false);
  const [recentWorkspaces, setRecent] = createSignal<RecentWorkspace[]>(normalizeRecentWorkspaces(readJson(deps.storage, kRecentWorkspacesKey)));
  const [pendingCreatedSessionEvents, setPendingEvents] = createSignal<CreatedSessionEvent[]>([]);
  let nextEventId = 0;

  function bindSession(workspacePath: string | null | undefined) {
    const normalized = workspacePath ? normalizePath(workspacePath) : '';
    batch(() => {
      setSelected(normalized === '' ? null : normalized);
      setLocked(true);
    });
  }

  return {
    selectedWorkspacePath,
    workspaceLocked,
    recentWorkspaces,
    pendingCreatedSessionEvents,
    selectWorkspace(path: string) {
      if (workspaceLocked()) return;
      const normalized = normalizePath(path);
      if (normalized === '') return;
      const recent = normalizeRecentWorkspaces([{ path: normalized, lastUsedAt: now() }, ...recentWorkspaces()]);
      batch(() => {
        setSelected(normalized);
        setRecent(recent);
      });
      writeJsonQuietly(deps.storage, kRecentWorkspacesKey, recent);
    },
    clearSelectedWorkspace() {
      if (!workspaceLocked()) setSelected(null);
    },
    lockSelectedWorkspace() {
      setLocked(true);
    },
    bindSession,
    /** From now on, binds to the workspace of the selected task whenever it is found in the list. */
    followSelectedTask(task: Accessor<{ workspacePath: string | null } | null>) {
      createEffect(() => {
        const selected = task();
        if (selected) untrack(() => bindSession(selected.workspacePath));
      });
    },
    startNewTask() {
      batch(() => {
        setSelected(null);
        setLocked(false);
      });
    },
    notifySessionCreated(sessionId: string, workspacePath: string | null | undefined) {
      nextEventId += 1;
      const normalized = workspacePath ? normalizePath(workspacePath) : '';
      setPendingEvents((list) => [...list, { id: nextEventId, sessionId, workspacePath: normalized === '' ? null : normalized }]);
    },
    consumeCreatedSessionEvents(ids: number[]) {
      const gone = new Set(ids);
      setPendingEvents((list) => list.filter((event) => !gone.has(event.id)));
    },
  };
}

export type WorkspaceStore = ReturnType<typeof createWorkspaceStore>;
