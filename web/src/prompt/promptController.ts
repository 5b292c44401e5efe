// The prompt controller: what the user is composing, the drafts that follow the selected task, the
// send (creating the task on its first message, moving pasted files into its directory, the
// optimistic message and the roll-back of a failure), stopping a running task and the end of a round.
import { batch, createEffect, createSignal, on, onCleanup, type Accessor } from 'solid-js';
import { silentExecutionAnalytics, type ExecutionAnalytics } from '../analytics/analytics';
import type { Bridge } from '../bridge';
import type { Client } from '../client/client';
import { unwrapResult } from '../client/result';
import type { SessionInfo } from '../client/sessionInfo';
import type { Attachment } from '../composer/attachment';
import { buildPromptMessage } from '../composer/message';
import { normalizeNodes, promptTextOf, removeAttachmentReferences, textToNodes, type PromptNode } from '../composer/nodes';
import { deleteUploads, findMissingAttachments, promoteStagedUploads, type Promotion } from '../composer/uploads';
import type { ExpertStore } from '../experts/expertStore';
import * as logs from '../logTexts';
import type { MessageEntry, MessagePart } from '../model/message';
import { blankMessageInfo } from '../model/message';
import { redactedErrorText } from '../shell/redact';
import { kOptimisticPrefix } from '../stores/session/messageOps';
import type { RunStatus } from '../stores/session/shared';
import type { KeyValueStorage } from '../stores/workspace/storage';
import * as t from '../texts';
import { createDraftMemory, draftKeyOf, kNewTaskDraftKey, readStoredDrafts, storeDraftText } from './drafts';

export const kDraftSaveDelayMs = 500;

export interface PromptSessionStore {
  messages: Accessor<MessageEntry[]>;
  setMessages: (next: MessageEntry[] | ((list: MessageEntry[]) => MessageEntry[])) => void;
  setSessions: (next: (list: SessionInfo[]) => SessionInfo[]) => void;
  loadSessions: () => Promise<void>;
  upsertOptimisticSession: (task: SessionInfo) => void;
  setSessionStatusById: (next: (prev: Record<string, RunStatus>) => Record<string, RunStatus>) => void;
  dismissPendingPermissionsForSession: (id: string, options?: { notifyHost?: boolean }) => void;
}

export interface PromptTitles {
  markPendingTitle: (id: string) => void;
  clearPendingTitle: (id: string) => void;
  recordPromptText: (id: string, text: string) => Promise<void>;
  ensureDefaultTitle: (id: string) => Promise<void>;
}

export interface PromptWorkspace {
  selectedWorkspacePath: Accessor<string | null>;
  lockSelectedWorkspace: () => void;
  notifySessionCreated: (sessionId: string, workspacePath: string | null | undefined) => void;
}

export interface PromptDeps {
  bridge: Pick<Bridge, 'invoke'>;
  client: Accessor<Client | null>;
  session: PromptSessionStore;
  titles: PromptTitles;
  workspace: PromptWorkspace;
  experts: Pick<ExpertStore, 'canAppend' | 'submit' | 'assertCanSubmit' | 'isActive' | 'cancel'>;
  gate: { ensureAllowedToSend: () => boolean | Promise<boolean> };
  selectedSessionId: Accessor<string | null>;
  setSelectedSessionId: (id: string | null) => void;
  setError: (text: string | null) => void;
  /** A warning notice. */
  toast: (text: string) => void;
  storage: KeyValueStorage;
  now?: () => number;
  refreshUserInfo?: () => Promise<unknown>;
  /** The execution reports; the send tells them what it knows of the round it starts. */
  execution?: ExecutionAnalytics;
}

export interface SendOptions {
  onForceUpdateBlocked?: () => void;
}

const createFailureTexts: [code: string, text: string][] = [
  ['workspace_directory_missing', t.kWorkspaceMissing],
  ['workspace_directory_permission_denied', t.kWorkspacePermissionDenied],
  ['workspace_directory_unavailable', t.kWorkspaceUnavailable],
];

/** The shown text of a failed task creation. */
export function createFailureText(message: string): string {
  return createFailureTexts.find(([code]) => message.includes(code))?.[1] ?? t.kCreateTaskFailed;
}

const failureMessage = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');
const isAbort = (error: unknown) => error instanceof Error && error.name === 'AbortError';

