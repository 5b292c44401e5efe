// The interface's record of one conversation ("task") as the agent lists it.
import { firstString, isObject } from '../model/json';

export interface SessionInfo {
  id: string;
  directory: string | null;
  workspacePath: string | null;
  title: string;
  lastUserMessageAt: number | null;
  thread_id: string;
  time: { created: number; updated: number };
  _rolloutPath: string;
}

const codePoints = (text: string, count: number) => Array.from(text).slice(0, count).join('');

export function titleFromPreview(preview: string, id: string): string {
  // The first line as it stands: a preview that begins with a line break has an empty one.
  const firstLine = preview.split(/\r?\n/)[0].trim();
  return firstLine !== '' ? codePoints(firstLine, 50) : codePoints(id, 12);
}

/** A time given as milliseconds, or as a text holding a number or a date. */
export function readTime(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string' || value.trim() === '') return null;
  const asNumber = Number(value);
  if (Number.isFinite(asNumber)) return asNumber;
  const asDate = Date.parse(value);
  return Number.isFinite(asDate) ? asDate : null;
}

const parseDate = (text: string | undefined) => {
  if (text === undefined) return undefined;
  const value = Date.parse(text);
  return Number.isFinite(value) ? value : undefined;
};

const trimmedOrNull = (value: unknown) => {
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
};

/** The listed elements of `vestomar_list_sessions`, whatever wrapper the answer came in. */
export function listedElements(result: unknown): unknown[] {
  if (Array.isArray(result)) return result;
  if (isObject(result)) {
    for (const key of ['items', 'conversations', 'results']) {
      if (Array.isArray(result[key])) return result[key] as unknown[];
    }
  }
  return [];
}

export function toSessionInfo(element: unknown, now: number): SessionInfo | null {
  if (!isObject(element)) return null;
  const id = firstString(element.conversationId, element.id);
  if (id === undefined) return null;
  const preview = firstString(element.preview, element.summary, element.title) ?? '';
  const updatedText = firstString(element.updatedAt, element.updated_at);
  const createdText = firstString(element.timestamp, updatedText, element.createdAt, element.created_at);
  const created = parseDate(createdText) ?? now;
  return {
    id,
    directory: trimmedOrNull(element.directory),
    workspacePath: typeof element.workspacePath === 'string' ? element.workspacePath : null,
    title: titleFromPreview(preview, id),
    lastUserMessageAt: readTime(element.lastUserMessageAt ?? element.last_user_message_at),
    thread_id: id,
    time: { created, updated: parseDate(updatedText) ?? created },
    _rolloutPath: firstString(element.path, element.rolloutPath) ?? '',
  };
}
