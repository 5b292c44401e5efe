// Edits of a conversation's message list. A message that is edited becomes a live record: its
// parts sit in a signal of their own, and later edits of its parts change that signal in place and
// return the same list. So a streamed increment costs the size of its message, not of the
// conversation, and what reads only the list's shape (its messages and their records) hears
// nothing of it; a view of one message follows that message's parts. Adding, dropping or
// re-heading a message makes a new list that keeps the objects of the untouched messages. Every
// edit is noted in the edit journal (`withMessageAt`, `noteEditInPlace`), so that what is derived
// from the whole list can look at the edited message alone. Messages and parts are looked up from
// the end: a streamed answer edits the newest ones.
import { createSignal, type Setter } from 'solid-js';
import {
  noteEditInPlace,
  partText,
  placeholderAssistantInfo,
  replaceAt,
  withMessageAt,
  type MessageEntry,
  type MessageInfo,
  type MessagePart,
} from '../../model/message';

export const kOptimisticPrefix = '__optimistic_';

export const lastIndexWhere = <T>(list: readonly T[], test: (item: T) => boolean) => {
  for (let i = list.length - 1; i >= 0; i -= 1) if (test(list[i])) return i;
  return -1;
};

export function upsertInfo(messages: MessageEntry[], info: MessageInfo): MessageEntry[] {
  const optimistic = (m: MessageEntry) => m.info.id.startsWith(kOptimisticPrefix);
  // Only a list that holds an optimistic message is copied to drop it (a copy is a full pass for its readers).
  const base = info.role === 'user' && messages.some(optimistic) ? messages.filter((m) => !optimistic(m)) : messages;
  const index = lastIndexWhere(base, (m) => m.info.id === info.id);
  if (index < 0) return withMessageAt(base, base.length, liveMessage(info, []));
  return withMessageAt(base, index, liveMessage(info, base[index].parts));
}

const liveParts = new WeakMap<MessageEntry, Setter<MessagePart[]>>();

/** A message whose parts can change in place. */
function liveMessage(info: MessageInfo, parts: MessagePart[]): MessageEntry {
  const [read, write] = createSignal(parts);
  const entry = {
    info,
    get parts() {
      return read();
    },
  } as MessageEntry;
  liveParts.set(entry, write);
  return entry;
}

/** Gives message `index` these parts: in place when it is live, else as a live message in a copy of the list. */
function setPartsAt(messages: MessageEntry[], index: number, parts: MessagePart[]): MessageEntry[] {
  const entry = messages[index];
  const write = liveParts.get(entry);
  if (!write) return withMessageAt(messages, index, liveMessage(entry.info, parts));
  write(parts);
  noteEditInPlace(messages, index);
  return messages;
}

/** Whether a message of the list holds a part with this id. */
export const hasPart = (messages: readonly MessageEntry[], partId: string) => messages.some((m) => m.parts.some((p) => p.id === partId));

function ensureMessage(messages: MessageEntry[], messageID: string, sessionID: string, now: number): [MessageEntry[], number] {
  const index = lastIndexWhere(messages, (m) => m.info.id === messageID);
  if (index >= 0) return [messages, index];
  return [withMessageAt(messages, messages.length, liveMessage(placeholderAssistantInfo(messageID, sessionID, now), [])), messages.length];
}

/** Puts the part into its message (replacing the part with the same id), creating the message when missing. */
export function upsertPart(messages: MessageEntry[], part: MessagePart, now: number): MessageEntry[] {
  const [list, index] = ensureMessage(messages, part.messageID, part.sessionID, now);
  const entry = list[index];
  const at = lastIndexWhere(entry.parts, (p) => p.id === part.id);
  const parts = at < 0 ? [...entry.parts, part] : replaceAt(entry.parts, at, part);
  return setPartsAt(list, index, parts);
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
    return setPartsAt(list, index, [...entry.parts, { ...part, text: whole } as MessagePart]);
  }
  const existing = entry.parts[at];
  const updated = { ...existing, text: `${partText(existing) ?? ''}${delta}` } as MessagePart;
  return setPartsAt(list, index, replaceAt(entry.parts, at, updated));
}

export function removePart(messages: MessageEntry[], messageID: string, partID: string): MessageEntry[] {
  const index = lastIndexWhere(messages, (m) => m.info.id === messageID);
  if (index < 0) return messages;
  const entry = messages[index];
  if (!entry.parts.some((p) => p.id === partID)) return messages;
  return setPartsAt(messages, index, entry.parts.filter((p) => p.id !== partID));
}

/** Whether an assistant message after the last user message already holds an abort summary. */
export function roundHasAbortSummary(messages: MessageEntry[]): boolean {
  const lastUser = lastIndexWhere(messages, (m) => m.info.role === 'user');
  return messages.slice(lastUser + 1).some((m) => m.info.role === 'assistant' && m.parts.some((p) => p.type === 'abort-summary'));
}

/**
 * Adds a read-only summary part to the last assistant message (before its abort summary), or as a
 * message of its own when there is none. Nothing changes when the part exists already.
 */
export function insertSummary(
  messages: MessageEntry[],
  part: Omit<MessagePart, 'messageID'> & { type: string },
  ownMessageId: string,
  now: number,
): MessageEntry[] {
  if (hasPart(messages, part.id)) return messages;
  const index = lastIndexWhere(messages, (m) => m.info.role === 'assistant');
  if (index < 0) {
    const info = placeholderAssistantInfo(ownMessageId, part.sessionID, now);
    return [...messages, { info, parts: [{ ...part, messageID: ownMessageId } as MessagePart] }];
  }
  const entry = messages[index];
  const placed = { ...part, messageID: entry.info.id } as MessagePart;
  const abortAt = entry.parts.findIndex((p) => p.type === 'abort-summary');
  const parts = abortAt < 0 ? [...entry.parts, placed] : [...entry.parts.slice(0, abortAt), placed, ...entry.parts.slice(abortAt)];
  return setPartsAt(messages, index, parts);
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
