// Per-client caches. They live as long as one client: every connect and every agent stop clears
// them together, so nothing learned about one agent run leaks into the next.
import type { ExpertDisplayInput } from '../bridge/commands';
import type { Todo } from '../model/message';
import type { PendingPermission } from '../model/permission';
import type { LiveConverter } from '../translate/liveConverter';
import type { InterfaceEvent } from '../translate/events';

/** The whole input of an expert task as the user wrote it, kept by configuration id. */
export type ExpertDisplay = ExpertDisplayInput;

export interface ExpertRunContext {
  configurationId: string;
  logicalTurnId: string;
  continuation: boolean;
  expert: unknown;
}

export interface ClientCaches {
  rolloutPathByTask: Map<string, string>;
  directoryByTask: Map<string, string>;
  pendingApprovals: Map<string, PendingPermission>;
  converterByTask: Map<string, LiveConverter>;
  todosByTask: Map<string, Todo[]>;
  activatedTasks: Set<string>;
  expertConfigurationByTask: Map<string, string>;
  expertDisplayByConfiguration: Map<string, ExpertDisplay>;
  expertHeaderEmitted: Set<string>;
  expertContextByTurn: Map<string, ExpertRunContext>;
  converterConfigurationByTask: Map<string, string>;
}

export function createClientCaches(): ClientCaches {
  return {
    rolloutPathByTask: new Map(),
    directoryByTask: new Map(),
    pendingApprovals: new Map(),
    converterByTask: new Map(),
    todosByTask: new Map(),
    activatedTasks: new Set(),
    expertConfigurationByTask: new Map(),
    expertDisplayByConfiguration: new Map(),
    expertHeaderEmitted: new Set(),
    expertContextByTurn: new Map(),
    converterConfigurationByTask: new Map(),
  };
}

export function clearClientCaches(caches: ClientCaches): void {
  for (const cache of Object.values(caches) as (Map<unknown, unknown> | Set<unknown>)[]) cache.clear();
}

/** Drops what the caches know about one task (after it was deleted). */
export function forgetTask(caches: ClientCaches, taskId: string): void {
  caches.rolloutPathByTask.delete(taskId);
  caches.directoryByTask.delete(taskId);
  caches.activatedTasks.delete(taskId);
  caches.converterByTask.delete(taskId);
  caches.todosByTask.delete(taskId);
}

/** The expert runtime's view of the event stream: it sees every event and request first. */
export interface ExpertHook {
  /** Returns true when the runtime consumed the event (its idle event is then dropped). */
  onEvent(payload: AgentEventPayload): boolean;
  /** Returns true when the runtime takes the request over; no card is then offered. */
  claimRequest(request: PendingPermission): boolean;
}

export interface AgentEventPayload {
  conversationId?: unknown;
  turnId?: unknown;
  expertContext?: unknown;
  msg?: unknown;
}

export type EventSink = (event: InterfaceEvent) => void;

/** The caches and the hook of the running page. */
export const pageCaches: ClientCaches = createClientCaches();

let expertHook: ExpertHook | null = null;
export const setExpertHook = (hook: ExpertHook | null) => {
  expertHook = hook;
};
export const currentExpertHook = () => expertHook;
