// The client: the conversation side's adapter to the back end. Every operation resolves to a
// {data | error} record and never rejects.
import { failureText, type Bridge, type CommandName, type CommandResult, type InvokeArgs } from '../bridge';
import type { DirectoryEntry, FileContent, QuestionAnswers, UserInputPart } from '../bridge/commands';
import { convertExpertReplay } from '../experts/replay';
import { kLogClientHealthFailed, kLogClientHistoryFailed } from '../logTexts';
import { isObject } from '../model/json';
import type { MessageEntry, Todo } from '../model/message';
import { normalizePermission, type PendingPermission } from '../model/permission';
import { kNewTaskTitle } from '../texts';
import type { InterfaceEvent } from '../translate/events';
import { translateHistory } from '../translate/history';
import { createLiveConverter } from '../translate/liveConverter';
import { forgetTask, type ClientCaches, type ExpertDisplay, type ExpertHook } from './caches';
import { createEventQueue } from './eventQueue';
import { adaptExpertEvents, isExpertCallText, readExpertContext } from './expertEvents';
import type { Health } from './health';
import { settle, type ClientResult } from './result';
import { listedElements, toSessionInfo, type SessionInfo } from './sessionInfo';

export interface PromptInput {
  sessionID: string;
  parts: UserInputPart[];
  layout?: unknown;
  expertConfigurationId?: string;
  expertDisplay?: ExpertDisplay;
}

export interface Client {
  global: { health(): Promise<ClientResult<Health>> };
  session: {
    list(): Promise<ClientResult<SessionInfo[]>>;
    create(input: { directory?: string | null }): Promise<ClientResult<SessionInfo>>;
    delete(input: { sessionID: string }): Promise<ClientResult<{ ok: unknown }>>;
    messages(input: { sessionID: string }): Promise<ClientResult<MessageEntry[]>>;
    todo(input: { sessionID: string }): Promise<ClientResult<Todo[]>>;
    promptAsync(input: PromptInput): Promise<ClientResult<{ accepted: true }>>;
    abort(input: { sessionID: string }): Promise<ClientResult<{ ok: true; aborted: true }>>;
    listReferences(): Promise<ClientResult<unknown[]>>;
    linkReference(): Promise<ClientResult<{ path: string }>>;
    unlinkReference(): Promise<ClientResult<{ ok: true }>>;
  };
  permission: {
    list(): Promise<ClientResult<PendingPermission[]>>;
    reply(input: { requestID: string; reply: string }): Promise<ClientResult<{ ok: true }>>;
    replyUserInput(input: { requestID: string; answers: QuestionAnswers }): Promise<ClientResult<{ ok: true }>>;
  };
  event: {
    subscribe(unused: unknown, options: { signal: AbortSignal }): Promise<ClientResult<{ stream: AsyncIterable<InterfaceEvent> }>>;
  };
  file: {
    list(input: { directory: string; path?: string }): Promise<ClientResult<DirectoryEntry[]>>;
    read(input: { directory: string; path: string }): Promise<ClientResult<FileContent>>;
  };
  /** Activates the task in the agent when this run has not yet; answers its workspace directory. */
  ensureActive(sessionID: string): Promise<string | undefined>;
  /** The workspace directory this client knows for the task. */
  knownDirectory(sessionID: string): string | undefined;
}

export interface ClientDeps {
  bridge: Bridge;
  caches: ClientCaches;
  now: () => number;
  expertHook: () => ExpertHook | null;
}

const notFoundCommand = /unknown command|command .* not found/i;
const conversationGone = /conversation not found|session not found/i;

/** A request id as the back end takes it: the decimal number. */
export function requestNumber(requestID: string): number {
  const value = Number.parseInt(requestID, 10);
  if (!Number.isSafeInteger(value) || value < 0) throw new Error(`Invalid request id: ${requestID}`);
  return value;
}

