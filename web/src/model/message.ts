// The interface's message model: a conversation is a list of messages made of typed parts.
import { createSignal } from 'solid-js';
import type { PendingPermission } from './permission';

export type Role = 'user' | 'assistant';

export interface TokenCounts {
  input: number;
  output: number;
  reasoning: number;
  cache: { read: number; write: number };
}

export interface MessageInfo {
  id: string;
  sessionID: string;
  role: Role;
  time: { created: number; completed?: number };
  parentID: string | null;
  modelID: string | null;
  providerID: string | null;
  mode: string | null;
  agent: string | null;
  path: { cwd: string; root: string } | null;
  cost: number;
  tokens: TokenCounts;
  logicalTurnID?: string;
  expert?: unknown;
}

export type ToolStatus = 'pending' | 'running' | 'completed' | 'error';

export interface ToolState {
  status: ToolStatus;
  title?: string;
  input?: unknown;
  output?: string | null;
  error?: string | null;
}

export interface Question {
  header: string;
  question: string;
  options: { label: string; description: string }[];
  multi_select: boolean;
}

export type Presentation = 'inline-reference' | 'trailing-attachment';

interface PartBase {
  id: string;
  sessionID: string;
  messageID: string;
}

export interface TextPart extends PartBase {
  type: 'text';
  text: string;
}
export interface ReasoningPart extends PartBase {
  type: 'reasoning';
  text: string;
}
export interface ToolPart extends PartBase {
  type: 'tool';
  tool: string;
  state: ToolState;
}
export interface ImagePart extends PartBase {
  type: 'image';
  url?: string;
  path?: string;
  name?: string;
  previewUrl?: string;
  occurrenceId?: string;
  presentation?: Presentation;
}
export interface FilePart extends PartBase {
  type: 'file';
  path: string;
  name: string;
  occurrenceId?: string;
  presentation?: Presentation;
}
export interface ErrorPart extends PartBase {
  type: 'error';
  text: string;
  errorCode?: string;
}
export interface TransientErrorPart extends PartBase {
  type: 'transient-error';
  text: string;
}
export interface AbortSummaryPart extends PartBase {
  type: 'abort-summary';
  text: string;
}
export type ApprovalDecision = 'approved' | 'denied';
export interface ApprovalSummaryPart extends PartBase {
  type: 'approval-summary';
  approval_summary: { request: PendingPermission; decision: ApprovalDecision; content: string };
}
export interface UserInputSummaryPart extends PartBase {
  type: 'user-input-summary';
  user_input_summary: { questions: Question[]; answers: Record<string, unknown> };
}
/** Parts of kinds no view draws are kept and passed through unchanged. */
export interface OtherPart extends PartBase {
  type: string;
  [key: string]: unknown;
}

export type KnownPart =
  | TextPart
  | ReasoningPart
  | ToolPart
  | ImagePart
  | FilePart
  | ErrorPart
  | TransientErrorPart
  | AbortSummaryPart
  | ApprovalSummaryPart
  | UserInputSummaryPart;

export type MessagePart = KnownPart | OtherPart;

export interface MessageEntry {
  info: MessageInfo;
  parts: MessagePart[];
}

export interface Todo {
  id: string;
  content: string;
  status: 'pending' | 'in_progress' | 'completed';
  priority: string;
}

export const zeroTokens = (): TokenCounts => ({ input: 0, output: 0, reasoning: 0, cache: { read: 0, write: 0 } });

/** A message record with empty model fields and zero counts. */
export function blankMessageInfo(id: string, sessionID: string, role: Role, created: number): MessageInfo {
  return {
    id,
    sessionID,
    role,
    time: { created },
    parentID: '',
    modelID: '',
    providerID: '',
    mode: '',
    agent: '',
    path: { cwd: '', root: '' },
    cost: 0,
    tokens: zeroTokens(),
  };
}

/** The assistant header used whenever a part arrives for a message the list does not hold. */
export function placeholderAssistantInfo(id: string, sessionID: string, now: number): MessageInfo {
  return blankMessageInfo(id, sessionID, 'assistant', now);
}

