// Task titles: the stored titles, their generation from the user's prompts, and the pending
// "新任务" shown while a title is being generated.
import { batch, createEffect, createSignal, onCleanup, type Accessor, type Setter } from 'solid-js';
import type { Bridge } from '../bridge';
import type { StoredTitle } from '../bridge/commands';
import type { SessionInfo } from '../client/sessionInfo';
import * as logs from '../logTexts';
import { isObject } from '../model/json';
import { kNewTaskTitle, kTitleEmpty } from '../texts';
import { hydrateWhileConnected } from './hydration';

export type TitleEntry = StoredTitle;

export type TitleGenerationStatus = 'queued' | 'running';

export const kTitleStatusTimeoutMs = 180_000;
export const kTitleMaxLength = 30;

/** A title as the user may set it: one line, at most 30 characters (code points). */
export function normalizeTitleText(text: string): string {
  const joined = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join(' ')
    .trim();
  return Array.from(joined).slice(0, kTitleMaxLength).join('');
}

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/** One stored entry as the store keeps it; members of the wrong kind read as empty. */
export function readTitleEntry(value: unknown): TitleEntry | null {
  if (!isObject(value)) return null;
  return {
    title: typeof value.title === 'string' ? value.title : '',
    source: value.source === 'manual' ? 'manual' : 'auto',
    promptTextCount: numberOr(value.promptTextCount, 0),
    lastTitlePromptCount: numberOr(value.lastTitlePromptCount, 0),
    recentPromptTexts: Array.isArray(value.recentPromptTexts) ? value.recentPromptTexts.filter((t): t is string => typeof t === 'string') : [],
    generationSeq: numberOr(value.generationSeq, 0),
    updatedAt: numberOr(value.updatedAt, 0),
  };
}

export interface TitleStoreDeps {
  bridge: Bridge;
  sessions: Accessor<SessionInfo[]>;
  setSessions: Setter<SessionInfo[]>;
  now?: () => number;
  /** The agent link: the stored titles load when it connects and are dropped when it goes. */
  client?: Accessor<unknown>;
}

