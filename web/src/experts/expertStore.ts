// The expert store: which expert is chosen for each conversation (the empty key is the task not yet
// created), the expert tasks as the pages show them, waiting offers, and the runtime of the
// signed-in account and agent link, rebuilt one change at a time whenever either changes.
import { batch, createEffect, createSignal, on } from 'solid-js';
import type { Bridge } from '../bridge';
import type { Expert, UserInputPart } from '../bridge/commands';
import { setExpertHook, type ClientCaches } from '../client/caches';
import type { Client } from '../client/client';
import { isObject } from '../model/json';
import type { MessageLayout } from '../model/layout';
import * as t from '../texts';
import type { ExpertCatalogStore } from './catalogStore';
import type { DecisionReason, ExpertTask, TaskOffer } from './controller';
import type { ExpertInput } from './display';
import { readRecoveredChoice } from './recovery';
import { createExpertRuntime, type ExpertRuntime } from './runtime';
import { kLogExpertRecoveryIgnored } from '../logTexts';

export interface ExpertSubmission {
  sessionId: string;
  parts: unknown[];
  layout: unknown;
  isNewTask: boolean;
}

export interface PageOrigin {
  kind: 'composer' | 'nav' | 'intro';
  sessionId: string | null;
}

export interface ExpertStoreDeps {
  bridge: Bridge;
  catalog: ExpertCatalogStore;
  account: () => string | null;
  client: () => Client | null;
  caches: ClientCaches;
  now?: () => number;
  newId?: () => string;
  setError: (text: string | null) => void;
  toast: (text: string) => void;
  track?: (event: string, properties: Record<string, unknown>) => void;
  /** The expert of a conversation's newest assistant message, when its messages are loaded. */
  inheritedExpertId?: (sessionId: string) => string | null | undefined;
  /** A desktop notification (sent only when permitted and the window is not focused). */
  notify?: (title: string, body: string, sessionId: string) => void;
}

/** The expert id of the newest assistant message (null when it ran without one); undefined without any. */
export function newestAssistantExpertId(messages: readonly { info: { role: string; expert?: unknown } }[]): string | null | undefined {
  for (let at = messages.length - 1; at >= 0; at -= 1) {
    const info = messages[at]!.info;
    if (info.role !== 'assistant') continue;
    const expert = info.expert;
    return isObject(expert) && typeof expert.id === 'string' ? expert.id : null;
  }
  return undefined;
}

const kIdle = ['completed', 'cancelled', 'failed'];

