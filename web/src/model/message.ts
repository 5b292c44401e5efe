// The interface's message model: a conversation is a list of messages made of typed parts.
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
 * Lists that differ from an earlier list in one message only (the usual streamed increment), so
 * that what is derived from the whole conversation can look at that message alone. An edit names
 * the list it was made from by a number, not by the list itself, so that no list keeps its
 * predecessors alive; when that list was itself an edit of the same message (a message added and
 * then filled in one go), the list before it is named too.
 */
const listNumbers = new WeakMap<readonly unknown[], number>();
let lastListNumber = 0;
const oneMessageEdits = new WeakMap<readonly unknown[], { index: number; bases: readonly number[] }>();

function numberOf(list: readonly unknown[]): number {
  let n = listNumbers.get(list);
  if (n === undefined) listNumbers.set(list, (n = ++lastListNumber));
  return n;
}

/** A copy of `list` with `entry` at `index` (`index` = its length adds it), remembered as such an edit. */
export function withMessageAt<T>(list: readonly T[], index: number, entry: T): T[] {
  const next = list.slice();
  next[index] = entry;
  const earlier = oneMessageEdits.get(list);
  const base = numberOf(list);
  oneMessageEdits.set(next, { index, bases: earlier && earlier.index === index ? [base, earlier.bases[0]] : [base] });
  return next;
}

/** The index of the only message in which `list` differs from `earlier`, when `withMessageAt` made it so. */
export function editedIndexSince(list: readonly unknown[], earlier: readonly unknown[] | null): number | undefined {
  const edit = oneMessageEdits.get(list);
  const base = earlier && listNumbers.get(earlier);
  return edit && base !== undefined && base !== null && edit.bases.includes(base) ? edit.index : undefined;
}
