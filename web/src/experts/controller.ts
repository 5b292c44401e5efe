// One expert task per conversation: its phases from configuration to completion, the offer of a
// recommended expert with its timer, the decision and the continuation, and cancelling. The
// back-end calls go through the port, so the rules run in tests against a fake one.
//
// After every await the task is checked to still be the conversation's current one; late results
// of a replaced or cancelled task are dropped.
import type { Expert, RecommendationPolicy, UserInputPart } from '../bridge/commands';
import * as t from '../texts';
import type { ExpertInput } from './display';
import type { ParsedRecommendation } from './expertCall';
import { kDefaultPolicy, mayRecommend, type ExpertDecisionKind } from './instructions';

export type TaskPhase = 'evaluating' | 'initializing' | 'preparing' | 'waiting' | 'executing' | 'completed' | 'cancelling' | 'cancelled' | 'failed';

export const kOfferLifetimeMs = 30_000;

export interface TaskOffer {
  requestId: string;
  question: ParsedRecommendation;
  expiresAt: number;
  target: Expert;
}

export interface ExpertTask {
  sessionId: string;
  logicalTurnId: string;
  inputs: ExpertInput[];
  selected: Expert | null;
  actual: Expert | null;
  phase: TaskPhase;
  offer: TaskOffer | null;
  error: string | null;
}

export type DecisionReason = 'choice' | 'timeout' | 'append';

export interface StoredDecision {
  requestedAccepted: boolean;
  accepted: boolean;
  decidedAt: number;
  appendedInputs: unknown[] | null;
}

/** The back end as a task sees it. */
export interface ExpertTaskPort {
  /** Configures the conversation; answers the configuration id. An unusable expert throws `ExpertUnavailable`. */
  configure(task: ExpertTask, expert: Expert | null, final: boolean, continuation: boolean, signal: AbortSignal): Promise<string>;
  /** Sends the first attempt (`parts` null) or a continuation's parts. */
  submit(task: ExpertTask, configurationId: string, continuationParts: UserInputPart[] | null, signal: AbortSignal): Promise<void>;
  /** Readies the expert before configuring (checks for aborts). */
  prepare(expert: Expert, signal: AbortSignal): Promise<void>;
  stopAndWait(sessionId: string): Promise<void>;
  persistOffer(task: ExpertTask, offer: TaskOffer): Promise<void>;
  persistDecision(task: ExpertTask, requestId: string, accepted: boolean, appended: ExpertInput[] | null): Promise<StoredDecision>;
  /** Every change of a task, as a copy. */
  changed(task: ExpertTask): void;
  fallback(): void;
  decided(task: ExpertTask, offer: TaskOffer, accepted: boolean, reason: DecisionReason): void;
  /** Builds the continuation parts of a decision. */
  continuationParts(decision: ExpertDecisionKind, expert: Expert | null, inputs: readonly ExpertInput[]): UserInputPart[];
}

/** A waiting task as the back end's history kept it. */
export interface RestoredTask {
  logicalTurnId: string;
  requestId: string;
  question: ParsedRecommendation;
  expiresAt: number;
  target: Expert;
  selected: Expert | null;
  inputs: ExpertInput[];
  policy: RecommendationPolicy;
  decision: StoredDecision | null;
}

export class ExpertUnavailable extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ExpertUnavailable';
  }
}

export class TaskAborted extends Error {
  constructor() {
    super(t.kExpertTaskCancelled);
    this.name = 'AbortError';
  }
}

interface Running {
  task: ExpertTask;
  abort: AbortController;
  timer: ReturnType<typeof setTimeout> | null;
  /** Set once a send was attempted: before that nothing of the task reached the agent. */
  submitAttempted: boolean;
  cancelling: Promise<void> | null;
  restored: StoredDecision | null;
  /** A task brought back after a restart: its decision is not reported for analytics. */
  recovered: boolean;
}