export function createTitleStore(deps: TitleStoreDeps) {
  const now = deps.now ?? Date.now;
  const { bridge } = deps;
  const [titleBySessionId, setTitles] = createSignal<Record<string, TitleEntry>>({});
  const [statusById, setStatusById] = createSignal<Record<string, TitleGenerationStatus>>({});
  const [pendingTitles, setPendingTitles] = createSignal<ReadonlySet<string>>(new Set());
  const knownSeq = new Map<string, number>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let hydration: Promise<void> | null = null;
  // Counts resets: a load begun before the last one belongs to a link (or a user) that is gone.
  let epoch = 0;

  const setEntry = (id: string, entry: TitleEntry | undefined) =>
    setTitles((all) => {
      const next = { ...all };
      if (entry) next[id] = entry;
      else delete next[id];
      return next;
    });

  const setListTitle = (id: string, title: string) =>
    deps.setSessions((list) => (list.some((s) => s.id === id && s.title !== title) ? list.map((s) => (s.id === id ? { ...s, title } : s)) : list));

  const setPending = (id: string, pending: boolean) =>
    setPendingTitles((set) => {
      if (set.has(id) === pending) return set;
      const next = new Set(set);
      if (pending) next.add(id);
      else next.delete(id);
      return next;
    });

  function clearStatus(id: string) {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
    setStatusById((all) => {
      if (!(id in all)) return all;
      const next = { ...all };
      delete next[id];
      return next;
    });
  }

  /** The sequence rule: anything older than the newest known request of the task is stale. */
  function accept(id: string, seq: unknown): boolean {
    const value = numberOr(seq, 0);
    const known = knownSeq.get(id) ?? 0;
    if (value < known) return false;
    knownSeq.set(id, value);
    return true;
  }

  function setStatus(id: string, status: TitleGenerationStatus, seq: unknown) {
    if (!accept(id, seq)) return;
    const value = numberOr(seq, 0);
    setStatusById((all) => ({ ...all, [id]: status }));
    const old = timers.get(id);
    if (old !== undefined) clearTimeout(old);
    timers.set(
      id,
      setTimeout(() => {
        timers.delete(id);
        if ((knownSeq.get(id) ?? 0) > value) return;
        batch(() => {
          clearStatus(id);
          setPending(id, false);
        });
      }, kTitleStatusTimeoutMs),
    );
  }

  // Stored titles win over the list's own titles whenever either changes.
  createEffect(() => {
    const titles = titleBySessionId();
    const list = deps.sessions();
    if (!list.some((s) => titles[s.id] && titles[s.id].title.trim() !== '' && titles[s.id].title.trim() !== s.title)) return;
    deps.setSessions(list.map((s) => {
      const stored = titles[s.id]?.title.trim();
      return stored && stored !== s.title ? { ...s, title: stored } : s;
    }));
  });

  const unlisteners = [
    bridge.listen('session-title-updated', (payload) => {
      if (!isObject(payload) || typeof payload.sessionId !== 'string' || payload.sessionId === '') return;
      const id = payload.sessionId;
      if (typeof payload.title !== 'string' || payload.title.trim() === '' || !accept(id, payload.generationSeq)) return;
      const count = numberOr(payload.promptTextCount, 0);
      batch(() => {
        clearStatus(id);
        setEntry(id, {
          title: payload.title as string,
          source: 'auto',
          promptTextCount: count,
          lastTitlePromptCount: count,
          recentPromptTexts: titleBySessionId()[id]?.recentPromptTexts ?? [],
          generationSeq: numberOr(payload.generationSeq, 0),
          updatedAt: now(),
        });
        setListTitle(id, (payload.title as string).trim());
        setPending(id, false);
      });
    }),
    bridge.listen('session-title-generation-queued', (payload) => {
      if (isObject(payload) && typeof payload.sessionId === 'string') setStatus(payload.sessionId, 'queued', payload.generationSeq);
    }),
    bridge.listen('session-title-generation-started', (payload) => {
      if (isObject(payload) && typeof payload.sessionId === 'string') setStatus(payload.sessionId, 'running', payload.generationSeq);
    }),
    bridge.listen('session-title-generation-failed', (payload) => {
      if (!isObject(payload) || typeof payload.sessionId !== 'string' || !accept(payload.sessionId, payload.generationSeq)) return;
      console.warn(logs.kLogTitleGenerationFailed, payload);
      batch(() => {
        clearStatus(payload.sessionId as string);
        setPending(payload.sessionId as string, false);
      });
    }),
  ];

  function reset() {
    epoch += 1;
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
    knownSeq.clear();
    hydration = null;
    batch(() => {
      setTitles({});
      setStatusById({});
      setPendingTitles(new Set<string>());
    });
  }

  onCleanup(() => {
    reset();
    for (const unlisten of unlisteners) unlisten();
  });

  const store = {
    titleBySessionId,
    isPendingTitle: (id: string) => pendingTitles().has(id),
    titleGenerationStatus: (id: string): TitleGenerationStatus | undefined => statusById()[id],
    isGeneratingTitle: (id: string) => statusById()[id] !== undefined,
    hydrate(): Promise<void> {
      hydration ??= (async () => {
        const startedEpoch = epoch;
        try {
          const answer = await bridge.invoke('session_title_list');
          if (epoch !== startedEpoch) return;
          const stored = isObject(answer) && isObject(answer.sessions) ? answer.sessions : {};
          const sessions: Record<string, TitleEntry> = {};
          for (const [id, raw] of Object.entries(stored)) {
            const entry = readTitleEntry(raw);
            if (!entry) continue;
            sessions[id] = entry;
            knownSeq.set(id, entry.generationSeq);
          }
          setTitles(sessions);
        } catch (error) {
          console.warn(logs.kLogTitleHydrateFailed, error);
        }
      })();
      return hydration;
    },
    reset,
    async recordPromptText(id: string, text: string) {
      const trimmed = text.trim();
      if (id === '' || trimmed === '') return;
      let answer: Record<string, unknown>;
      try {
        const raw = await bridge.invoke('session_title_record_prompt', { sessionId: id, text: trimmed });
        answer = isObject(raw) ? raw : {};
      } catch (error) {
        setPending(id, false);
        console.warn(logs.kLogTitleRecordFailed, error);
        return;
      }
      const seq = numberOr(answer.generationSeq, 0);
      knownSeq.set(id, Math.max(knownSeq.get(id) ?? 0, seq));
      if (answer.shouldGenerate !== true) {
        setPending(id, false);
        return;
      }
      setStatus(id, 'queued', seq);
      try {
        await bridge.invoke('vestomar_generate_session_title', {
          sessionId: id,
          promptTexts: Array.isArray(answer.promptTextsForTitle) ? answer.promptTextsForTitle : [],
          promptTextCount: numberOr(answer.promptTextCount, 0),
          generationSeq: seq,
        });
      } catch (error) {
        batch(() => {
          clearStatus(id);
          setPending(id, false);
        });
        console.warn(logs.kLogTitleInvokeFailed, error);
      }
    },
    async ensureDefaultTitle(id: string) {
      if (titleBySessionId()[id]?.title.trim()) return;
      await bridge.invoke('session_title_set_auto', { sessionId: id, title: kNewTaskTitle, promptTextCount: 0 });
      if (titleBySessionId()[id]?.title.trim()) return;
      setEntry(id, {
        title: kNewTaskTitle,
        source: 'auto',
        promptTextCount: 0,
        lastTitlePromptCount: 0,
        recentPromptTexts: [],
        generationSeq: 0,
        updatedAt: now(),
      });
    },
    markPendingTitle: (id: string) => setPending(id, true),
    clearPendingTitle: (id: string) => setPending(id, false),
    async removeSession(id: string) {
      knownSeq.delete(id);
      batch(() => {
        clearStatus(id);
        setPending(id, false);
        setEntry(id, undefined);
      });
      try {
        await bridge.invoke('session_title_delete', { sessionId: id });
      } catch (error) {
        console.warn(logs.kLogTitleDeleteFailed, error);
      }
    },
    async renameSession(id: string, text: string) {
      const title = normalizeTitleText(text);
      if (title === '') throw new Error(kTitleEmpty);
      await bridge.invoke('session_title_set_manual', { sessionId: id, title });
      const before = titleBySessionId()[id];
      batch(() => {
        setEntry(id, {
          title,
          source: 'manual',
          promptTextCount: before?.promptTextCount ?? 0,
          lastTitlePromptCount: before?.lastTitlePromptCount ?? 0,
          recentPromptTexts: before?.recentPromptTexts ?? [],
          generationSeq: before?.generationSeq ?? 0,
          updatedAt: now(),
        });
        setListTitle(id, title);
        setPending(id, false);
      });
    },
  };

  if (deps.client) hydrateWhileConnected(deps.client, store);
  return store;
}

export type TitleStore = ReturnType<typeof createTitleStore>;
