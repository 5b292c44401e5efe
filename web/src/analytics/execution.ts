// The execution reports of a task's round: its start (with what the send knew of it), its tools'
// status changes, its plan and its end with the duration. A round is one run of the task from
// "running" to its end; the agent may repeat "running" within a round, which starts nothing new.
import type { MessagePart, Todo, ToolPart } from '../model/message';
import type { Properties } from './tracker';

export type ExecutionOutcome = 'success' | 'failed' | 'aborted';

/** What the send of a message knows of the round it starts. */
export interface ExecutionContext {
  taskType: 'initial' | 'follow_up';
  workspaceStatus: 'bound' | 'default';
  attachmentCount: number;
}

/** Follows one task's round from its start to its end, for the execution reports. */
export interface ExecutionAnalytics {
  /** Kept for the next round of the task (the send of a message). */
  prepare(sessionId: string, context: ExecutionContext): void;
  /** Forgets a prepared context whose send failed. */
  drop(sessionId: string): void;
  start(sessionId: string, turnId?: string): void;
  tool(sessionId: string, part: MessagePart, turnId?: string): void;
  plan(sessionId: string, todos: Todo[]): void;
  /** `errorCode` is the agent's code for a failure, never its text. */
  finish(sessionId: string, outcome: ExecutionOutcome, errorCode?: string, turnId?: string): void;
}

export const silentExecutionAnalytics: ExecutionAnalytics = {
  prepare() {},
  drop() {},
  start() {},
  tool() {},
  plan() {},
  finish() {},
};

interface Round {
  turnId: string | null;
  startedAt: number;
  plan: Todo[] | null;
}

export function createExecutionAnalytics(track: (key: string, properties?: Properties) => void, now: () => number): ExecutionAnalytics {
  const prepared = new Map<string, ExecutionContext>();
  const rounds = new Map<string, Round>();
  /** The last status of each tool call, per task. */
  const tools = new Map<string, Map<string, string>>();

  const turnOf = (sessionId: string, given?: string) => given ?? rounds.get(sessionId)?.turnId ?? null;

  function planChanges(sessionId: string, round: Round, todos: Todo[]) {
    const ids = { session_id: sessionId, turn_id: round.turnId };
    const before = round.plan;
    round.plan = todos.map((todo) => ({ ...todo }));
    if (before === null || before.length === 0) {
      if (todos.length > 0) track('plan_created', { ...ids, step_count: todos.length });
      return;
    }
    const sameSteps = before.length === todos.length && before.every((step, i) => step.content === todos[i].content);
    if (!sameSteps) {
      const reason = todos.length > before.length ? 'steps_added' : todos.length < before.length ? 'steps_removed' : 'steps_changed';
      track('plan_updated', { ...ids, old_step_count: before.length, new_step_count: todos.length, update_reason: reason });
      return;
    }
    todos.forEach((step, i) => {
      if (step.status !== before[i].status) {
        track('plan_step_status_changed', { ...ids, step_index: i, old_status: before[i].status, new_status: step.status });
      }
    });
  }

  return {
    prepare: (sessionId, context) => void prepared.set(sessionId, context),
    drop: (sessionId) => void prepared.delete(sessionId),
    start(sessionId, turnId) {
      if (rounds.has(sessionId)) return;
      const context = prepared.get(sessionId);
      prepared.delete(sessionId);
      rounds.set(sessionId, { turnId: turnId ?? null, startedAt: now(), plan: null });
      track('execution_started', {
        session_id: sessionId,
        turn_id: turnId,
        task_type: context?.taskType,
        workspace_status: context?.workspaceStatus,
        has_attachment: context ? context.attachmentCount > 0 : undefined,
        attachment_count: context?.attachmentCount,
      });
    },
    tool(sessionId, part, turnId) {
      if (part.type !== 'tool') return;
      const { id, tool, state } = part as ToolPart;
      if (typeof state?.status !== 'string') return;
      const known = tools.get(sessionId) ?? new Map<string, string>();
      tools.set(sessionId, known);
      const status = state.status;
      const before = known.get(id);
      if (before === status) return;
      known.set(id, status);
      track('tool_status_changed', {
        session_id: sessionId,
        turn_id: turnOf(sessionId, turnId),
        tool_id: id,
        tool_type: tool,
        old_status: before,
        new_status: status,
      });
    },
    plan(sessionId, todos) {
      const round = rounds.get(sessionId);
      if (round) planChanges(sessionId, round, todos);
    },
    finish(sessionId, outcome, errorCode, turnId) {
      const round = rounds.get(sessionId);
      tools.delete(sessionId);
      if (!round) return;
      rounds.delete(sessionId);
      const properties = {
        session_id: sessionId,
        turn_id: turnId ?? round.turnId,
        execution_status: outcome,
        duration: now() - round.startedAt,
        error_code: outcome === 'failed' ? (errorCode ?? 'unknown') : undefined,
        has_plan: (round.plan?.length ?? 0) > 0,
        plan_step_count: round.plan?.length ?? 0,
      };
      track('execution_finished', properties);
      if (outcome === 'success') track('execution_succeeded', properties);
      if (outcome === 'failed') track('execution_failed', properties);
    },
  };
}
