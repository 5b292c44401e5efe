// Converting a conversation's expert replay into messages.
//
// The full reshaping of expert attempts (one user and one assistant message per logical task,
// filtered recommendation turns) belongs to the expert task display; until it lands, every segment
// is translated as plain rollout records, which shows all work of the conversation in order.
import { isObject } from '../model/json';
import type { MessageEntry, Todo } from '../model/message';
import { translateHistory } from '../translate/history';

export interface ReplayResult {
  messages: MessageEntry[];
  todos: Todo[];
}

export function convertExpertReplay(replay: unknown, conversationId: string, now: number): ReplayResult {
  const segments = isObject(replay) && Array.isArray(replay.segments) ? replay.segments : [];
  const messages: MessageEntry[] = [];
  let todos: Todo[] = [];
  for (const segment of segments) {
    if (!isObject(segment) || !Array.isArray(segment.events)) continue;
    const translated = translateHistory(segment.events, conversationId, now);
    // Ids restart in every translation; keep them unique across segments.
    const prefix = isObject(segment.attempt) && isObject(segment.attempt.context) && typeof segment.attempt.context.configurationId === 'string'
      ? `${segment.attempt.context.configurationId}_`
      : `seg${messages.length}_`;
    for (const entry of translated.messages) {
      const id = prefix + entry.info.id;
      messages.push({
        info: { ...entry.info, id },
        parts: entry.parts.map((part) => ({ ...part, id: prefix + part.id, messageID: id })),
      });
    }
    if (translated.todos.length > 0 || segment.events.some((e) => isObject(e) && e.type === 'plan_update')) todos = translated.todos;
  }
  return { messages, todos };
}
