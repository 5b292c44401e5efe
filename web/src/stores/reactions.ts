// The user's like or dislike of assistant messages. Changes show at once; the saves of one message
// run strictly one after another, and only the newest toggle decides a roll-back.
import { createSignal, type Accessor } from 'solid-js';
import type { Bridge } from '../bridge';
import type { AssistantReaction } from '../bridge/commands';
import * as logs from '../logTexts';
import { isObject } from '../model/json';
import { kReactionSaveFailed } from '../texts';
import { hydrateWhileConnected } from './hydration';

export type Reaction = AssistantReaction;
export interface ReactionEntry {
  reaction: Reaction;
  updatedAt: number;
}
type ReactionState = Record<string, Record<string, ReactionEntry>>;

const keyOf = (sessionId: string, messageId: string) => `${sessionId}\u0000${messageId}`;

export interface ReactionStoreDeps {
  bridge: Bridge;
  toast: (text: string) => void;
  now?: () => number;
  /** The agent link: the stored reactions load when it connects and are dropped when it goes. */
  client?: Accessor<unknown>;
}

export function createReactionStore(deps: ReactionStoreDeps) {
  const now = deps.now ?? Date.now;
  const { bridge } = deps;
  const [reactions, setReactions] = createSignal<ReactionState>({});
  const confirmed = new Map<string, ReactionEntry | null>();
  const toggles = new Map<string, number>();
  const saves = new Map<string, Promise<void>>();
  const removing = new Set<string>();
  let epoch = 0;
  let hydration: Promise<void> | null = null;

  const entryFor = (sessionId: string, messageId: string) => reactions()[sessionId]?.[messageId] ?? null;

  function setLocal(sessionId: string, messageId: string, entry: ReactionEntry | null) {
    setReactions((all) => {
      const messages = { ...(all[sessionId] ?? {}) };
      if (entry) messages[messageId] = entry;
      else delete messages[messageId];
      const next = { ...all };
      if (Object.keys(messages).length === 0) delete next[sessionId];
      else next[sessionId] = messages;
      return next;
    });
  }

  function toggleReaction(sessionId: string, messageId: string, reaction: Reaction): Promise<void> {
    if (!sessionId || !messageId || removing.has(sessionId)) return Promise.resolve();
    const key = keyOf(sessionId, messageId);
    const current = entryFor(sessionId, messageId);
    const next: ReactionEntry | null = current?.reaction === reaction ? null : { reaction, updatedAt: now() };
    if (!confirmed.has(key)) confirmed.set(key, current);
    const toggle = (toggles.get(key) ?? 0) + 1;
    toggles.set(key, toggle);
    setLocal(sessionId, messageId, next);

    const startedEpoch = epoch;
    const stillApplies = () => epoch === startedEpoch && !removing.has(sessionId);
    const previous = saves.get(key) ?? Promise.resolve();
    const save = previous
      .catch(() => {})
      .then(() =>
        next
          ? bridge.invoke('assistant_reaction_set', { sessionId, messageId, reaction: next.reaction })
          : bridge.invoke('assistant_reaction_clear', { sessionId, messageId }),
      )
      .then(
        () => {
          if (stillApplies()) confirmed.set(key, next);
        },
        (error: unknown) => {
          if (!stillApplies()) return;
          if (toggles.get(key) === toggle) {
            setLocal(sessionId, messageId, confirmed.get(key) ?? null);
            console.warn(logs.kLogReactionSaveFailed, error);
            deps.toast(kReactionSaveFailed);
          } else {
            console.warn(logs.kLogReactionStaleSaveFailed, error);
          }
        },
      );
    saves.set(key, save);
    void save.finally(() => {
      if (saves.get(key) === save) saves.delete(key);
    });
    return save;
  }

  const store = {
    reactions,
    reactionFor: (sessionId: string, messageId: string): Reaction | null => entryFor(sessionId, messageId)?.reaction ?? null,
    toggleReaction,
    hydrate(): Promise<void> {
      hydration ??= (async () => {
        const startedEpoch = epoch;
        try {
          const answer = await bridge.invoke('assistant_reaction_list');
          // A load that finishes after a reset (sign-out) belongs to the link that is gone.
          if (epoch !== startedEpoch) return;
          const sessions = isObject(answer) && isObject(answer.sessions) ? answer.sessions : {};
          const state: ReactionState = {};
          for (const [sessionId, value] of Object.entries(sessions)) {
            if (!isObject(value) || !isObject(value.messages)) continue;
            const messages: Record<string, ReactionEntry> = {};
            for (const [messageId, entry] of Object.entries(value.messages)) {
              if (!isObject(entry) || (entry.reaction !== 'like' && entry.reaction !== 'dislike')) continue;
              messages[messageId] = { reaction: entry.reaction, updatedAt: typeof entry.updatedAt === 'number' ? entry.updatedAt : 0 };
              confirmed.set(keyOf(sessionId, messageId), messages[messageId]);
            }
            if (Object.keys(messages).length > 0) state[sessionId] = messages;
          }
          setReactions(state);
        } catch (error) {
          console.warn(logs.kLogReactionHydrateFailed, error);
        }
      })();
      return hydration;
    },
    reset() {
      epoch += 1;
      hydration = null;
      confirmed.clear();
      toggles.clear();
      saves.clear();
      removing.clear();
      setReactions({});
    },
    async removeSession(sessionId: string) {
      removing.add(sessionId);
      const prefix = keyOf(sessionId, '');
      const running: Promise<void>[] = [];
      for (const [key, save] of saves) if (key.startsWith(prefix)) running.push(save);
      for (const map of [confirmed, toggles] as Map<string, unknown>[]) {
        for (const key of [...map.keys()]) if (key.startsWith(prefix)) map.delete(key);
      }
      setReactions((all) => {
        if (!(sessionId in all)) return all;
        const next = { ...all };
        delete next[sessionId];
        return next;
      });
      await Promise.allSettled(running);
      try {
        await bridge.invoke('assistant_reaction_delete_session', { sessionId });
      } catch (error) {
        console.warn(logs.kLogReactionDeleteFailed, error);
      } finally {
        removing.delete(sessionId);
      }
    },
  };

  if (deps.client) hydrateWhileConnected(deps.client, store);
  return store;
}

export type ReactionStore = ReturnType<typeof createReactionStore>;