/** The `text` of a part that has one. */
export function partText(part: MessagePart): string | undefined {
  const text = (part as { text?: unknown }).text;
  return typeof text === 'string' ? text : undefined;
}

/**
 * The edit journal. The message operations note every edit they make to a conversation's list —
 * a message put into a copy of the list, or a message's parts changed in place — with the index of
 * the message, so that what is derived from the whole list can, after edits that all touched one
 * message, look at that message alone. Lists are named by numbers, so the journal keeps none alive;
 * only the newest edits are kept (an older look is answered with "unknown", a full pass).
 */
const listNumbers = new WeakMap<readonly unknown[], number>();
let lastListNumber = 0;
const kJournalLength = 256;
const journal: { seq: number; from: number; to: number; index: number }[] = [];
let lastSeq = 0;
const [inPlaceEdits, setInPlaceEdits] = createSignal(0);

function numberOf(list: readonly unknown[]): number {
  let n = listNumbers.get(list);
  if (n === undefined) listNumbers.set(list, (n = ++lastListNumber));
  return n;
}

function note(from: readonly unknown[], to: readonly unknown[], index: number) {
  lastSeq += 1;
  journal.push({ seq: lastSeq, from: numberOf(from), to: numberOf(to), index });
  if (journal.length > kJournalLength) journal.shift();
}

/** Where a reader stood: the list it saw and the edits made until then. */
interface EditMark {
  list: number;
  seq: number;
}

/**
 * Changes with every edit made inside a message of a list (the list itself stays the same). A
 * reader that looks at messages' parts without following each message reads this to hear of them.
 */
export const messageEdits: () => number = inPlaceEdits;

/** A copy of `list` with `item` at `index` (`index` = its length adds it). */
export function replaceAt<T>(list: readonly T[], index: number, item: T): T[] {
  const next = list.slice();
  next[index] = item;
  return next;
}

/** A copy of `list` with `entry` at `index` (`index` = its length adds it), noted in the journal. */
export function withMessageAt<T>(list: readonly T[], index: number, entry: T): T[] {
  const next = replaceAt(list, index, entry);
  note(list, next, index);
  return next;
}

/** Notes that message `index` of `list` was changed in place. */
export function noteEditInPlace(list: readonly unknown[], index: number) {
  note(list, list, index);
  setInPlaceEdits(lastSeq);
}

/**
 * The index of the only message in which `list` differs from what the reader saw at `mark`: -1
 * when nothing changed, undefined when more than one message changed or it cannot be told.
 */
function editedIndexSince(list: readonly unknown[], mark: EditMark | null): number | undefined {
  if (mark === null) return undefined;
  const current = listNumbers.get(list);
  if (current === undefined) return undefined;
  if (mark.seq === lastSeq) return current === mark.list ? -1 : undefined;
  // The journal's numbers follow one another, so the first edit after the mark is found by subtraction.
  const first = journal.length === 0 ? -1 : mark.seq + 1 - journal[0].seq;
  if (first < 0 || first >= journal.length) return undefined;
  let at = mark.list;
  let index = -1;
  for (let i = first; i < journal.length; i += 1) {
    const edit = journal[i];
    if (edit.from !== at || (index >= 0 && edit.index !== index)) return undefined;
    index = edit.index;
    at = edit.to;
  }
  return at === current && index >= 0 ? index : undefined;
}

/**
 * A reader of a list that changes one message at a time. Each call tells how the given list differs
 * from the one of the previous call: the index of the only message edited since, -1 when nothing
 * changed, undefined when more changed or it cannot be told (the first call, or a list from
 * elsewhere): then the reader makes a full pass.
 */
export function createEditFollower(): (list: readonly unknown[]) => number | undefined {
  let mark: EditMark | null = null;
  return (list) => {
    const edited = editedIndexSince(list, mark);
    mark = { list: numberOf(list), seq: lastSeq };
    return edited;
  };
}
