// The session context the conversation page reads: the session store seen through the hidden
// tasks of workspace deletions, with titles and reactions beside it.
import { createMemo, type Accessor } from 'solid-js';
import type { ReactionStore, Reaction } from '../reactions';
import type { TitleStore } from '../titles';
import type { SessionStore } from './sessionStore';
import { deriveSidebarSessions, type SidebarSession } from './sidebarList';

export interface SessionContextDeps {
  store: SessionStore;
  titles: TitleStore;
  reactions: ReactionStore;
  hiddenSessionIds: Accessor<ReadonlySet<string>>;
  pendingOffers: Accessor<ReadonlyMap<string, { since: number }>>;
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  /** Starts a new task in the workspace store. */
  startNewTask: () => void;
}

export function createSessionContextValue(deps: SessionContextDeps) {
  const { store, titles, reactions } = deps;
  let previous = new Map<string, SidebarSession>();

  const sessions = createMemo(() => {
    const rows = deriveSidebarSessions(
      {
        sessions: store.sessions(),
        statusById: store.sessionStatusById(),
        pending: store.pendingPermissions(),
        hidden: deps.hiddenSessionIds(),
        storedTitle: (id) => titles.titleBySessionId()[id]?.title,
        isPendingTitle: titles.isPendingTitle,
        offers: deps.pendingOffers(),
      },
      previous,
    );
    previous = new Map(rows.map((row) => [row.id, row]));
    return rows;
  });

  const activePermission = createMemo(() => {
    const hidden = deps.hiddenSessionIds();
    const visible = store.pendingPermissions().filter((r) => !hidden.has(r.sessionID));
    const id = deps.selectedSessionId();
    return (id ? visible.find((r) => r.sessionID === id) : visible[0]) ?? null;
  });

  function createSessionAndOpen() {
    deps.startNewTask();
    deps.setSelectedSessionId(null);
    store.setMessages([]);
    store.setTodos([]);
  }

  return {
    client: store.client,
    selectedSessionId: deps.selectedSessionId,
    setSelectedSessionId: deps.setSelectedSessionId,
    sessions,
    messages: store.messages,
    todos: store.todos,
    selectedSessionStatus: store.selectedSessionStatus,
    onRoundCompleted: store.onRoundCompleted,
    activePermission,
    permissionReplyBusy: store.permissionReplyBusy,
    respondPermission: store.respondPermission,
    respondUserInput: store.respondUserInput,
    updateDraftUserInputAnswers: store.updateDraftUserInputAnswers,
    selectSession: (id: string) => (deps.hiddenSessionIds().has(id) ? Promise.resolve() : store.selectSession(id)),
    renameSession: titles.renameSession,
    removeSessionTitle: titles.removeSession,
    assistantReactionFor: reactions.reactionFor,
    toggleAssistantReaction: (sessionId: string, messageId: string, reaction: Reaction) => reactions.toggleReaction(sessionId, messageId, reaction),
    removeAssistantReactions: reactions.removeSession,
    createSessionAndOpen,
    activeSessionDirectory: () => store.selectedSession()?.directory?.trim() ?? '',
  };
}

export type SessionContextValue = ReturnType<typeof createSessionContextValue>;
