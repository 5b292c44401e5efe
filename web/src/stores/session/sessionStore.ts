// The session store: the task list with run statuses, the selected task's messages and todos, and
// the approval and question requests waiting for the user.
import { batch, createEffect, createMemo, createSignal, on, onCleanup, type Accessor } from 'solid-js';
import { silentExecutionAnalytics, type ExecutionAnalytics, type TrackEvent } from '../../analytics/analytics';
import type { Client } from '../../client/client';
import { checkHealth } from '../../client/health';
import { errorMessage, unwrapResult, withTimeout } from '../../client/result';
import type { SessionInfo } from '../../client/sessionInfo';
import { contentPolicyCodes } from '../../model/agentErrors';
import { isObject } from '../../model/json';
import type { MessageEntry, MessagePart, Todo } from '../../model/message';
import type { PendingPermission } from '../../model/permission';
import * as t from '../../texts';
import type { InterfaceEvent } from '../../translate/events';
import {
  appendTextDelta,
  insertSummary,
  lastIndexWhere,
  removePart,
  removeSummary,
  roundHasAbortSummary,
  upsertInfo,
  upsertPart,
} from './messageOps';

export type RunStatus = 'idle' | 'running' | 'retry';
export type PendingRequest = PendingPermission & { receivedAt: number };
export type Notify = (title: string, body: string, sessionId: string) => void;

export interface SessionStoreDeps {
  client: Accessor<Client | null>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  setError: (text: string | null) => void;
  onSessionDeleted?: (id: string) => void;
  notify: Notify;
  now?: () => number;
  random?: () => number;
  track?: TrackEvent;
  execution?: ExecutionAnalytics;
}

export const kSessionMessagesTimeoutMs = 12_000;
export const kSessionTodoTimeoutMs = 8_000;
export const kPermissionListTimeoutMs = 6_000;

const idleErrorSkips = ['Reconnecting', 'CLI process exited'];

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

