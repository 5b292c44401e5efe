// The "@" mention list: which attachments match the typed query and which rows show.
import type { Attachment } from './attachment';

export const kMentionVisibleRows = 4;

/** Substring, or the query's characters in order within the name; both in locale lower case. */
export function mentionMatches(name: string, query: string): boolean {
  if (query === '') return true;
  const lowerName = name.toLocaleLowerCase();
  const lowerQuery = query.toLocaleLowerCase();
  if (lowerName.includes(lowerQuery)) return true;
  let at = 0;
  for (const char of lowerQuery) {
    const found = lowerName.indexOf(char, at);
    if (found < 0) return false;
    at = found + char.length;
  }
  return true;
}

export interface MentionRows {
  rows: Attachment[];
  /** Matches beyond the shown rows (0 once the full list is shown). */
  more: number;
}

export function mentionRows(attachments: readonly Attachment[], query: string, expanded: boolean): MentionRows {
  const matches = attachments.filter((a) => mentionMatches(a.name, query));
  if (expanded || matches.length <= kMentionVisibleRows) return { rows: matches, more: 0 };
  return { rows: matches.slice(0, kMentionVisibleRows), more: matches.length - kMentionVisibleRows };
}

/** The mention state after an input: closed (null) or its new query and end. */
export function followMention(
  mention: { start: number },
  flat: string,
  caret: number,
): { query: string; end: number } | null {
  if (caret <= mention.start || flat[mention.start] !== '@') return null;
  const query = flat.slice(mention.start + 1, caret);
  if (query.includes('\n') || query.includes('\uFFFC')) return null;
  return { query, end: caret };
}
