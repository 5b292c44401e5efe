// The approval and question requests waiting for the user, and answering them. An answer shows
// its decision record in the task at once and takes it back when the answer fails.
import { batch, createMemo, createSignal, type Accessor, type Setter } from 'solid-js';
import type { QuestionAnswers } from '../../bridge/commands';
import type { Client } from '../../client/client';
import { unwrapResult } from '../../client/result';
import type { MessageEntry } from '../../model/message';
import type { PendingPermission } from '../../model/permission';
import * as t from '../../texts';
import { decisionRecordId, type DecisionKind } from './decisionRecords';
import { hasPart, insertSummary, removeSummary } from './messageOps';
import type { PendingRequest, SessionShared } from './shared';

export interface PendingRequestsDeps {
  selectedSessionId: Accessor<string | null>;
  /** The selected task's messages, where decision records show. */
  messages: Accessor<MessageEntry[]>;
  setMessages: Setter<MessageEntry[]>;
}

const summaryIds = (requestId: string, kind: DecisionKind) => ({
  partId: decisionRecordId(kind, requestId),
  messageId: `${kind}-summary-${requestId}`,
});

const approvalFields = (request: PendingPermission, decision: 'approved' | 'denied') => ({
  approval_summary: { request, decision, content: 'permission' in request ? request.permission : '' },
});

const questionFields = (request: PendingPermission, answers: QuestionAnswers) => ({
  user_input_summary: { questions: request.request_type === 'user_input' ? request.request.questions : [], answers },
});

export function createPendingRequests(shared: SessionShared, deps: PendingRequestsDeps) {
  const { client, now, setError } = shared;
  const { selectedSessionId, messages, setMessages } = deps;
  const [pendingPermissions, setPendingPermissions] = createSignal<PendingRequest[]>([]);
  const [permissionReplyBusy, setPermissionReplyBusy] = createSignal(false);
  const draftAnswers = new Map<string, QuestionAnswers>();
  /** Requests answered here whose removal the agent's list does not show yet. */
  const dismissed = new Set<string>();

  const activePermission = createMemo(() => {
    const id = selectedSessionId();
    const list = pendingPermissions();
    return (id ? list.find((r) => r.sessionID === id) : list[0]) ?? null;
  });

  /** Reloads the list; a request keeps the time it was first received. */
  async function refreshPendingPermissions(filter: () => boolean = () => true): Promise<void> {
    const current = client();
    if (!current) return;
    const applicable = () => !shared.disposed() && client() === current && filter();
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
      if (applicable()) shared.reportError(error, t.kRefreshPermissionsFailed);
    }
  }

  /** Adds the decision record to the request's task when it is shown; answers whether it was added. */
  function addSummary(request: PendingPermission, fields: Record<string, unknown>, kind: DecisionKind): boolean {
    if (request.sessionID !== selectedSessionId()) return false;
    const { partId, messageId } = summaryIds(request.id, kind);
    const list = messages();
    if (hasPart(list, partId)) return false;
    setMessages(insertSummary(list, { id: partId, sessionID: request.sessionID, type: `${kind}-summary`, ...fields }, messageId, now()));
    return true;
  }

  function dropSummary(requestId: string, kind: DecisionKind) {
    const { partId, messageId } = summaryIds(requestId, kind);
    setMessages((list) => removeSummary(list, partId, messageId));
  }

  /**
   * One answer to a waiting request: the decision record shows at once and is taken back when the
   * answer fails (the agent was never told, the request stays answerable). Answers whether the
   * answer was taken; false when busy, without a client, or failed, so the card stays.
   */
  async function answerRequest(
    requestId: string,
    kind: DecisionKind,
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
      shared.reportError(error, '');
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

  const respondUserInput = (requestId: string, answers: QuestionAnswers) =>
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

  /** Declines every request of the task (questions with their draft answers), recording each decision. */
  function dismissPendingPermissionsForSession(sessionId: string, options: { notifyHost?: boolean } = {}) {
    const current = client();
    const requests = pendingPermissions().filter((r) => r.sessionID === sessionId);
    if (!current || requests.length === 0) return;
    const answers = new Map<string, QuestionAnswers>();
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

  return {
    pendingPermissions,
    setPendingPermissions,
    permissionReplyBusy,
    activePermission,
    refreshPendingPermissions,
    respondPermission,
    respondUserInput,
    dismissPendingPermissionsForSession,
    updateDraftUserInputAnswers(requestId: string, answers: QuestionAnswers) {
      draftAnswers.set(requestId, answers);
    },
  };
}

export type PendingRequests = ReturnType<typeof createPendingRequests>;