export function createSessionStore(deps: SessionStoreDeps) {
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const track = deps.track ?? (() => {});
  const execution = deps.execution ?? silentExecutionAnalytics;
  const { client, selectedSessionId, setSelectedSessionId, setError } = deps;

  const [sessions, setSessions] = createSignal<SessionInfo[]>([]);
  const [sessionStatusById, setStatusMap] = createSignal<Record<string, RunStatus>>({});
  const [messages, setMessages] = createSignal<MessageEntry[]>([]);
  const [todos, setTodos] = createSignal<Todo[]>([]);
  const [pendingPermissions, setPendingPermissions] = createSignal<PendingRequest[]>([]);
  const [permissionReplyBusy, setPermissionReplyBusy] = createSignal(false);
  const [loadedFor, setLoadedFor] = createSignal<Client | null>(null);

  const draftAnswers = new Map<string, Record<string, unknown>>();
  const dismissed = new Set<string>();
  const optimistic = new Set<string>();
  let listLoad: { client: Client; promise: Promise<void> } | null = null;
  let selectionGeneration = 0;
  let disposed = false;
  const roundListeners = new Set<(sessionId: string) => void>();
  const lastStatus = new Map<string, RunStatus>();
  let onSessionIdle: (sessionId: string) => void = () => {};
  /** Events of the selected task that arrive while its history loads; replayed over the history. */
  let historyLoad: { generation: number; sessionId: string; events: InterfaceEvent[] } | null = null;

  const sessionsLoaded = createMemo(() => client() !== null && loadedFor() === client());
  const selectedSession = createMemo(() => sessions().find((s) => s.id === selectedSessionId()) ?? null);
  const selectedSessionStatus = createMemo<RunStatus>(() => {
    const id = selectedSessionId();
    return (id && sessionStatusById()[id]) || 'idle';
  });
  const activePermission = createMemo(() => {
    const id = selectedSessionId();
    const list = pendingPermissions();
    return (id ? list.find((r) => r.sessionID === id) : list[0]) ?? null;
  });

  function reportError(error: unknown, fallback: string) {
    const text = error instanceof Error ? error.message : fallback;
    if (text) setError(text);
  }

  function setSessionStatusById(next: Record<string, RunStatus> | ((prev: Record<string, RunStatus>) => Record<string, RunStatus>)) {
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

  const touchSession = (id: string, change: (s: SessionInfo) => SessionInfo) =>
    setSessions((list) => (list.some((s) => s.id === id) ? list.map((s) => (s.id === id ? change(s) : s)) : list));

  // Task list ---------------------------------------------------------------------------------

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
        if (client() === current) reportError(error, t.kLoadSessionsFailed);
      } finally {
        if (listLoad?.promise === promise) listLoad = null;
      }
    })();
    listLoad = { client: current, promise };
    return promise;
  }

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

  // Selection ---------------------------------------------------------------------------------

  async function selectSession(id: string): Promise<void> {
    const current = client();
    if (!current) return;
    selectionGeneration += 1;
    const generation = selectionGeneration;
    const isCurrent = () => !disposed && generation === selectionGeneration && client() === current && selectedSessionId() === id;
    batch(() => {
      setSelectedSessionId(id);
      setMessages([]);
      setTodos([]);
      setError(null);
    });
    historyLoad = { generation, sessionId: id, events: [] };
    try {
      if ((await checkHealth(() => current.global.health(), isCurrent)) === 'not current') return;
      const history = unwrapResult(await withTimeout(current.session.messages({ sessionID: id }), kSessionMessagesTimeoutMs, 'session.messages'));
      if (!isCurrent()) return;
      const buffered = historyLoad?.generation === generation ? historyLoad.events : [];
      historyLoad = null;
      batch(() => {
        setMessages(history.map((m) => ({ info: m.info, parts: m.parts ?? [] })));
        for (const event of buffered) applyMessageEvent(event);
      });
      const directory = current.knownDirectory(id);
      if (directory) touchSession(id, (s) => ({ ...s, directory }));
    } catch (error) {
      if (isCurrent()) {
        reportError(error, t.kLoadHistoryFailed);
        throw error;
      }
      return;
    } finally {
      if (historyLoad?.generation === generation) historyLoad = null;
    }
    let todoList: Todo[] = [];
    try {
      todoList = unwrapResult(await withTimeout(current.session.todo({ sessionID: id }), kSessionTodoTimeoutMs, 'session.todo'));
    } catch {
      todoList = [];
    }
    if (isCurrent()) setTodos(todoList);
    await withTimeout(refreshPendingPermissions(isCurrent), kPermissionListTimeoutMs, 'permission.list').catch(() => {});
  }

  // Requests ----------------------------------------------------------------------------------

  async function refreshPendingPermissions(filter: () => boolean = () => true): Promise<void> {
    const current = client();
    if (!current) return;
    const applicable = () => !disposed && client() === current && filter();
    try {
      const listed = unwrapResult(await current.permission.list());
      if (!applicable()) return;
      const listedIds = new Set(listed.map((r) => r.id));
      for (const id of [...dismissed]) if (!listedIds.has(id)) dismissed.delete(id);
      const before = new Map(pendingPermissions().map((r) => [r.id, r.receivedAt]));
      setPendingPermissions(
        listed.filter((r) => !dismissed.has(r.id)).map((r) => ({ ...r, receivedAt: before.get(r.id) ?? now() })),
      );
    } catch (error) {
      if (applicable()) reportError(error, t.kRefreshPermissionsFailed);
    }
  }

  const summaryIds = (requestId: string, kind: 'approval' | 'user-input') => ({
    partId: `${kind}-summary-part-${requestId}`,
    messageId: `${kind}-summary-${requestId}`,
  });

  /** Adds the decision record to the request's task when it is shown; answers whether it was added. */
  function addSummary(request: PendingPermission, fields: Record<string, unknown>, kind: 'approval' | 'user-input'): boolean {
    if (request.sessionID !== selectedSessionId()) return false;
    const { partId, messageId } = summaryIds(request.id, kind);
    const before = messages();
    const after = insertSummary(before, { id: partId, sessionID: request.sessionID, type: `${kind}-summary`, ...fields }, messageId, now());
    if (after === before) return false;
    setMessages(after);
    return true;
  }

  function dropSummary(requestId: string, kind: 'approval' | 'user-input') {
    const { partId, messageId } = summaryIds(requestId, kind);
    setMessages((list) => removeSummary(list, partId, messageId));
  }

  const approvalFields = (request: PendingPermission, decision: 'approved' | 'denied') => ({
    approval_summary: { request, decision, content: 'permission' in request ? request.permission : '' },
  });
  const questionFields = (request: PendingPermission, answers: Record<string, unknown>) => ({
    user_input_summary: { questions: request.request_type === 'user_input' ? request.request.questions : [], answers },
  });

  /**
   * One answer to a waiting request: the decision record shows at once and is taken back when the
   * answer fails (the agent was never told, the request stays answerable). Answers whether the
   * answer was taken; false when busy, without a client, or failed, so the card stays.
   */
  async function answerRequest(
    requestId: string,
    kind: 'approval' | 'user-input',
    summary: (request: PendingPermission) => Record<string, unknown> | null,
    send: (current: Client) => Promise<{ data?: unknown; error?: unknown }>,
    after: () => Promise<void> | void,
  ): Promise<boolean> {
    const current = client();
    if (!current || permissionReplyBusy()) return false;
    setPermissionReplyBusy(true);
    setError(null);
    let summarised = false;
    try {
      const request = pendingPermissions().find((r) => r.id === requestId);
      const fields = request ? summary(request) : null;
      if (request && fields) summarised = addSummary(request, fields, kind);
      unwrapResult(await send(current));
      await after();
      return true;
    } catch (error) {
      if (summarised) dropSummary(requestId, kind);
      reportError(error, '');
      return false;
    } finally {
      setPermissionReplyBusy(false);
    }
  }

  const respondPermission = (requestId: string, reply: string) =>
    answerRequest(
      requestId,
      'approval',
      (request) =>
        request.request_type === 'exec' || request.request_type === 'patch'
          ? approvalFields(request, reply === 'approved' || reply === 'approved_for_session' ? 'approved' : 'denied')
          : null,
      (current) => current.permission.reply({ requestID: requestId, reply }),
      () => refreshPendingPermissions(),
    );

  const respondUserInput = (requestId: string, answers: Record<string, unknown>) =>
    answerRequest(
      requestId,
      'user-input',
      (request) => (request.request_type === 'user_input' ? questionFields(request, answers) : null),
      (current) => current.permission.replyUserInput({ requestID: requestId, answers }),
      () => {
        setPendingPermissions((list) => list.filter((r) => r.id !== requestId));
        draftAnswers.delete(requestId);
      },
    );

  function dismissPendingPermissionsForSession(sessionId: string, options: { notifyHost?: boolean } = {}) {
    const current = client();
    const requests = pendingPermissions().filter((r) => r.sessionID === sessionId);
    if (!current || requests.length === 0) return;
    const answers = new Map<string, Record<string, unknown>>();
    batch(() => {
      for (const request of requests) {
        dismissed.add(request.id);
        if (request.request_type === 'user_input') {
          const draft = draftAnswers.get(request.id) ?? {};
          answers.set(request.id, draft);
          addSummary(request, questionFields(request, draft), 'user-input');
          draftAnswers.delete(request.id);
        } else {
          addSummary(request, approvalFields(request, 'denied'), 'approval');
        }
      }
      const ids = new Set(requests.map((r) => r.id));
      setPendingPermissions((list) => list.filter((r) => !ids.has(r.id)));
    });
    if (options.notifyHost === false) return;
    for (const request of requests) {
      const sent =
        request.request_type === 'user_input'
          ? current.permission.replyUserInput({ requestID: request.id, answers: answers.get(request.id) ?? {} })
          : current.permission.reply({ requestID: request.id, reply: 'denied' });
      void sent.catch(() => {});
    }
  }

  // Events ------------------------------------------------------------------------------------

  /** The handlers that change the selected task's message list. */
  function applyMessageEvent(event: InterfaceEvent) {
    switch (event.type) {
      case 'message.updated':
        setMessages((list) => upsertInfo(list, event.properties.info));
        return;
      case 'message.part.updated': {
        const { part, delta } = event.properties;
        if (part.type === 'abort-summary' && roundHasAbortSummary(messages())) return;
        if (part.type === 'text' && typeof delta === 'string' && delta !== '') {
          setMessages((list) => appendTextDelta(list, part, delta, now()));
        } else {
          setMessages((list) => upsertPart(list, part, now()));
        }
        return;
      }
      case 'message.part.removed':
        setMessages((list) => removePart(list, event.properties.messageID, event.properties.partID));
        return;
      default:
        return;
    }
  }

  function isSelected(id: string | undefined): boolean {
    return id !== undefined && id !== '' && id === selectedSessionId();
  }

  function forSelectedMessages(id: string, event: InterfaceEvent) {
    if (!isSelected(id)) return;
    if (historyLoad && historyLoad.sessionId === id) historyLoad.events.push(event);
    applyMessageEvent(event);
  }

  function addErrorPart(sessionId: string, error: string, errorCode: string | undefined) {
    const list = messages();
    const index = lastIndexWhere(list, (m) => m.info.role === 'assistant');
    const moment = now();
    const suffix = Math.floor(random() * 36 ** 6).toString(36).padStart(6, '0');
    const part = { id: `error-${moment}-${suffix}`, sessionID: sessionId, type: 'error', text: error, ...(errorCode ? { errorCode } : {}) };
    if (index >= 0) {
      const same = list[index].parts.some(
        (p) => p.type === 'error' && (errorCode ? p.errorCode === errorCode : p.text === error),
      );
      if (same) return;
      setMessages(upsertPart(list, { ...part, messageID: list[index].info.id } as MessagePart, moment));
    } else {
      setMessages(upsertPart(list, { ...part, messageID: `placeholder-error-${moment}` } as MessagePart, moment));
    }
  }

  async function handle(event: InterfaceEvent): Promise<void> {
    switch (event.type) {
      case 'session.status': {
        const { sessionID, status, turnID } = event.properties;
        const next: RunStatus = status.type === 'busy' ? 'running' : status.type === 'retry' ? 'retry' : 'idle';
        setStatus(sessionID, next);
        if (next === 'running') execution.start(sessionID, turnID);
        return;
      }
      case 'session.aborted': {
        const { sessionID, turnID } = event.properties;
        execution.finish(sessionID, 'aborted', undefined, turnID);
        setStatus(sessionID, 'idle');
        onSessionIdle(sessionID);
        deps.notify(t.kNotificationTitle, t.kNotificationRoundAborted, sessionID);
        return;
      }
      case 'session.idle': {
        const { sessionID, error, errorCode, turnID } = event.properties;
        const failed = typeof error === 'string' && error !== '';
        if (failed && isSelected(sessionID) && !idleErrorSkips.some((prefix) => error.startsWith(prefix))) {
          addErrorPart(sessionID, error, errorCode);
        }
        if (errorCode && contentPolicyCodes.has(errorCode)) track('sensitive_content_blocked', { session_id: sessionID, error_code: errorCode });
        execution.finish(sessionID, failed ? 'failed' : 'success', failed ? error : undefined, turnID);
        touchSession(sessionID, (s) => ({ ...s, time: { ...s.time, updated: now() } }));
        setStatus(sessionID, 'idle');
        onSessionIdle(sessionID);
        if (pendingPermissions().some((r) => r.sessionID === sessionID)) await refreshPendingPermissions();
        deps.notify(t.kNotificationTitle, failed ? t.kNotificationRoundFailed : t.kNotificationRoundDone, sessionID);
        return;
      }
      case 'session.deleted': {
        const { sessionID } = event.properties;
        setSessions((list) => list.filter((s) => s.id !== sessionID));
        if (selectedSessionId() === sessionID) setSelectedSessionId(null);
        deps.onSessionDeleted?.(sessionID);
        return;
      }
      case 'message.updated': {
        const { info } = event.properties;
        if (info.sessionID) {
          const moment = now();
          touchSession(info.sessionID, (s) => ({
            ...s,
            time: { ...s.time, updated: moment },
            lastUserMessageAt:
              info.role === 'user' && (s.lastUserMessageAt === null || info.time.created > s.lastUserMessageAt)
                ? info.time.created
                : s.lastUserMessageAt,
          }));
        }
        forSelectedMessages(info.sessionID, event);
        return;
      }
      case 'message.part.updated': {
        const { part, turnID } = event.properties;
        if (part.type === 'tool') execution.tool(part.sessionID, part, turnID);
        forSelectedMessages(part.sessionID, event);
        return;
      }
      case 'message.part.removed':
        forSelectedMessages(event.properties.sessionID, event);
        return;
      case 'todo.updated': {
        const { sessionID, todos: list } = event.properties;
        if (!isSelected(sessionID)) return;
        setTodos(list);
        execution.plan(sessionID, list);
        return;
      }
      case 'permission.asked':
        await refreshPendingPermissions().catch(() => {});
        deps.notify(t.kNotificationApprovalTitle, t.kNotificationApprovalBody, event.properties.request.sessionID);
        return;
    }
  }

  function normalizeEvent(raw: unknown): InterfaceEvent | null {
    if (!isObject(raw)) return null;
    if (typeof raw.type === 'string') return { type: raw.type, properties: raw.properties ?? {} } as InterfaceEvent;
    if (isObject(raw.payload) && typeof raw.payload.type === 'string') {
      return { type: raw.payload.type, properties: raw.payload.properties ?? {} } as InterfaceEvent;
    }
    return null;
  }

  async function runEventLoop(current: Client, signal: AbortSignal) {
    try {
      const { stream } = unwrapResult(await current.event.subscribe(undefined, { signal }));
      for await (const raw of stream) {
        if (signal.aborted || disposed) break;
        const event = normalizeEvent(raw);
        if (event) await handle(event);
      }
    } catch (error) {
      const text = errorMessage(error);
      if (signal.aborted || disposed || /abort/i.test(text)) return;
      setError(text);
    }
  }

  createEffect(
    on(client, (current) => {
      if (!current) return;
      const controller = new AbortController();
      onCleanup(() => controller.abort());
      void runEventLoop(current, controller.signal);
    }),
  );
  onCleanup(() => {
    disposed = true;
  });

  return {
    // views
    client,
    sessions,
    sessionsLoaded,
    sessionStatusById,
    selectedSession,
    selectedSessionStatus,
    messages,
    todos,
    pendingPermissions,
    permissionReplyBusy,
    activePermission,
    // operations
    loadSessions,
    upsertOptimisticSession,
    selectSession,
    refreshPendingPermissions,
    respondPermission,
    respondUserInput,
    dismissPendingPermissionsForSession,
    updateDraftUserInputAnswers: (requestId: string, answers: Record<string, unknown>) => {
      draftAnswers.set(requestId, answers);
    },
    onRoundCompleted(listener: (sessionId: string) => void): () => void {
      roundListeners.add(listener);
      return () => roundListeners.delete(listener);
    },
    setOnSessionIdle(callback: ((sessionId: string) => void) | null) {
      onSessionIdle = callback ?? (() => {});
    },
    setSessions,
    setSessionStatusById,
    setMessages,
    setTodos,
    setPendingPermissions,
    /** Ends the store: later answers are dropped. */
    dispose() {
      disposed = true;
    },
  };
}

export type SessionStore = ReturnType<typeof createSessionStore>;
