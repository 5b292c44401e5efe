// A conversation's expert replay as messages: the rollout before and between expert tasks as plain
// history, and every logical expert task (its first attempt and its continuation) as one user
// message with what the user wrote and one assistant message with the work, headed by the expert
// that ran. Recommendation turns and the tool calls of their questions are not shown.
import { expertDisplayParts, expertMessageInfo, isExpertCallText, readExpertContext } from '../client/expertEvents';
import type { ExpertRunContext } from '../client/caches';
import { isObject, type JsonObject } from '../model/json';
import type { MessageEntry, MessagePart, Todo } from '../model/message';
import { translateHistory } from '../translate/history';
import { showsToolUse } from './toolUse';

export interface ReplayResult {
  messages: MessageEntry[];
  todos: Todo[];
}

interface Attempt {
  context: ExpertRunContext;
  submittedAt: number;
  internalStop: boolean;
  questionCallIds: string[];
  display: unknown;
}

interface Segment {
  attempt: Attempt | null;
  events: JsonObject[];
}

function readAttempt(value: unknown): Attempt | null {
  if (!isObject(value)) return null;
  const context = readExpertContext(value.context);
  if (!context) return null;
  return {
    context,
    submittedAt: typeof value.submittedAt === 'number' ? value.submittedAt : 0,
    internalStop: value.internalStop === true,
    questionCallIds: Array.isArray(value.expertQuestionCallIds) ? value.expertQuestionCallIds.filter((id): id is string => typeof id === 'string') : [],
    display: value.display,
  };
}

function readSegments(replay: unknown): Segment[] {
  const list = isObject(replay) && Array.isArray(replay.segments) ? replay.segments : [];
  return list.filter(isObject).map((segment) => ({
    attempt: readAttempt(segment.attempt),
    events: Array.isArray(segment.events) ? segment.events.filter(isObject) : [],
  }));
}

const kAnswerEvents = new Set(['agent_message', 'agent_message_delta', 'agent_message_content_delta', 'item_started', 'item_completed']);
const kCallItems = new Set(['function_call', 'function_call_output']);
const hasXmlQuestion = (attempt: Attempt) => attempt.questionCallIds.some((id) => id.startsWith('xml:'));

/** The records of an attempt that are shown: no recommendation chatter, no question calls, no aborted turn of an internal stop. */
export function shownRecords(attempt: Attempt, events: readonly JsonObject[], nextIsContinuation: boolean): JsonObject[] {
  const recommended = hasXmlQuestion(attempt);
  return events.filter((event) => {
    const type = event.type;
    if (recommended && typeof type === 'string' && kAnswerEvents.has(type)) return false;
    if (type === 'response_item' || type === 'raw_response_item') {
      const item = isObject(event.payload) ? event.payload : isObject(event.item) ? event.item : null;
      if (item && kCallItems.has(String(item.type)) && attempt.questionCallIds.includes(String(item.call_id))) return false;
    }
    if (type === 'turn_aborted' && attempt.internalStop && nextIsContinuation) return false;
    return true;
  });
}

/** The expert the task is shown with: the one that ran, or null when the task only recommended. */
function shownExpert(last: Segment): unknown {
  const attempt = last.attempt!;
  const ran =
    attempt.context.continuation ||
    last.events.some(showsToolUse) ||
    (!hasXmlQuestion(attempt) && last.events.some((event) => event.type === 'task_complete'));
  return ran ? attempt.context.expert : null;
}

const hasPlan = (events: readonly JsonObject[]) => events.some((event) => event.type === 'plan_update');

export function convertExpertReplay(replay: unknown, conversationId: string, now: number): ReplayResult {
  const segments = readSegments(replay);
  const messages: MessageEntry[] = [];
  let todos: Todo[] = [];
  let at = 0;
  while (at < segments.length) {
    const segment = segments[at]!;
    if (!segment.attempt) {
      const translated = translateHistory(segment.events, conversationId, now);
      // Ids restart in every translation; keep them unique across segments.
      const prefix = at === 0 ? '' : `seg${at}_`;
      for (const entry of translated.messages) messages.push(prefixed(entry, prefix));
      todos = translated.todos;
      at += 1;
      continue;
    }
    const logicalTurnId = segment.attempt.context.logicalTurnId;
    let end = at + 1;
    while (end < segments.length && segments[end]!.attempt?.context.logicalTurnId === logicalTurnId) end += 1;
    const run = segments.slice(at, end);
    todos = appendTask(messages, run, conversationId, now, todos);
    at = end;
  }
  return { messages, todos };
}

/** One logical expert task: its user message and, when any attempt produced something, its assistant message. */
function appendTask(messages: MessageEntry[], run: Segment[], conversationId: string, now: number, todos: Todo[]): Todo[] {
  const first = run[0]!.attempt!;
  const last = run[run.length - 1]!;
  const lastAttempt = last.attempt!;
  const expert = shownExpert(last);
  const created = first.submittedAt;
  const context = { ...lastAttempt.context, expert };
  const user = expertMessageInfo('user', conversationId, context, created);
  const display = isObject(lastAttempt.display) ? lastAttempt.display : { parts: [], layout: null };
  messages.push({ info: user, parts: expertDisplayParts(display as never, conversationId, user.id) });

  const assistant = expertMessageInfo('assistant', conversationId, context, created);
  const parts: MessagePart[] = [];
  run.forEach((segment, index) => {
    const attempt = segment.attempt!;
    const next = run[index + 1]?.attempt;
    const translated = translateHistory(shownRecords(attempt, segment.events, next?.context.continuation === true), conversationId, now);
    for (const entry of translated.messages) {
      if (entry.info.role !== 'assistant') continue;
      for (const part of entry.parts) {
        if (part.type === 'text' && isExpertCallText(String(part.text))) continue;
        parts.push({ ...part, id: `${attempt.context.configurationId}_${part.id}`, messageID: assistant.id } as MessagePart);
      }
    }
    if (hasPlan(segment.events)) todos = translated.todos;
  });
  if (parts.length > 0) messages.push({ info: assistant, parts });
  return todos;
}

function prefixed(entry: MessageEntry, prefix: string): MessageEntry {
  if (prefix === '') return entry;
  const id = prefix + entry.info.id;
  return { info: { ...entry.info, id }, parts: entry.parts.map((part) => ({ ...part, id: prefix + part.id, messageID: id }) as MessagePart) };
}
