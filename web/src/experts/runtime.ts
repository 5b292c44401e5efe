// The expert task runtime of one account and agent link: it starts tasks with a copy of the
// catalog and the conversation's policy, carries out the controller's back-end calls, and watches
// the agent's events of the current task (recommendations, tool use, completion, aborts).
import type { Bridge } from '../bridge';
import type { Expert, UserInputPart } from '../bridge/commands';
import type { AgentEventPayload, ClientCaches, ExpertHook } from '../client/caches';
import type { Client } from '../client/client';
import { isObject } from '../model/json';
import type { PendingPermission } from '../model/permission';
import * as t from '../texts';
import { createExpertTaskController, ExpertUnavailable, TaskAborted, type DecisionReason, type ExpertTask, type TaskOffer } from './controller';
import { continuationParts, mergeExpertDisplay, type ExpertInput } from './display';
import { kExpertCallStart, parseExpertCall } from './expertCall';
import { composeExpertInstructions, kDefaultPolicy } from './instructions';
import type { RecoveredChoice } from './recovery';
import { showsToolUse } from './toolUse';

export { showsToolUse };

export const kExpertUnavailablePrefix = 'expert_package_unavailable:';

/** The agent's message text of an event, if it carries one. */
function agentText(msg: Record<string, unknown>): string | null {
  if (msg.type === 'agent_message' && typeof msg.message === 'string') return msg.message;
  if (msg.type !== 'item_completed' || !isObject(msg.item)) return null;
  const item = isObject(msg.item.AgentMessage) ? msg.item.AgentMessage : msg.item;
  if (typeof item.text === 'string' && (item.type === 'agent_message' || item.type === 'AgentMessage' || isObject(msg.item.AgentMessage))) return item.text;
  return null;
}

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export interface ExpertRuntimeDeps {
  bridge: Bridge;
  client: Client;
  caches: ClientCaches;
  account: string;
  /** The prepared catalog's experts, or null while there is none. */
  catalog: () => readonly Expert[] | null;
  now: () => number;
  newId: () => string;
  changed: (task: ExpertTask) => void;
  fallback: () => void;
  decided: (task: ExpertTask, offer: TaskOffer, accepted: boolean, reason: DecisionReason) => void;
}

