// Pure edits of a conversation's message list. Every edit returns a new list and keeps the
// objects of untouched messages and parts, so keyed views redraw only what changed; an edit of one
// message is remembered as such (`withMessageAt`), so that what is derived from the whole list can
// look at that message alone. Messages and parts are looked up from the end: a streamed answer
// edits the newest ones.
import { partText, placeholderAssistantInfo, withMessageAt, type MessageEntry, type MessageInfo, type MessagePart } from '../../model/message';

export const kOptimisticPrefix = '__optimistic_';

export const lastIndexWhere = <T>(list: readonly T[], test: (item: T) => boolean) => {
  for (let i = list.length - 1; i >= 0; i -= 1) if (test(list[i])) return i;
  return -1;
};

export function upsertInfo(messages: MessageEntry[], info: MessageInfo): MessageEntry[] {
  const base = info.role === 'user' ? messages.filter((m) => !m.info.id.startsWith(kOptimisticPrefix)) : messages;
  const index = lastIndexWhere(base, (m) => m.info.id === info.id);
  if (index < 0) return withMessageAt(base, base.length, { info, parts: [] });
  return withMessageAt(base, index, { info, parts: base[index].parts });
}

function ensureMessage(messages: MessageEntry[], messageID: string, sessionID: string, now: number): [MessageEntry[], number] {
  const index = lastIndexWhere(messages, (m) => m.info.id === messageID);
  if (index >= 0) return [messages, index];
  return [withMessageAt(messages, messages.length, { info: placeholderAssistantInfo(messageID, sessionID, now), parts: [] }), messages.length];
}

function replaceAt<T>(list: readonly T[], index: number, item: T): T[] {
  const next = list.slice();
  next[index] = item;
  return next;
}

/** Puts the part into its message (replacing the part with the same id), creating the message when missing. */
export function upsertPart(messages: MessageEntry[], part: MessagePart, now: number): MessageEntry[] {
  const [list, index] = ensureMessage(messages, part.messageID, part.sessionID, now);
  const entry = list[index];
  const at = lastIndexWhere(entry.parts, (p) => p.id === part.id);
  const parts = at < 0 ? [...entry.parts, part] : replaceAt(entry.parts, at, part);
  return withMessageAt(list, index, { info: entry.info, parts });
}

/**
 * Appends a streamed increment to a text part. A part the list does not hold yet starts from the
 * whole text the event carries (the converter knows what was streamed before this list existed),
 * else from the increment.
 */
export function appendTextDelta(messages: MessageEntry[], part: MessagePart, delta: string, now: number): MessageEntry[] {
  const [list, index] = ensureMessage(messages, part.messageID, part.sessionID, now);
  const entry = list[index];
  const at = lastIndexWhere(entry.parts, (p) => p.id === part.id);
  if (at < 0) {
    const carried = partText(part);
    const whole = carried !== undefined && carried !== '' ? carried : delta;
    return withMessageAt(list, index, { info: entry.info, parts: [...entry.parts, { ...part, text: whole } as MessagePart] });
  }
  const existing = entry.parts[at];
  const updated = { ...existing, text: `${partText(existing) ?? ''}${delta}` } as MessagePart;
  return withMessageAt(list, index, { info: entry.info, parts: replaceAt(entry.parts, at, updated) });
}

export function removePart(messages: MessageEntry[], messageID: string, partID: string): MessageEntry[] {
  const index = lastIndexWhere(messages, (m) => m.info.id === messageID);
  if (index < 0) return messages;
  const entry = messages[index];
  if (!entry.parts.some((p) => p.id === partID)) return messages;
  return withMessageAt(messages, index, { info: entry.info, parts: entry.parts.filter((p) => p.id !== partID) });
}

/** Whether an assistant message after the last user message already holds an abort summary. */
export function roundHasAbortSummary(messages: MessageEntry[]): boolean {
  const lastUser = lastIndexWhere(messages, (m) => m.info.role === 'user');
  return messages.slice(lastUser + 1).some((m) => m.info.role === 'assistant' && m.parts.some((p) => p.type === 'abort-summary'));
}

/**
 * Adds a read-only summary part to the last assistant message (before its abort summary), or as a
 * message of its own when there is none. Returns the list unchanged when the part exists already.
 */
export function insertSummary(
  messages: MessageEntry[],
  part: Omit<MessagePart, 'messageID'> & { type: string },
  ownMessageId: string,
  now: number,
): MessageEntry[] {
  if (messages.some((m) => m.parts.some((p) => p.id === part.id))) return messages;
  const index = lastIndexWhere(messages, (m) => m.info.role === 'assistant');
  if (index < 0) {
    const info = placeholderAssistantInfo(ownMessageId, part.sessionID, now);
    return [...messages, { info, parts: [{ ...part, messageID: ownMessageId } as MessagePart] }];
  }
  const entry = messages[index];
  const placed = { ...part, messageID: entry.info.id } as MessagePart;
  const abortAt = entry.parts.findIndex((p) => p.type === 'abort-summary');
  const parts = abortAt < 0 ? [...entry.parts, placed] : [...entry.parts.slice(0, abortAt), placed, ...entry.parts.slice(abortAt)];
  return withMessageAt(messages, index, { info: entry.info, parts });
}

/** Drops a summary part, and its own message when that is left empty. */
export function removeSummary(messages: MessageEntry[], partId: string, ownMessageId: string): MessageEntry[] {
  const next: MessageEntry[] = [];
  let changed = false;
  for (const entry of messages) {
    if (!entry.parts.some((p) => p.id === partId)) {
      next.push(entry);
      continue;
    }
    changed = true;
    const parts = entry.parts.filter((p) => p.id !== partId);
    if (parts.length === 0 && entry.info.id === ownMessageId) continue;
    next.push({ info: entry.info, parts });
  }
  return changed ? next : messages;
}