/** A v4 UUID, from `crypto.randomUUID` where the page offers it, else from random bytes. */
export function randomId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function createExpertStore(deps: ExpertStoreDeps) {
  const now = deps.now ?? Date.now;
  const newId = deps.newId ?? randomId;
  const track = deps.track ?? (() => {});
  const [turns, setTurns] = createSignal<ReadonlyMap<string, ExpertTask>>(new Map());
  const [pendingOffers, setPendingOffers] = createSignal<ReadonlyMap<string, { requestId: string; since: number }>>(new Map());
  const [choices, setChoices] = createSignal<ReadonlyMap<string, string | null>>(new Map());
  const [definitions, setDefinitions] = createSignal<ReadonlyMap<string, Expert>>(new Map());
  const [pageOpen, setPageOpenSignal] = createSignal(false);
  const [pageOrigin, setPageOrigin] = createSignal<PageOrigin | null>(null);
  const [ready, setReady] = createSignal(false);
  const [ownershipBlocked, setOwnershipBlocked] = createSignal(false);
  const [ownershipRetrying, setOwnershipRetrying] = createSignal(false);
  const changeCounts = new Map<string, number>();
  const countAtSubmit = new Map<string, number>();
  const usedTurns = new Set<string>();
  const notifiedOffers = new Set<string>();
  let runtime: ExpertRuntime | null = null;
  let failedRuntime: ExpertRuntime | null = null;
  let chain: Promise<void> = Promise.resolve();
  let switching: Promise<void> = Promise.resolve();
  let retrying: Promise<void> | null = null;

  const catalogExpert = (id: string | null | undefined) => (id ? deps.catalog.catalog()?.experts.find((e) => e.id === id) ?? null : null);

  function selectedId(sessionId: string | null): string | null {
    const key = sessionId ?? '';
    const map = choices();
    if (map.has(key)) return map.get(key) ?? null;
    return sessionId ? deps.inheritedExpertId?.(sessionId) ?? null : null;
  }

  function selected(sessionId: string | null): Expert | null {
    const id = selectedId(sessionId);
    if (!id) return null;
    const definition = sessionId ? definitions().get(sessionId) : undefined;
    return catalogExpert(id) ?? (definition?.id === id ? definition : null);
  }

  function setChoice(key: string, id: string | null) {
    setChoices((map) => new Map(map).set(key, id));
  }

  function select(sessionId: string | null, expert: Expert | null) {
    const key = sessionId ?? '';
    const previous = selectedId(sessionId);
    const next = expert?.id ?? null;
    if (previous !== next) track('expert_switch', { task_id: sessionId, previous_expert_id: previous, expert_id: next, source: 'composer' });
    changeCounts.set(key, (changeCounts.get(key) ?? 0) + 1);
    setChoice(key, next);
  }

  function taskChanged(task: ExpertTask) {
    batch(() => {
      setTurns((map) => new Map(map).set(task.sessionId, task));
      setPendingOffers((map) => {
        const current = map.get(task.sessionId);
        if (task.phase === 'waiting' && task.offer) {
          if (current?.requestId === task.offer.requestId) return map;
          return new Map(map).set(task.sessionId, { requestId: task.offer.requestId, since: now() });
        }
        if (!current) return map;
        const copy = new Map(map);
        copy.delete(task.sessionId);
        return copy;
      });
    });
    if (task.phase === 'failed' && task.error) deps.setError(task.error);
    if (task.phase === 'waiting' && task.offer && !notifiedOffers.has(task.offer.requestId)) {
      notifiedOffers.add(task.offer.requestId);
      deps.notify?.(t.kExpertOfferNotificationTitle, t.expertOfferNotificationBody(task.offer.question.kind, task.offer.target.name), task.sessionId);
    }
    if ((task.phase === 'executing' || task.phase === 'completed') && !usedTurns.has(task.logicalTurnId)) {
      usedTurns.add(task.logicalTurnId);
      if (task.actual) deps.catalog.recordUsage(task.actual.id);
      track('expert_message_send', { task_id: task.sessionId, logical_turn_id: task.logicalTurnId, expert_id: task.actual?.id ?? null });
      if ((changeCounts.get(task.sessionId) ?? 0) === countAtSubmit.get(task.logicalTurnId)) setChoice(task.sessionId, task.actual?.id ?? null);
    }
  }

  function decided(task: ExpertTask, offer: TaskOffer, accepted: boolean, reason: DecisionReason) {
    const recommend = offer.question.kind === 'recommend';
    const event =
      reason === 'timeout'
        ? recommend ? 'expert_recommendation_timeout' : 'expert_mismatch_timeout'
        : accepted
          ? recommend ? 'expert_recommendation_enable' : 'expert_mismatch_switch'
          : recommend ? 'expert_recommendation_skip' : 'expert_mismatch_continue';
    track(event, { task_id: task.sessionId, logical_turn_id: task.logicalTurnId, expert_id: offer.target.id, reason });
  }

  function clearState() {
    batch(() => {
      setTurns(new Map());
      setPendingOffers(new Map());
      setChoices(new Map());
      setDefinitions(new Map());
      setPageOpenSignal(false);
      setPageOrigin(null);
    });
    changeCounts.clear();
    countAtSubmit.clear();
    usedTurns.clear();
    notifiedOffers.clear();
  }

  async function disposeOld(old: ExpertRuntime): Promise<boolean> {
    try {
      await old.dispose();
      return true;
    } catch (failure) {
      failedRuntime = old;
      setOwnershipBlocked(true);
      deps.setError(failure instanceof Error ? failure.message : String(failure));
      return false;
    }
  }

  function build(account: string | null, client: Client | null) {
    if (!account || !client) return;
    runtime = createExpertRuntime({
      bridge: deps.bridge,
      client,
      caches: deps.caches,
      account,
      catalog: () => deps.catalog.catalog()?.experts ?? null,
      now,
      newId,
      changed: taskChanged,
      fallback: () => deps.toast(t.kExpertFallbackNotice),
      decided,
    });
    setExpertHook(runtime.hook);
    setReady(true);
    deps.catalog.refresh().catch(() => {});
  }

  /** One runtime change: stop being ready, clear, rebind the catalog, dispose the old, build anew. */
  function rebuild(account: string | null, client: Client | null): Promise<void> {
    const run = chain.then(async () => {
      setReady(false);
      setExpertHook(null);
      const old = runtime;
      runtime = null;
      clearState();
      deps.catalog.bindAccount(null);
      deps.catalog.bindAccount(account);
      if (ownershipBlocked()) return;
      if (old && !(await disposeOld(old))) return;
      build(account, client);
    });
    chain = run.catch(() => {});
    switching = run;
    return run;
  }

  createEffect(on([deps.account, deps.client], ([account, client]) => void rebuild(account, client)));

  function isActive(sessionId: string) {
    const task = turns().get(sessionId);
    return task !== undefined && !kIdle.includes(task.phase);
  }

  /**
   * Brings back an expert question that waited in the conversation when the application stopped.
   * The answer counts only while the account and the runtime are the same; failures are ignored
   * (the conversation then shows its history).
   */
  async function recoverExpertQuestion(sessionId: string): Promise<void> {
    const account = deps.account();
    const current = runtime;
    if (!account || !current) return;
    try {
      const answer = await deps.bridge.invoke('vestomar_expert_recovery', { sessionId });
      if (deps.account() !== account || runtime !== current) return;
      const choice = readRecoveredChoice(answer);
      if (choice) await current.restore(sessionId, choice);
    } catch (failure) {
      console.warn(kLogExpertRecoveryIgnored, failure);
    }
  }

  function assertCanSubmit(_sessionId?: string) {
    if (!ready() || ownershipBlocked()) throw new Error(t.kExpertRuntimeSwitching);
  }

  const toInput = (submission: ExpertSubmission): ExpertInput => ({
    parts: submission.parts as UserInputPart[],
    layout: (submission.layout as MessageLayout | null | undefined) ?? null,
  });

  return {
    // selection
    selected,
    select,
    definitions,
    pageOpen,
    pageOrigin,
    setPageOpen(open: boolean, origin: PageOrigin | null = null) {
      batch(() => {
        setPageOpenSignal(open);
        setPageOrigin(open ? origin : null);
      });
    },
    recoverExpertQuestion,
    /** When a conversation becomes the selected one: its definition, and a question left waiting. */
    followSelection(selectedSessionId: () => string | null) {
      createEffect(
        on([selectedSessionId, ready], ([sessionId, isReady]) => {
          if (!sessionId || !isReady || isActive(sessionId)) return;
          void this.loadDefinition(sessionId);
          void recoverExpertQuestion(sessionId);
        }),
      );
    },
    /** Asks the back end once for a conversation's expert, unless a task runs in it. */
    async loadDefinition(sessionId: string) {
      if (definitions().has(sessionId) || (turns().get(sessionId) && !kIdle.includes(turns().get(sessionId)!.phase))) return;
      try {
        const definition = await deps.bridge.invoke('vestomar_expert_definition', { sessionId });
        if (definition) setDefinitions((map) => new Map(map).set(sessionId, definition));
      } catch {
        // the definition only fills in a selection
      }
    },
    // tasks
    turns,
    pendingOffers,
    ready,
    ownershipBlocked,
    ownershipRetrying,
    /** True while a recommendation waits in the task, so a send becomes an appended input. */
    canAppend: (sessionId: string) => turns().get(sessionId)?.offer?.question.kind === 'recommend',
    assertCanSubmit,
    isActive,
    /** Takes the send over as an expert task; answers false when it goes out as an ordinary message. */
    async submit(submission: ExpertSubmission): Promise<boolean> {
      assertCanSubmit();
      const { sessionId } = submission;
      const key = submission.isNewTask ? '' : sessionId;
      const current = runtime;
      if (!current) {
        if (selectedId(key || null)) throw new Error(t.kExpertInitializing);
        return false;
      }
      const waiting = turns().get(sessionId);
      if (waiting?.phase === 'waiting' && waiting.offer) {
        await current.resolve(sessionId, waiting.offer.requestId, false, [toInput(submission)]);
        return true;
      }
      const before = selectedId(key || null);
      try {
        await deps.catalog.refresh();
      } catch {
        if (!deps.catalog.catalog()) {
          deps.toast(t.kExpertFallbackNotice);
          return false;
        }
      }
      if (runtime !== current || !ready()) throw new Error(t.kSignInChanged);
      let expert = selected(key || null);
      if (before && !expert) deps.toast(t.kExpertFallbackNotice);
      if (submission.isNewTask) {
        batch(() => {
          setChoice(sessionId, selectedId(null));
          setChoice('', null);
        });
        changeCounts.set(sessionId, changeCounts.get('') ?? 0);
        expert = selected(sessionId);
      }
      const count = changeCounts.get(sessionId) ?? 0;
      const start = current.start(sessionId, toInput(submission), expert);
      queueMicrotask(() => {
        const task = current.get(sessionId);
        if (task) countAtSubmit.set(task.logicalTurnId, count);
      });
      await start;
      return true;
    },
    /** The user's answer on the offer card. */
    async resolve(sessionId: string, requestId: string, accepted: boolean) {
      const current = runtime;
      if (!current) return;
      try {
        await current.resolve(sessionId, requestId, accepted, null);
      } catch (failure) {
        const phase = current.get(sessionId)?.phase;
        if (runtime !== current || phase === 'cancelled' || phase === 'cancelling') return;
        deps.setError(failure instanceof Error ? failure.message : String(failure));
      }
    },
    /** Stops the task when the expert runtime owns it; answers whether it did. */
    async cancel(sessionId: string): Promise<boolean> {
      if (!ready()) await switching;
      const current = runtime;
      if (!current || !current.ownsSession(sessionId)) return false;
      return current.cancel(sessionId);
    },
    /** Disposes the runtime whose tasks could not be confirmed stopped, then builds the current one. */
    retryOwnership(): Promise<void> {
      retrying ??= (async () => {
        setOwnershipRetrying(true);
        try {
          if (failedRuntime) {
            await failedRuntime.dispose();
            failedRuntime = null;
          }
          setOwnershipBlocked(false);
          deps.setError(null);
          await rebuild(deps.account(), deps.client());
        } catch (failure) {
          deps.setError(failure instanceof Error ? failure.message : String(failure));
        } finally {
          setOwnershipRetrying(false);
          retrying = null;
        }
      })();
      return retrying;
    },
  };
}

export type ExpertStore = ReturnType<typeof createExpertStore>;