export function createExpertRuntime(deps: ExpertRuntimeDeps) {
  const { bridge, client, caches } = deps;
  const catalogs = new Map<string, Expert[]>();
  const latestSubmitted = new Map<string, string>();
  const continuationConfigs = new Set<string>();
  const lastText = new Map<string, string>();
  const handled = new Set<string>();
  const deferredCompletion = new Map<string, string>();
  const starting = new Map<string, AbortController>();
  let disposed = false;

  const findExpert = (sessionId: string, id: string) => catalogs.get(sessionId)?.find((e) => e.id === id) ?? null;

  const controller = createExpertTaskController({
    now: deps.now,
    newId: deps.newId,
    findExpert,
    port: {
      async configure(task, expert, final, continuation, signal) {
        if (signal.aborted) throw new TaskAborted();
        const configurationId = deps.newId();
        await client.ensureActive(task.sessionId);
        try {
          await bridge.invoke('vestomar_configure_expert_session', {
            sessionId: task.sessionId,
            account: deps.account,
            configurationId,
            logicalTurnId: task.logicalTurnId,
            continuation,
            expert,
            instructions: composeExpertInstructions(catalogs.get(task.sessionId) ?? [], expert, controller.policy(task.sessionId), final),
          });
        } catch (failure) {
          if (message(failure).startsWith(kExpertUnavailablePrefix)) throw new ExpertUnavailable(message(failure));
          throw failure;
        }
        const previous = caches.expertConfigurationByTask.get(task.sessionId);
        if (previous !== undefined) {
          caches.expertDisplayByConfiguration.delete(previous);
          caches.expertHeaderEmitted.delete(previous);
        }
        for (const key of [...caches.expertContextByTurn.keys()]) if (key.startsWith(`${task.sessionId}:`)) caches.expertContextByTurn.delete(key);
        caches.expertConfigurationByTask.set(task.sessionId, configurationId);
        if (continuation) continuationConfigs.add(configurationId);
        if (signal.aborted) throw new TaskAborted();
        return configurationId;
      },
      async submit(task, configurationId, parts, signal) {
        if (signal.aborted) throw new TaskAborted();
        latestSubmitted.set(task.sessionId, configurationId);
        deferredCompletion.delete(task.sessionId);
        const first = task.inputs[0];
        const result = await client.session.promptAsync({
          sessionID: task.sessionId,
          parts: parts ?? task.inputs.flatMap((input) => input.parts),
          ...(parts === null && first?.layout ? { layout: first.layout } : {}),
          expertConfigurationId: configurationId,
          expertDisplay: mergeExpertDisplay(task.inputs),
        });
        if (result.error) throw result.error;
        if (result.data?.accepted !== true) throw new Error(t.kExpertSendUnconfirmed);
      },
      async prepare(_expert, signal) {
        if (signal.aborted) throw new TaskAborted();
      },
      stopAndWait: (sessionId) => bridge.invoke('vestomar_stop_and_wait', { sessionId, internal: false }).then(() => {}),
      async persistOffer(task, offer) {
        await bridge.invoke('vestomar_record_expert_offer', {
          sessionId: task.sessionId,
          logicalTurnId: task.logicalTurnId,
          offer: {
            requestId: offer.requestId,
            originalQuestion: offer.question.originalQuestion,
            kind: offer.question.kind,
            expiresAt: offer.expiresAt,
            target: offer.target,
            selected: task.selected,
            inputs: task.inputs,
          },
        });
      },
      persistDecision: (task, requestId, accepted, appended) =>
        bridge.invoke('vestomar_decide_expert_question', {
          sessionId: task.sessionId,
          logicalTurnId: task.logicalTurnId,
          requestId,
          accepted,
          appendedInputs: appended,
        }),
      changed(task) {
        const deferred = deferredCompletion.get(task.sessionId);
        if (deferred !== undefined && (task.phase === 'evaluating' || task.phase === 'executing')) {
          deferredCompletion.delete(task.sessionId);
          if (deferred === latestSubmitted.get(task.sessionId)) queueMicrotask(() => controller.complete(task.sessionId));
        }
        deps.changed(task);
      },
      fallback: deps.fallback,
      decided: deps.decided,
      continuationParts: (decision, expert, inputs): UserInputPart[] => continuationParts(decision, expert, inputs),
    },
  });

  function onTaskComplete(sessionId: string, configurationId: string, task: ExpertTask): boolean {
    if (handled.has(configurationId)) return true;
    const text = lastText.get(configurationId) ?? '';
    lastText.delete(configurationId);
    if (text.trimStart().startsWith(kExpertCallStart)) {
      handled.add(configurationId);
      const parsed = parseExpertCall(text, catalogs.get(sessionId) ?? [], task.selected);
      if (continuationConfigs.has(configurationId) || task.phase !== 'evaluating' || !parsed) {
        controller.protocolError(sessionId, t.kExpertProtocolError);
        return true;
      }
      void controller.offer(sessionId, parsed, deps.newId()).then(
        (taken) => {
          if (!taken) controller.protocolError(sessionId, t.kExpertProtocolError);
        },
        () => {},
      );
      return true;
    }
    if (task.phase === 'preparing') deferredCompletion.set(sessionId, configurationId);
    else controller.complete(sessionId);
    return false;
  }

  const hook: ExpertHook = {
    onEvent(payload: AgentEventPayload): boolean {
      if (disposed || typeof payload.conversationId !== 'string' || !isObject(payload.expertContext) || !isObject(payload.msg)) return false;
      const sessionId = payload.conversationId;
      const context = payload.expertContext;
      const task = controller.get(sessionId);
      const configurationId = context.configurationId;
      if (!task || typeof configurationId !== 'string' || context.logicalTurnId !== task.logicalTurnId || configurationId !== latestSubmitted.get(sessionId)) return false;
      const msg = payload.msg;
      const text = agentText(msg);
      if (text !== null) lastText.set(configurationId, text);
      if (msg.type === 'task_complete') return onTaskComplete(sessionId, configurationId, task);
      if (msg.type === 'turn_aborted') controller.observeAborted(sessionId);
      else if (showsToolUse(msg)) controller.markExecuting(sessionId);
      return false;
    },
    claimRequest(request: PendingPermission): boolean {
      controller.markExecuting(request.sessionID);
      return false;
    },
  };

  return {
    hook,
    get: controller.get,
    ownsSession: (sessionId: string) => starting.has(sessionId) || controller.get(sessionId) !== null,

    async start(sessionId: string, input: ExpertInput, expert: Expert | null): Promise<void> {
      if (disposed) throw new Error(t.kExpertRuntimeClosed);
      if (starting.has(sessionId)) throw new Error(t.kExpertStartPreparing);
      const existing = controller.get(sessionId);
      if (existing && !['completed', 'cancelled', 'failed'].includes(existing.phase)) throw new Error(t.kExpertTaskStillRunning);
      const abort = new AbortController();
      starting.set(sessionId, abort);
      try {
        const catalog = deps.catalog();
        if (!catalog) throw new Error(t.kExpertCatalogNotReady);
        const history = await bridge.invoke('vestomar_expert_history', { sessionId });
        if (disposed || abort.signal.aborted) throw new TaskAborted();
        latestSubmitted.delete(sessionId);
        deferredCompletion.delete(sessionId);
        catalogs.set(sessionId, catalog.map((e) => ({ ...e })));
        const start = controller.start(sessionId, input, expert, history?.policy ?? kDefaultPolicy);
        starting.delete(sessionId);
        await start;
      } finally {
        if (starting.get(sessionId) === abort) starting.delete(sessionId);
      }
    },
    /** Answers whether the runtime owned the conversation and cancelled its task. */
    async cancel(sessionId: string): Promise<boolean> {
      const start = starting.get(sessionId);
      if (start) {
        start.abort();
        starting.delete(sessionId);
      }
      return (await controller.cancel(sessionId)) || start !== undefined;
    },
    resolve: (sessionId: string, requestId: string, accepted: boolean, appended: ExpertInput[] | null) =>
      controller.resolve(sessionId, requestId, accepted, appended),
    /**
     * Takes over a conversation's waiting question from the back end's history, unless the runtime
     * is disposed or already starting or holding a task there.
     */
    async restore(sessionId: string, choice: RecoveredChoice): Promise<void> {
      if (disposed || starting.has(sessionId) || controller.get(sessionId) !== null) return;
      latestSubmitted.set(sessionId, choice.configurationId);
      deferredCompletion.delete(sessionId);
      catalogs.set(sessionId, choice.selected ? [{ ...choice.target }, { ...choice.selected }] : [{ ...choice.target }]);
      caches.expertConfigurationByTask.set(sessionId, choice.configurationId);
      await controller.restoreChoice(sessionId, choice);
    },
    async dispose(): Promise<void> {
      disposed = true;
      for (const abort of starting.values()) abort.abort();
      starting.clear();
      try {
        await controller.dispose();
      } catch {
        throw new Error(t.kExpertOwnershipStopUnconfirmed);
      }
    },
  };
}

export type ExpertRuntime = ReturnType<typeof createExpertRuntime>;
