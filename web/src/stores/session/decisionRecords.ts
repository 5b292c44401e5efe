// Which approval and question requests already have their decision record in the conversation.
// A card asks this while it is open, and a streamed answer edits the conversation all the while,
// so the ids are followed edit by edit: an edit reads the edited message alone, and the readers
// hear of a change only when a record comes or goes.
import { createMemo, untrack, type Accessor } from 'solid-js';
import { createEditFollower, messageEdits, type MessageEntry } from '../../model/message';

export type DecisionKind = 'approval' | 'user-input';

const recordPrefix = (kind: DecisionKind) => `${kind}-summary-part-`;
const recordPrefixes = (['approval', 'user-input'] as const).map(recordPrefix);

/** The id of the part that records the decision on a request. */
export const decisionRecordId = (kind: DecisionKind, requestId: string) => `${recordPrefix(kind)}${requestId}`;

const noRecords: string[] = [];

function recordsOf(entry: MessageEntry): string[] {
  let found = noRecords;
  for (const part of entry.parts) {
    if (!recordPrefixes.some((prefix) => part.id.startsWith(prefix))) continue;
    if (found === noRecords) found = [];
    found.push(part.id);
  }
  return found;
}

const sameIds = (a: readonly string[] | undefined, b: readonly string[]) => !!a && a.length === b.length && a.every((id, i) => id === b[i]);

/** The ids of the decision-record parts in the list ("approval-summary-part-<request>", "user-input-summary-part-<request>"). */
export function createDecisionRecords(messages: Accessor<readonly MessageEntry[]>): Accessor<ReadonlySet<string>> {
  const editedSince = createEditFollower();
  let byMessage: string[][] = [];
  return createMemo<ReadonlySet<string>>((current) => {
    const list = messages();
    messageEdits();
    return untrack(() => {
      const edited = editedSince(list);
      if (edited === -1) return current;
      if (edited !== undefined) {
        const ids = recordsOf(list[edited]);
        const same = sameIds(byMessage[edited], ids) && byMessage.length === list.length;
        byMessage[edited] = ids;
        if (same) return current;
      } else {
        const next = list.map(recordsOf);
        const same = next.length === byMessage.length && next.every((ids, i) => sameIds(byMessage[i], ids));
        byMessage = next;
        if (same) return current;
      }
      byMessage.length = list.length;
      const found = new Set(byMessage.flat());
      return found.size === current.size && [...found].every((id) => current.has(id)) ? current : found;
    });
  }, new Set<string>());
}
