// The session store: the task list with run statuses, the selected task's messages and todos, and
// the approval and question requests waiting for the user. Each concern is a module of its own
// (sessionList, selection, pendingRequests, eventLoop); this assembles them into one store.
import { batch, onCleanup, type Accessor } from 'solid-js';
import { silentExecutionAnalytics, type ExecutionAnalytics, type TrackEvent } from '../../analytics/analytics';
import type { Client } from '../../client/client';
import { startSessionEvents } from './eventLoop';
import { createPendingRequests } from './pendingRequests';
import { createSelection } from './selection';
import { createSessionList } from './sessionList';
import { createSessionShared, type Notify } from './shared';

export { mergeSessions } from './sessionList';
export { kPermissionListTimeoutMs, kSessionMessagesTimeoutMs, kSessionTodoTimeoutMs } from './selection';
export type { Notify, PendingRequest, RunStatus } from './shared';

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

export function createSessionStore(deps: SessionStoreDeps) {
  const { client, selectedSessionId, setSelectedSessionId } = deps;
  const shared = createSessionShared({ client, now: deps.now ?? Date.now, setError: deps.setError });

  const list = createSessionList(shared);
  const selection = createSelection(shared, {
    selectedSessionId,
    setSelectedSessionId,
    sessions: list.sessions,
    sessionStatusById: list.sessionStatusById,
    touchSession: list.touchSession,
    loadSessions: list.loadSessions,
    refreshRequests: (isCurrent) => requests.refreshPendingPermissions(isCurrent),
    random: deps.random ?? Math.random,
  });
  const requests = createPendingRequests(shared, {
    selectedSessionId,
    messages: selection.messages,
    setMessages: selection.setMessages,
  });
  const events = startSessionEvents(shared, {
    list,
    selection,
    requests,
    selectedSessionId,
    setSelectedSessionId,
    onSessionDeleted: deps.onSessionDeleted,
    notify: deps.notify,
    track: deps.track ?? (() => {}),
    execution: deps.execution ?? silentExecutionAnalytics,
  });
  onCleanup(shared.dispose);

  return {
    // views
    client,
    sessions: list.sessions,
    sessionsLoaded: list.sessionsLoaded,
    listedSessionIds: list.listedSessionIds,
    sessionStatusById: list.sessionStatusById,
    selectedSession: selection.selectedSession,
    selectedSessionStatus: selection.selectedSessionStatus,
    messages: selection.messages,
    todos: selection.todos,
    pendingPermissions: requests.pendingPermissions,
    permissionReplyBusy: requests.permissionReplyBusy,
    activePermission: requests.activePermission,
    // operations
    loadSessions: list.loadSessions,
    upsertOptimisticSession: list.upsertOptimisticSession,
    selectSession: selection.selectSession,
    refreshPendingPermissions: requests.refreshPendingPermissions,
    respondPermission: requests.respondPermission,
    respondUserInput: requests.respondUserInput,
    dismissPendingPermissionsForSession: requests.dismissPendingPermissionsForSession,
    updateDraftUserInputAnswers: requests.updateDraftUserInputAnswers,
    onRoundCompleted: list.onRoundCompleted,
    setOnSessionIdle: events.setOnSessionIdle,
    /** Shows no task: deselects it and clears messages, todos, waiting requests and run statuses. */
    clearView() {
      batch(() => {
        setSelectedSessionId(null);
        selection.setMessages([]);
        selection.setTodos([]);
        requests.setPendingPermissions([]);
        list.setSessionStatusById({});
      });
    },
    setSessions: list.setSessions,
    setSessionStatusById: list.setSessionStatusById,
    setMessages: selection.setMessages,
    setTodos: selection.setTodos,
    setPendingPermissions: requests.setPendingPermissions,
    /** Ends the store: later answers are dropped. */
    dispose: shared.dispose,
  };
}

export type SessionStore = ReturnType<typeof createSessionStore>;
