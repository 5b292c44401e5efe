// The task list and each task's run status: loading the list from the agent, tasks created here
// before the agent lists them, and the round-completed notices.
import { batch, createMemo, createSignal } from 'solid-js';
import type { Client } from '../../client/client';
import { unwrapResult } from '../../client/result';
import type { SessionInfo } from '../../client/sessionInfo';
import * as t from '../../texts';
import type { RunStatus, SessionShared } from './shared';

type StatusMap = Record<string, RunStatus>;

/** Merges a fresh task list into the shown one without losing newer local knowledge. */
export function mergeSessions(previous: SessionInfo[], listed: SessionInfo[], optimistic: ReadonlySet<string>): SessionInfo[] {
  const old = new Map(previous.map((s) => [s.id, s]));
  const merged = listed.map((entry) => {
    const before = old.get(entry.id);
    if (!before) return entry;
    const last = Math.max(before.lastUserMessageAt ?? -Infinity, entry.lastUserMessageAt ?? -Infinity);
    const beforeUpdated = before.time.updated ?? before.time.created;
    return {
      ...entry,
      lastUserMessageAt: Number.isFinite(last) ? last : null,
      time: { ...entry.time, updated: beforeUpdated > entry.time.updated ? beforeUpdated : entry.time.updated },
    };
  });
  const listedIds = new Set(listed.map((s) => s.id));
  for (const entry of previous) if (!listedIds.has(entry.id) && optimistic.has(entry.id)) merged.push(entry);
  return merged;
}

export function createSessionList(shared: SessionShared) {
  const { client } = shared;
  const [sessions, setSessions] = createSignal<SessionInfo[]>([]);
  const [sessionStatusById, setStatusMap] = createSignal<StatusMap>({});
  const [loadedFor, setLoadedFor] = createSignal<Client | null>(null);
  const optimistic = new Set<string>();
  const roundListeners = new Set<(sessionId: string) => void>();
  const lastStatus = new Map<string, RunStatus>();
  let listLoad: { client: Client; promise: Promise<void> } | null = null;

  const sessionsLoaded = createMemo(() => client() !== null && loadedFor() === client());
  const listedSessionIds = createMemo<ReadonlySet<string>>(() => new Set(sessions().map((s) => s.id)));

  /** Sets the statuses; a task that goes from running (or retry) to idle completed a round. */
  function setSessionStatusById(next: StatusMap | ((prev: StatusMap) => StatusMap)) {
    const value = typeof next === 'function' ? next(sessionStatusById()) : next;
    setStatusMap(value);
    const ids = Object.keys(value);
    if (ids.length === 0) {
      lastStatus.clear();
      return;
    }
    const completed: string[] = [];
    for (const id of ids) {
      const before = lastStatus.get(id);
      if ((before === 'running' || before === 'retry') && value[id] === 'idle') completed.push(id);
      lastStatus.set(id, value[id]);
    }
    for (const id of completed) for (const listener of [...roundListeners]) listener(id);
  }

  const setStatus = (id: string, status: RunStatus) => setSessionStatusById((prev) => ({ ...prev, [id]: status }));

  /** Changes a listed task; a task that is not listed stays unlisted. */
  const touchSession = (id: string, change: (s: SessionInfo) => SessionInfo) =>
    setSessions((list) => (list.some((s) => s.id === id) ? list.map((s) => (s.id === id ? change(s) : s)) : list));

  /** Loads the list for the current client; a load already running for it is shared. */
  function loadSessions(): Promise<void> {
    const current = client();
    if (!current) return Promise.resolve();
    if (listLoad && listLoad.client === current) return listLoad.promise;
    let promise!: Promise<void>;
    promise = (async () => {
      try {
        const listed = unwrapResult(await current.session.list());
        if (client() !== current) return;
        for (const entry of listed) optimistic.delete(entry.id);
        batch(() => {
          setSessions((previous) => mergeSessions(previous, listed, optimistic));
          setLoadedFor(current);
        });
      } catch (error) {
        if (client() === current) shared.reportError(error, t.kLoadSessionsFailed);
      } finally {
        if (listLoad?.promise === promise) listLoad = null;
      }
    })();
    listLoad = { client: current, promise };
    return promise;
  }

  /** A task created here: shown at once and kept until the agent lists it. */
  function upsertOptimisticSession(task: SessionInfo) {
    optimistic.add(task.id);
    setSessions((list) => {
      const index = list.findIndex((s) => s.id === task.id);
      if (index < 0) return [...list, task];
      const before = list[index];
      const last = Math.max(before.lastUserMessageAt ?? -Infinity, task.lastUserMessageAt ?? -Infinity);
      const next = list.slice();
      next[index] = { ...task, lastUserMessageAt: Number.isFinite(last) ? last : null };
      return next;
    });
  }

  return {
    sessions,
    setSessions,
    sessionsLoaded,
    listedSessionIds,
    sessionStatusById,
    setSessionStatusById,
    setStatus,
    touchSession,
    loadSessions,
    upsertOptimisticSession,
    onRoundCompleted(listener: (sessionId: string) => void): () => void {
      roundListeners.add(listener);
      return () => roundListeners.delete(listener);
    },
  };
}

export type SessionList = ReturnType<typeof createSessionList>;