export function createClient(deps: ClientDeps): Client {
  const { bridge, caches, now } = deps;
  const call = async <K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>> => {
    try {
      return await bridge.invoke(cmd, ...args);
    } catch (reason) {
      throw new Error(failureText(reason));
    }
  };

  const cacheText = (map: Map<string, string>, id: string, value: unknown) => {
    const text = typeof value === 'string' ? value.trim() : '';
    if (text === '') map.delete(id);
    else map.set(id, text);
  };

  async function ensureActive(id: string): Promise<string | undefined> {
    const rollout = caches.rolloutPathByTask.get(id);
    if (caches.activatedTasks.has(id) || !rollout) {
      caches.activatedTasks.add(id);
      return caches.directoryByTask.get(id);
    }
    caches.converterByTask.delete(id);
    const result = await call('vestomar_activate_session', {
      path: rollout,
      directory: caches.directoryByTask.get(id) ?? null,
    });
    if (isObject(result) && typeof result.directory === 'string') cacheText(caches.directoryByTask, id, result.directory);
    caches.activatedTasks.add(id);
    return caches.directoryByTask.get(id);
  }

  async function loadHistory(id: string): Promise<MessageEntry[]> {
    const rollout = caches.rolloutPathByTask.get(id);
    if (!rollout) {
      caches.todosByTask.set(id, []);
      return [];
    }
    let replay: unknown = null;
    try {
      replay = await call('vestomar_expert_replay', { sessionId: id });
    } catch (error) {
      if (!notFoundCommand.test((error as Error).message)) throw error;
    }
    if (replay !== null && replay !== undefined) {
      const converted = convertExpertReplay(replay, id, now());
      caches.todosByTask.set(id, converted.todos);
      return converted.messages;
    }
    let records: unknown = [];
    try {
      records = await call('vestomar_load_rollout_history', { path: rollout });
    } catch (error) {
      console.warn(kLogClientHistoryFailed, error);
      records = [];
    }
    if (!Array.isArray(records) || records.length === 0) {
      caches.todosByTask.set(id, []);
      return [];
    }
    const translated = translateHistory(records, id, now());
    caches.todosByTask.set(id, translated.todos);
    return translated.messages;
  }

  function normalizeRequest(raw: unknown): PendingPermission | null {
    if (!isObject(raw)) return null;
    const request = normalizePermission({ id: raw.id, method: raw.method, params: raw.params }, now());
    // The first sight of a request is its receipt time; refreshes must not move it.
    const known = caches.pendingApprovals.get(request.id);
    if (known) request.time = known.time;
    return request;
  }

  function subscribe(options: { signal: AbortSignal }) {
    const unlisteners: (() => void)[] = [];
    const queue = createEventQueue<InterfaceEvent>(() => {
      for (const unlisten of unlisteners.splice(0)) unlisten();
    });

    const onAgentEvent = (payload: unknown) => {
      if (!isObject(payload)) return;
      const conversationId = typeof payload.conversationId === 'string' ? payload.conversationId : '';
      const turnId = typeof payload.turnId === 'string' ? payload.turnId : undefined;
      const turnKey = `${conversationId}:${turnId ?? ''}`;
      let context = readExpertContext(payload.expertContext);
      if (context && turnId !== undefined) caches.expertContextByTurn.set(turnKey, context);
      else if (!context && turnId !== undefined) context = caches.expertContextByTurn.get(turnKey) ?? null;

      const handled = deps.expertHook()?.onEvent({ ...payload, expertContext: context ?? undefined }) ?? false;

      const configuration = context?.configurationId ?? '';
      let converter = caches.converterByTask.get(conversationId);
      if (!converter || caches.converterConfigurationByTask.get(conversationId) !== configuration) {
        converter = createLiveConverter(now);
        caches.converterByTask.set(conversationId, converter);
        caches.converterConfigurationByTask.set(conversationId, configuration);
      }
      let events = converter.convert(payload.msg, conversationId, turnId);
      if (handled) events = events.filter((event) => event.type !== 'session.idle');
      if (context) {
        events = events.filter(
          (event) =>
            !(event.type === 'message.part.updated' && event.properties.part.type === 'text' && isExpertCallText(String(event.properties.part.text))),
        );
        const msgType = isObject(payload.msg) && typeof payload.msg.type === 'string' ? payload.msg.type : '';
        events = adaptExpertEvents(events, msgType, conversationId, context, caches, now());
      }
      for (const event of events) {
        if (event.type === 'todo.updated') caches.todosByTask.set(event.properties.sessionID, event.properties.todos);
        queue.push(event);
      }
    };

    const onApproval = (payload: unknown) => {
      const request = normalizeRequest(payload);
      if (!request) return;
      caches.pendingApprovals.set(request.id, request);
      if (deps.expertHook()?.claimRequest(request)) return;
      queue.push({ type: 'permission.asked', properties: { request } });
    };

    unlisteners.push(bridge.listen('vestomar-event', onAgentEvent), bridge.listen('vestomar-approval', onApproval));
    if (options.signal.aborted) queue.close();
    else options.signal.addEventListener('abort', () => queue.close(), { once: true });
    return { stream: queue as AsyncIterable<InterfaceEvent> };
  }

  return {
    ensureActive,
    knownDirectory: (id) => caches.directoryByTask.get(id),
    global: {
      health: async () => {
        const result = await settle(() => call('vestomar_health'));
        if (result.error) console.warn(kLogClientHealthFailed, result.error);
        return result;
      },
    },
    session: {
      list: () =>
        settle(async () => {
          const answer = await call('vestomar_list_sessions');
          const moment = now();
          const sessions: SessionInfo[] = [];
          for (const element of listedElements(answer)) {
            const info = toSessionInfo(element, moment);
            if (!info) continue;
            if (info._rolloutPath !== '') caches.rolloutPathByTask.set(info.id, info._rolloutPath);
            cacheText(caches.directoryByTask, info.id, info.directory);
            sessions.push(info);
          }
          return sessions;
        }),
      create: ({ directory }) =>
        settle(async () => {
          const answer = await call('vestomar_new_session', { directory: directory ?? null });
          const id = String(answer?.conversationId ?? '');
          const moment = now();
          cacheText(caches.directoryByTask, id, answer?.directory);
          cacheText(caches.rolloutPathByTask, id, answer?.rolloutPath);
          caches.activatedTasks.add(id);
          const dir = typeof answer?.directory === 'string' && answer.directory.trim() !== '' ? answer.directory.trim() : null;
          return {
            id,
            directory: dir,
            workspacePath: typeof answer?.workspacePath === 'string' ? answer.workspacePath : null,
            title: kNewTaskTitle,
            lastUserMessageAt: null,
            thread_id: id,
            time: { created: moment, updated: moment },
            _rolloutPath: typeof answer?.rolloutPath === 'string' ? answer.rolloutPath : '',
          };
        }),
      delete: ({ sessionID }) =>
        settle(async () => {
          const ok = await call('vestomar_delete_session', {
            sessionId: sessionID,
            rolloutPath: caches.rolloutPathByTask.get(sessionID) ?? '',
            directory: caches.directoryByTask.get(sessionID) ?? null,
          });
          forgetTask(caches, sessionID);
          return { ok };
        }),
      messages: ({ sessionID }) => settle(() => loadHistory(sessionID)),
      todo: ({ sessionID }) => settle(async () => caches.todosByTask.get(sessionID) ?? []),
      promptAsync: (input) =>
        settle(async () => {
          await ensureActive(input.sessionID);
          const expert = input.expertConfigurationId !== undefined && input.expertDisplay !== undefined;
          if (expert) caches.expertDisplayByConfiguration.set(input.expertConfigurationId as string, input.expertDisplay as ExpertDisplay);
          const plain = { sessionId: input.sessionID, parts: input.parts, ...(input.layout !== undefined ? { layout: input.layout } : {}) };
          try {
            await call('vestomar_send_message', {
              ...plain,
              ...(input.expertConfigurationId !== undefined ? { expertConfigurationId: input.expertConfigurationId } : {}),
              ...(input.expertDisplay !== undefined ? { expertDisplay: input.expertDisplay } : {}),
            });
          } catch (error) {
            // A conversation the agent no longer holds is resumed and sent once more; an expert
            // send is never repeated, its submission record decides what happens.
            if (input.expertConfigurationId !== undefined || !conversationGone.test((error as Error).message)) throw error;
            caches.activatedTasks.delete(input.sessionID);
            await ensureActive(input.sessionID);
            await call('vestomar_send_message', plain);
          }
          return { accepted: true as const };
        }),
      abort: ({ sessionID }) =>
        settle(async () => {
          await call('vestomar_interrupt', { sessionId: sessionID });
          return { ok: true as const, aborted: true as const };
        }),
      listReferences: () => settle(async () => []),
      linkReference: () => settle(async () => ({ path: '' })),
      unlinkReference: () => settle(async () => ({ ok: true as const })),
    },
    permission: {
      list: () =>
        settle(async () => {
          const answer = await call('vestomar_list_approvals');
          const requests = (Array.isArray(answer) ? answer : []).map(normalizeRequest).filter((r): r is PendingPermission => r !== null);
          caches.pendingApprovals.clear();
          const hook = deps.expertHook();
          const offered: PendingPermission[] = [];
          for (const request of requests) {
            caches.pendingApprovals.set(request.id, request);
            if (!hook?.claimRequest(request)) offered.push(request);
          }
          return offered;
        }),
      reply: ({ requestID, reply }) =>
        settle(async () => {
          await call('vestomar_respond_approval', { requestId: requestNumber(requestID), decision: reply });
          caches.pendingApprovals.delete(requestID);
          return { ok: true as const };
        }),
      replyUserInput: ({ requestID, answers }) =>
        settle(async () => {
          await call('vestomar_respond_user_input', { requestId: requestNumber(requestID), answers });
          caches.pendingApprovals.delete(requestID);
          return { ok: true as const };
        }),
    },
    event: { subscribe: async (_unused, options) => settle(async () => subscribe(options)) },
    file: {
      list: ({ directory, path }) => settle(() => call('directory_file_list', { directory, path: path ?? '' })),
      read: ({ directory, path }) => settle(() => call('directory_file_read', { directory, path })),
    },
  };
}