export interface ControllerDeps {
  port: ExpertTaskPort;
  now: () => number;
  newId: () => string;
  /** The expert records the task may continue with (the task's catalog copy). */
  findExpert: (sessionId: string, id: string) => Expert | null;
  setTimer?: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clearTimer?: (timer: ReturnType<typeof setTimeout>) => void;
}

const kFinished: readonly TaskPhase[] = ['completed', 'cancelled'];
const kIdle: readonly TaskPhase[] = ['completed', 'cancelled', 'failed'];

export function createExpertTaskController(deps: ControllerDeps) {
  const { port } = deps;
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer));
  const tasks = new Map<string, Running>();
  const policies = new Map<string, RecommendationPolicy>();
  let disposed = false;

  const copy = (task: ExpertTask): ExpertTask => ({ ...task, inputs: [...task.inputs], offer: task.offer ? { ...task.offer } : null });
  const publish = (run: Running) => port.changed(copy(run.task));
  const current = (run: Running) => tasks.get(run.task.sessionId) === run && !run.abort.signal.aborted;
  function check(run: Running) {
    if (!current(run)) throw new TaskAborted();
  }
  function stopTimer(run: Running) {
    if (run.timer !== null) clearTimer(run.timer);
    run.timer = null;
  }
  function setPhase(run: Running, phase: TaskPhase, patch: Partial<ExpertTask> = {}) {
    Object.assign(run.task, patch, { phase });
    publish(run);
  }
  function fail(run: Running, failure: unknown): never {
    if (current(run)) {
      stopTimer(run);
      setPhase(run, 'failed', { offer: null, error: failure instanceof Error ? failure.message : String(failure) });
    }
    throw failure;
  }

  /** Configures and sends one attempt; falls back to ordinary mode when the expert is unusable. */
  async function attempt(run: Running, expert: Expert | null, final: boolean, continuation: ((expert: Expert | null) => UserInputPart[]) | null): Promise<Expert | null> {
    let configurationId: string;
    try {
      configurationId = await port.configure(run.task, expert, final, continuation !== null, run.abort.signal);
    } catch (failure) {
      if (!(failure instanceof ExpertUnavailable) || expert === null) throw failure;
      check(run);
      port.fallback();
      expert = null;
      final = true;
      configurationId = await port.configure(run.task, null, true, continuation !== null, run.abort.signal);
    }
    check(run);
    // A first attempt in fallback has nothing left to decide and runs at once in ordinary mode.
    if (continuation === null) setPhase(run, final ? 'executing' : 'evaluating', final ? { selected: null, actual: null } : {});
    run.submitAttempted = true;
    await port.submit(run.task, configurationId, continuation ? continuation(expert) : null, run.abort.signal);
    check(run);
    return expert;
  }

  function declineAtExpiry(run: Running, offer: TaskOffer) {
    run.timer = setTimer(() => {
      run.timer = null;
      void controller.resolve(run.task.sessionId, offer.requestId, false, null).catch(() => {});
    }, Math.max(0, offer.expiresAt - deps.now()));
  }

  async function cancelRun(run: Running): Promise<void> {
    if (kFinished.includes(run.task.phase)) return;
    if (run.cancelling) return run.cancelling;
    run.abort.abort();
    stopTimer(run);
    // A task that never sent anything has no turn in the agent to stop.
    if (!run.submitAttempted) {
      setPhase(run, 'cancelled', { offer: null });
      return;
    }
    setPhase(run, 'cancelling', { offer: null });
    run.cancelling = (async () => {
      try {
        await port.stopAndWait(run.task.sessionId);
        setPhase(run, 'cancelled');
      } catch (failure) {
        setPhase(run, 'failed', { error: failure instanceof Error ? failure.message : String(failure) });
        throw failure;
      } finally {
        run.cancelling = null;
      }
    })();
    return run.cancelling;
  }

  const controller = {
    get: (sessionId: string) => {
      const run = tasks.get(sessionId);
      return run ? copy(run.task) : null;
    },
    policy: (sessionId: string) => policies.get(sessionId) ?? kDefaultPolicy,

    /** Starts a task; a failed earlier task is cancelled first. */
    async start(sessionId: string, input: ExpertInput, expert: Expert | null, policy: RecommendationPolicy): Promise<void> {
      if (disposed) throw new TaskAborted();
      const previous = tasks.get(sessionId);
      if (previous && previous.task.phase === 'failed') await cancelRun(previous);
      if (previous && !kFinished.includes(previous.task.phase)) throw new Error(t.kExpertTaskStillRunning);
      if (previous) {
        previous.abort.abort();
        stopTimer(previous);
      }
      policies.set(sessionId, policy);
      const run: Running = {
        task: { sessionId, logicalTurnId: deps.newId(), inputs: [input], selected: expert, actual: null, phase: 'evaluating', offer: null, error: null },
        abort: new AbortController(),
        timer: null,
        submitAttempted: false,
        cancelling: null,
        restored: null,
        recovered: false,
      };
      tasks.set(sessionId, run);
      setPhase(run, 'initializing');
      try {
        let chosen = expert;
        let final = false;
        if (chosen) {
          try {
            await port.prepare(chosen, run.abort.signal);
          } catch (failure) {
            check(run);
            if (failure instanceof TaskAborted) throw failure;
            port.fallback();
            chosen = null;
            final = true;
          }
          check(run);
        }
        await attempt(run, chosen, final, null);
      } catch (failure) {
        if (!current(run)) throw failure instanceof TaskAborted ? failure : new TaskAborted();
        fail(run, failure);
      }
    },

    /** Takes a parsed recommendation as the task's offer; false when it is not acceptable now. */
    async offer(sessionId: string, question: ParsedRecommendation, requestId: string): Promise<boolean> {
      const run = tasks.get(sessionId);
      if (!run || run.task.phase !== 'evaluating') return false;
      const selected = run.task.selected;
      if ((question.kind === 'switch') !== (selected !== null) || question.expertId === selected?.id) return false;
      if (question.kind === 'recommend' && !mayRecommend(policies.get(sessionId) ?? kDefaultPolicy, question.expertId)) return false;
      const target = deps.findExpert(sessionId, question.expertId);
      if (!target) return false;
      const offer: TaskOffer = { requestId, question, expiresAt: deps.now() + kOfferLifetimeMs, target: { ...target } };
      setPhase(run, 'preparing');
      try {
        await port.persistOffer(run.task, offer);
      } catch (failure) {
        fail(run, failure);
      }
      if (!current(run)) return false;
      setPhase(run, 'waiting', { offer });
      declineAtExpiry(run, offer);
      return true;
    },

    /**
     * Brings back a task whose offer waited when the application stopped. With a stored decision,
     * or once the offer expired, it is resolved at once and the continuation is sent; otherwise
     * the offer waits again for what is left of its time.
     */
    async restoreChoice(sessionId: string, restored: RestoredTask): Promise<void> {
      if (disposed) throw new TaskAborted();
      const previous = tasks.get(sessionId);
      if (previous) {
        previous.abort.abort();
        stopTimer(previous);
      }
      policies.set(sessionId, restored.policy);
      const offer: TaskOffer = { requestId: restored.requestId, question: restored.question, expiresAt: restored.expiresAt, target: { ...restored.target } };
      const run: Running = {
        task: {
          sessionId,
          logicalTurnId: restored.logicalTurnId,
          inputs: [...restored.inputs],
          selected: restored.selected,
          actual: null,
          phase: 'waiting',
          offer,
          error: null,
        },
        abort: new AbortController(),
        timer: null,
        submitAttempted: true,
        cancelling: null,
        restored: restored.decision,
        recovered: true,
      };
      tasks.set(sessionId, run);
      publish(run);
      if (restored.decision || deps.now() >= offer.expiresAt) await controller.resolve(sessionId, offer.requestId, false, null);
      else declineAtExpiry(run, offer);
    },

    /** The user's (or the timer's) answer; appended inputs decline a recommendation and join the task. */
    async resolve(sessionId: string, requestId: string, accepted: boolean, appended: ExpertInput[] | null): Promise<void> {
      const run = tasks.get(sessionId);
      const offer = run?.task.offer;
      if (!run || run.task.phase !== 'waiting' || !offer || offer.requestId !== requestId) return;
      const restored = run.restored;
      let reason: DecisionReason = appended ? 'append' : deps.now() >= offer.expiresAt ? 'timeout' : 'choice';
      if (appended && offer.question.kind === 'switch' && !restored) throw new Error(t.kExpertSwitchPending);
      if (restored) {
        accepted = restored.accepted;
        appended = (restored.appendedInputs as ExpertInput[] | null) ?? null;
      } else if (reason !== 'choice') {
        accepted = false;
      }
      stopTimer(run);
      setPhase(run, 'preparing', { offer: null });
      try {
        if (!restored) {
          const stored = await port.persistDecision(run.task, requestId, accepted, appended);
          check(run);
          if (accepted && !stored.accepted) reason = 'timeout';
          accepted = stored.accepted;
          if (!run.recovered) port.decided(run.task, offer, accepted, reason);
        }
        let expert: Expert | null = accepted ? deps.findExpert(sessionId, offer.target.id) ?? null : run.task.selected;
        if (accepted && expert) {
          try {
            await port.prepare(expert, run.abort.signal);
          } catch (failure) {
            if (failure instanceof TaskAborted) throw failure;
            expert = null;
          }
          check(run);
        }
        if (accepted && !expert) port.fallback();
        if (appended) run.task.inputs.push(...appended);
        const decision: ExpertDecisionKind = accepted ? (expert ? 'accepted' : 'fallback') : 'declined';
        const used = await attempt(run, expert, true, (finalExpert) =>
          port.continuationParts(finalExpert === null && decision === 'accepted' ? 'fallback' : decision, finalExpert, run.task.inputs),
        );
        setPhase(run, 'executing', { actual: used });
      } catch (failure) {
        if (!current(run)) return;
        fail(run, failure);
      }
    },

    /** Tool use or an approval request: an evaluating task runs with its selected expert. */
    markExecuting(sessionId: string) {
      const run = tasks.get(sessionId);
      if (run?.task.phase === 'evaluating') setPhase(run, 'executing', { actual: run.task.selected });
    },

    complete(sessionId: string) {
      const run = tasks.get(sessionId);
      if (!run) return;
      if (run.task.phase === 'evaluating') setPhase(run, 'completed', { actual: run.task.selected });
      else if (run.task.phase === 'executing') setPhase(run, 'completed');
    },

    protocolError(sessionId: string, message: string) {
      const run = tasks.get(sessionId);
      if (!run || kIdle.includes(run.task.phase)) return;
      run.abort.abort();
      stopTimer(run);
      setPhase(run, 'failed', { offer: null, error: message });
    },

    /** The agent's turn was aborted. */
    observeAborted(sessionId: string) {
      const run = tasks.get(sessionId);
      if (!run || ['completed', 'cancelled', 'cancelling'].includes(run.task.phase)) return;
      run.abort.abort();
      stopTimer(run);
      setPhase(run, 'cancelled', { offer: null });
    },

    async cancel(sessionId: string): Promise<boolean> {
      const run = tasks.get(sessionId);
      if (!run) return false;
      await cancelRun(run);
      return true;
    },

    /** Cancels every task; fails when any could not be confirmed stopped. */
    async dispose(): Promise<void> {
      disposed = true;
      const outcomes = await Promise.allSettled([...tasks.values()].map(cancelRun));
      const failed = outcomes.find((o) => o.status === 'rejected');
      if (failed) throw (failed as PromiseRejectedResult).reason;
    },
  };
  return controller;
}

export type ExpertTaskController = ReturnType<typeof createExpertTaskController>;
