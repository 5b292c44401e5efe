// The selected task: loading its history (after a health check), its messages and todos, and the
// message events that change them. Events of the task that arrive while its history loads are
// replayed over the loaded history, so nothing streamed meanwhile is lost.
import { batch, createMemo, createSignal, type Accessor } from 'solid-js';
import { checkHealth } from '../../client/health';
import { unwrapResult, withTimeout } from '../../client/result';
import type { SessionInfo } from '../../client/sessionInfo';
import type { MessageEntry, MessagePart, Todo } from '../../model/message';
import * as t from '../../texts';
import type { InterfaceEvent } from '../../translate/events';
import { appendTextDelta, lastIndexWhere, removePart, roundHasAbortSummary, upsertInfo, upsertPart } from './messageOps';
import type { RunStatus, SessionShared } from './shared';

export const kSessionMessagesTimeoutMs = 12_000;
export const kSessionTodoTimeoutMs = 8_000;
export const kPermissionListTimeoutMs = 6_000;

export interface SelectionDeps {
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  sessions: Accessor<SessionInfo[]>;
  sessionStatusById: Accessor<Record<string, RunStatus>>;
  touchSession: (id: string, change: (s: SessionInfo) => SessionInfo) => void;
  /** Reloads the task list (a task opened from outside the list joins it). */
  loadSessions: () => Promise<void>;
  /** Reloads the waiting requests while `isCurrent` holds; the last step of opening a task. */
  refreshRequests: (isCurrent: () => boolean) => Promise<void>;
  random: () => number;
}

export function createSelection(shared: SessionShared, deps: SelectionDeps) {
  const { client, now, setError } = shared;
  const { selectedSessionId, setSelectedSessionId } = deps;
  const [messages, setMessages] = createSignal<MessageEntry[]>([]);
  const [todos, setTodos] = createSignal<Todo[]>([]);
  let selectionGeneration = 0;
  /** Events of the selected task that arrive while its history loads; replayed over the history. */
  let historyLoad: { generation: number; sessionId: string; events: InterfaceEvent[] } | null = null;

  const selectedSession = createMemo(() => deps.sessions().find((s) => s.id === selectedSessionId()) ?? null);
  const selectedSessionStatus = createMemo<RunStatus>(() => {
    const id = selectedSessionId();
    return (id && deps.sessionStatusById()[id]) || 'idle';
  });

  /** Opens a task: health check, history, then todos and waiting requests. */
  async function selectSession(id: string): Promise<void> {
    const current = client();
    if (!current) return;
    selectionGeneration += 1;
    const generation = selectionGeneration;
    const isCurrent = () => !shared.disposed() && generation === selectionGeneration && client() === current && selectedSessionId() === id;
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
      if (directory) deps.touchSession(id, (s) => ({ ...s, directory }));
      // Opened from a notification or a link before the list knew of it: the sidebar lists it too.
      if (!deps.sessions().some((s) => s.id === id)) void deps.loadSessions();
    } catch (error) {
      if (isCurrent()) {
        shared.reportError(error, t.kLoadHistoryFailed);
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
    await withTimeout(deps.refreshRequests(isCurrent), kPermissionListTimeoutMs, 'permission.list').catch(() => {});
  }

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

  /** A message event of task `id`: applied when it is the selected task (and kept for replay while its history loads). */
  function applyToSelected(id: string, event: InterfaceEvent) {
    if (!isSelected(id)) return;
    if (historyLoad && historyLoad.sessionId === id) historyLoad.events.push(event);
    applyMessageEvent(event);
  }

  /** Shows a failed round as an error part of the last assistant message, once per error. */
  function addErrorPart(sessionId: string, error: string, errorCode: string | undefined) {
    const list = messages();
    const index = lastIndexWhere(list, (m) => m.info.role === 'assistant');
    const moment = now();
    const suffix = Math.floor(deps.random() * 36 ** 6).toString(36).padStart(6, '0');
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

  return {
    selectedSession,
    selectedSessionStatus,
    messages,
    setMessages,
    todos,
    setTodos,
    selectSession,
    isSelected,
    applyToSelected,
    addErrorPart,
  };
}

export type Selection = ReturnType<typeof createSelection>;