/** The messages with the abort summary added to the last round. */
export function withAbortSummary(list: MessageEntry[], sessionId: string, now: number): MessageEntry[] {
  const lastUser = list.map((m) => m.info.role).lastIndexOf('user');
  const lastAssistant = list.map((m) => m.info.role).lastIndexOf('assistant');
  const partOf = (messageId: string): MessagePart => ({
    id: `part_abort_${messageId.replace(/^msg_/, '')}`,
    sessionID: sessionId,
    messageID: messageId,
    type: 'abort-summary',
    text: t.kAbortSummaryText,
  });
  if (lastAssistant > lastUser && lastAssistant >= 0) {
    const entry = list[lastAssistant];
    if (entry.parts.some((p) => p.type === 'abort-summary')) return list;
    const next = list.slice();
    next[lastAssistant] = { ...entry, parts: [...entry.parts, partOf(entry.info.id)] };
    return next;
  }
  const id = `msg_abort_${now}`;
  return [...list, { info: blankMessageInfo(id, sessionId, 'assistant', now), parts: [partOf(id)] }];
}

class SendFailure extends Error {
  constructor(
    message: string,
    readonly fromExpert = false,
  ) {
    super(message);
  }
}

export function createPromptController(deps: PromptDeps) {
  const now = deps.now ?? Date.now;
  const execution = deps.execution ?? silentExecutionAnalytics;
  const { session, titles, workspace, experts, bridge } = deps;

  const [promptNodes, setNodesSignal] = createSignal<PromptNode[]>([]);
  const [attachments, setAttachments] = createSignal<Attachment[]>([]);
  const [busy, setBusy] = createSignal(false);
  const [isGenerating, setIsGenerating] = createSignal(false);
  const prompt = () => promptTextOf(promptNodes());

  const memory = createDraftMemory();
  let owner: string | undefined;
  let creatingTask = false;
  /** The directories of the tasks this run created: when a first send failed, sending again still
   * moves the pasted files into the task's directory. */
  const createdDirectories = new Map<string, string>();
  let generation = 0;

  const setPromptNodes = (nodes: PromptNode[]) => setNodesSignal(normalizeNodes(nodes));
  const setPrompt = (text: string) => setNodesSignal(textToNodes(text));
  const content = () => ({ nodes: promptNodes(), attachments: attachments() });
  const clearComposer = () =>
    batch(() => {
      setNodesSignal([]);
      setAttachments([]);
    });

  function deleteDraft(sessionId: string | null) {
    memory.delete(draftKeyOf(sessionId));
    if (sessionId) storeDraftText(deps.storage, sessionId, '');
  }

  /** Drops records whose files are gone, with their chips; answers whether any went. */
  function dropMissing(missing: ReadonlySet<string>): boolean {
    if (missing.size === 0) return false;
    batch(() => {
      setAttachments((list) => list.filter((a) => !missing.has(a.id)));
      setNodesSignal((nodes) => removeAttachmentReferences(nodes, missing));
    });
    deps.toast(t.kAttachmentsMissing);
    return true;
  }

  async function checkLoadedAttachments(expected: number, sessionId: string | null) {
    const loaded = attachments();
    if (loaded.length === 0) return;
    const missing = await findMissingAttachments(bridge, loaded);
    if (expected !== generation || deps.selectedSessionId() !== sessionId) return;
    if (dropMissing(missing) && owner !== undefined) memory.set(owner, content());
  }

  // The composer follows the selected task: its content is kept as the draft of the task it was
  // typed for, and the new task's draft comes back.
  createEffect(
    on(deps.selectedSessionId, (id) => {
      generation += 1;
      const key = draftKeyOf(id);
      if (creatingTask) {
        owner = key;
        return;
      }
      if (owner !== undefined) memory.set(owner, content());
      owner = key;
      const draft = memory.get(key);
      batch(() => {
        if (draft) {
          setNodesSignal(draft.nodes.slice());
          setAttachments(draft.attachments.slice());
        } else {
          setNodesSignal(id ? textToNodes(readStoredDrafts(deps.storage)[id] ?? '') : []);
          setAttachments([]);
        }
      });
      void checkLoadedAttachments(generation, id);
    }),
  );

  // The text draft of the selected task reaches local storage half a second after the last change.
  let draftTimer: ReturnType<typeof setTimeout> | undefined;
  createEffect(
    on([prompt, deps.selectedSessionId], () => {
      clearTimeout(draftTimer);
      draftTimer = setTimeout(() => {
        const id = deps.selectedSessionId();
        if (id && !creatingTask) storeDraftText(deps.storage, id, prompt());
      }, kDraftSaveDelayMs);
    }),
  );
  onCleanup(() => clearTimeout(draftTimer));

  const userMessageCount = (sessionId: string) =>
    session.messages().filter((m) => m.info.role === 'user' && m.info.sessionID === sessionId).length;

  function optimisticMessage(sessionId: string, layout: ReturnType<typeof buildPromptMessage>['layout'], list: Attachment[]): MessageEntry {
    const created = now();
    const id = `${kOptimisticPrefix}${sessionId}_${created}`;
    const info = { ...blankMessageInfo(id, sessionId, 'user', created), parentID: null, modelID: null, providerID: null, mode: null, agent: null, path: null };
    const parts = layout.nodes.map((node, index): MessagePart => {
      const base = { id: `part_${id}_${index}`, sessionID: sessionId, messageID: id };
      if (node.type === 'text') return { ...base, type: 'text', text: node.text };
      const previewUrl = list.find((a) => a.path === node.path)?.previewUrl;
      return {
        ...base,
        type: node.attachmentType,
        path: node.path,
        name: node.name,
        ...(previewUrl ? { previewUrl } : {}),
        occurrenceId: node.occurrenceId,
        presentation: node.presentation,
      } as MessagePart;
    });
    return { info, parts };
  }

  const removeOptimistic = () => session.setMessages((list) => list.filter((m) => !m.info.id.startsWith(kOptimisticPrefix)));

  /** After a failed send the copies go and the composer's attachments are the staged files again
   * (they stay until a send succeeds), so that sending once more still carries them. */
  function rollBackPromotion(promotion: Promotion) {
    void deleteUploads(bridge, promotion.promoted);
    const staged = new Map(promotion.obsolete.map((a) => [a.id, a]));
    setAttachments((list) => list.map((a) => staged.get(a.id) ?? a));
  }

  async function sendPrompt(options: SendOptions = {}): Promise<void> {
    if (busy()) return;
    const text = prompt().trim();
    if (text === '' && attachments().length === 0) return;

    if (!(await deps.gate.ensureAllowedToSend())) {
      // Sending is refused for this version: pasted files go, and so does what was typed.
      const uploads = attachments();
      clearComposer();
      deleteDraft(deps.selectedSessionId());
      void deleteUploads(bridge, uploads);
      options.onForceUpdateBlocked?.();
      return;
    }
    const client = deps.client();
    if (!client) return;

    const sentAt = now();
    setBusy(true);
    deps.setError(null);
    generation += 1;

    let sessionId = deps.selectedSessionId();
    let isNewTask = false;
    let pendingTitleSet = false;
    let promotion: Promotion | null = null;
    try {
      if (dropMissing(await findMissingAttachments(bridge, attachments()))) {
        if (prompt().trim() === '' && attachments().length === 0) return;
      }
      let directory = '';
      if (!sessionId) {
        const created = await client.session.create({ directory: workspace.selectedWorkspacePath() });
        if (created.error || !created.data) {
          console.error(logs.kLogCreateSessionFailed, created.error);
          throw new SendFailure(createFailureText(failureMessage(created.error)));
        }
        const task = created.data;
        sessionId = task.id;
        isNewTask = true;
        directory = (task.directory ?? '').trim();
        createdDirectories.set(sessionId, directory);
        workspace.lockSelectedWorkspace();
        creatingTask = true;
        memory.set(draftKeyOf(sessionId), content());
        memory.delete(kNewTaskDraftKey);
        owner = draftKeyOf(sessionId);
        session.upsertOptimisticSession(task);
        deps.setSelectedSessionId(sessionId);
        workspace.notifySessionCreated(sessionId, task.workspacePath);
      }
      const id = sessionId;
      if (!isNewTask) directory = createdDirectories.get(id) ?? '';

      let list = attachments();
      if (directory !== '') {
        promotion = await promoteStagedUploads(bridge, list, directory, id);
        list = promotion.attachments;
        setAttachments(list);
      }
      const message = buildPromptMessage(promptNodes(), list, userMessageCount(id) + 1);

      if (experts.canAppend(id)) {
        await experts.submit({ sessionId: id, parts: message.parts, layout: message.layout, isNewTask });
        clearComposer();
        deleteDraft(id);
        setIsGenerating(experts.isActive(id));
        return;
      }
      if (!isNewTask) experts.assertCanSubmit(id);

      const titleText = message.parts
        .filter((p): p is { type: 'text'; text: string } => p.type === 'text')
        .map((p) => p.text.trim())
        .join('\n');
      if (isNewTask && titleText.trim() !== '') {
        titles.markPendingTitle(id);
        pendingTitleSet = true;
      }
      session.setMessages((messages) => [...messages, optimisticMessage(id, message.layout, list)]);
      execution.prepare(id, {
        taskType: isNewTask ? 'initial' : 'follow_up',
        workspaceStatus: workspace.selectedWorkspacePath() ? 'bound' : 'default',
        attachmentCount: list.length,
      });

      let tookByExpert = false;
      try {
        tookByExpert = await experts.submit({ sessionId: id, parts: message.parts, layout: message.layout, isNewTask });
      } catch (error) {
        throw new SendFailure(failureMessage(error), true);
      }
      if (!tookByExpert) {
        const result = await client.session.promptAsync({ sessionID: id, parts: message.parts, layout: message.layout });
        if (result.error) {
          execution.drop(id);
          batch(() => {
            removeOptimistic();
            deps.setError(failureMessage(result.error).trim() || t.kSendFailed);
          });
          if (pendingTitleSet) titles.clearPendingTitle(id);
          if (isNewTask) void session.loadSessions().catch(() => {});
          if (promotion) rollBackPromotion(promotion);
          return;
        }
      }

      if (titleText.trim() !== '') {
        void titles.recordPromptText(id, titleText).catch((error) => console.warn(logs.kLogTitleRecordFailed, error));
      } else if (isNewTask && list.length > 0) {
        void titles.ensureDefaultTitle(id).catch((error) => console.warn(logs.kLogDefaultTitleFailed, error));
      }
      if (promotion) void deleteUploads(bridge, promotion.obsolete);
      clearComposer();
      deleteDraft(id);
      if (isNewTask) memory.delete(kNewTaskDraftKey);
      setIsGenerating(tookByExpert ? experts.isActive(id) : true);
      session.setSessions((tasks) =>
        tasks.map((task) =>
          task.id === id
            ? { ...task, time: { ...task.time, updated: now() }, lastUserMessageAt: Math.max(task.lastUserMessageAt ?? 0, sentAt) }
            : task,
        ),
      );
      void session.loadSessions().catch(() => {});
    } catch (error) {
      if (sessionId) execution.drop(sessionId);
      removeOptimistic();
      if (!isAbort(error)) deps.setError(error instanceof SendFailure ? error.message || t.kSendFailed : redactedErrorText(error));
      setIsGenerating(false);
      if (pendingTitleSet && sessionId) titles.clearPendingTitle(sessionId);
      if (isNewTask) void session.loadSessions().catch(() => {});
      const fromExpert = error instanceof SendFailure && error.fromExpert;
      if (promotion && !fromExpert) rollBackPromotion(promotion);
    } finally {
      creatingTask = false;
      setBusy(false);
    }
  }

  async function abortSession(): Promise<void> {
    const client = deps.client();
    const id = deps.selectedSessionId();
    if (!client || !id) return;
    const stop = (notifyHost: boolean) =>
      batch(() => {
        setIsGenerating(false);
        session.setSessionStatusById((prev) => ({ ...prev, [id]: 'idle' }));
        session.dismissPendingPermissionsForSession(id, notifyHost ? {} : { notifyHost: false });
        session.setMessages((list) => withAbortSummary(list, id, now()));
      });
    let ownedByExpert = false;
    try {
      ownedByExpert = await experts.cancel(id);
    } catch (error) {
      deps.setError(failureMessage(error) || redactedErrorText(error));
      return;
    }
    if (ownedByExpert) {
      stop(false);
      return;
    }
    stop(true);
    try {
      unwrapResult(await client.session.abort({ sessionID: id }));
    } catch (error) {
      console.warn(logs.kLogAbortFailed, error);
    }
  }

  return {
    prompt,
    setPrompt,
    promptNodes,
    setPromptNodes,
    attachments,
    setAttachments,
    busy,
    isGenerating,
    sendPrompt,
    abortSession,
    /** A round of the task ended. */
    onSessionIdle: (_sessionId: string) => {
      setIsGenerating(false);
      void deps.refreshUserInfo?.().catch((error) => console.warn(logs.kLogUserInfoRefreshFailed, error));
    },
    /** A deleted task leaves no draft behind, in memory or in storage. */
    forgetDraft: (sessionId: string) => deleteDraft(sessionId),
  };
}

export type PromptController = ReturnType<typeof createPromptController>;
