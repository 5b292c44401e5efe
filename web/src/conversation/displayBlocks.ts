// How an assistant message is drawn: its parts grouped into display blocks, the text of a tool
// step, and the rules over the whole list that place the actions row and the thinking indicator.
import { partText, type MessageEntry, type MessagePart, type ToolPart } from '../model/message';
import * as t from '../texts';

export type SingleBlockKind =
  | 'text'
  | 'image'
  | 'reasoning'
  | 'abort-summary'
  | 'error'
  | 'transient-error'
  | 'user-input-summary'
  | 'approval-summary';

export type DisplayBlock =
  | { kind: SingleBlockKind; part: MessagePart }
  | { kind: 'tool'; part: ToolPart }
  | { kind: 'tool-group'; parts: ToolPart[] };

const displayedTypes: ReadonlySet<string> = new Set([
  'text',
  'image',
  'tool',
  'reasoning',
  'abort-summary',
  'error',
  'transient-error',
  'user-input-summary',
  'approval-summary',
]);

export const isDisplayedPart = (part: MessagePart) => displayedTypes.has(part.type);

/**
 * Groups the parts: runs of tool parts become one group, runs of reasoning parts one reasoning
 * block (texts joined by a blank line); parts no view draws are skipped and break no run.
 */
export function buildDisplayBlocks(parts: readonly MessagePart[]): DisplayBlock[] {
  const shown = parts.filter(isDisplayedPart);
  const blocks: DisplayBlock[] = [];
  for (let i = 0; i < shown.length; ) {
    const part = shown[i];
    let end = i + 1;
    while (end < shown.length && shown[end].type === part.type && (part.type === 'tool' || part.type === 'reasoning')) end += 1;
    const run = shown.slice(i, end);
    if (part.type === 'tool') {
      const tools = run as ToolPart[];
      blocks.push(tools.length > 1 ? { kind: 'tool-group', parts: tools } : { kind: 'tool', part: tools[0] });
    } else if (part.type === 'reasoning') {
      const text = run
        .map((p) => partText(p) ?? '')
        .filter((value) => value !== '')
        .join('\n\n');
      blocks.push({ kind: 'reasoning', part: { ...part, text } as MessagePart });
    } else {
      blocks.push({ kind: part.type as SingleBlockKind, part });
    }
    i = end;
  }
  return blocks;
}

/** The id under which a block's expanded state is kept. */
export function blockKey(block: DisplayBlock): string {
  if (block.kind === 'tool-group') return `tool-group:${block.parts[0]?.id ?? 'empty'}`;
  return block.part.id;
}

const cut = (text: string, limit: number) => (text.length > limit ? `${text.slice(0, limit)}…` : text);

export interface StepSummary {
  title: string;
  detail?: string;
}

export function summarizeStep(part: MessagePart): StepSummary {
  switch (part.type) {
    case 'tool': {
      const tool = part as ToolPart;
      const title = tool.state?.title || tool.tool || 'Tool';
      const output = typeof tool.state?.output === 'string' ? tool.state.output.trim() : '';
      return output ? { title, detail: cut(output, 160) } : { title };
    }
    case 'reasoning': {
      const text = (partText(part) ?? '').trim();
      return text ? { title: 'Thinking', detail: cut(text, 120) } : { title: 'Planning' };
    }
    case 'step-start':
    case 'step-finish': {
      const reason = (part as { reason?: unknown }).reason;
      return { title: part.type === 'step-start' ? 'Step started' : 'Step finished', detail: typeof reason === 'string' ? reason : undefined };
    }
    default:
      return { title: 'Step' };
  }
}

const isShellTool = (part: ToolPart) => ['bash', 'shell'].includes((part.tool ?? '').toLowerCase());

/** "已执行命令 ls -la", "正在执行中 Applying changes...", "执行 Search: x"... */
export function toolStepText(part: ToolPart, summarize: (part: MessagePart) => StepSummary = summarizeStep): string {
  const status = part.state?.status;
  const shell = isShellTool(part);
  let verb: string;
  if (status === 'pending' || status === 'running') verb = t.kStepRunning;
  else if (status === 'completed') verb = shell ? t.kStepCommandDone : t.kStepDone;
  else verb = shell ? t.kStepCommand : t.kStep;
  const title = summarize(part).title.trim();
  return title ? `${verb} ${title}` : verb;
}

// ---- Rules over the list ------------------------------------------------------------------------

/** For each message, the index of the first message of its round (its user message, or 0). */
function roundEnd(messages: readonly MessageEntry[], index: number): number {
  let end = index + 1;
  while (end < messages.length && messages[end].info.role !== 'user') end += 1;
  return end;
}

function roundStart(messages: readonly MessageEntry[], index: number): number {
  let start = index;
  while (start > 0 && messages[start - 1].info.role !== 'user') start -= 1;
  return start;
}

/** The parts of the assistant messages of the round that holds message `index`. */
export function roundParts(messages: readonly MessageEntry[], index: number): MessagePart[] {
  const parts: MessagePart[] = [];
  for (let i = roundStart(messages, index); i < roundEnd(messages, index); i += 1) {
    if (messages[i].info.role === 'assistant') parts.push(...messages[i].parts);
  }
  return parts;
}

const hasText = (parts: readonly MessagePart[]) => parts.some((p) => p.type === 'text' && (partText(p) ?? '').trim() !== '');

/**
 * Whether message `index` carries the like/dislike/copy row: not while it streams, only when its
 * round has text, and only on the round's last message that has parts.
 */
export function showsActions(messages: readonly MessageEntry[], index: number, running: boolean): boolean {
  const message = messages[index];
  if (!message || message.info.role !== 'assistant' || message.parts.length === 0) return false;
  if (running && index === messages.length - 1) return false;
  const end = roundEnd(messages, index);
  for (let i = index + 1; i < end; i += 1) if (messages[i].parts.length > 0) return false;
  return hasText(roundParts(messages, index));
}

/** The text the copy button of the actions row copies. */
export const roundCopyText = (parts: readonly MessagePart[]) =>
  parts
    .filter((p) => p.type === 'text')
    .map((p) => partText(p) ?? '')
    .filter((text) => text.trim() !== '')
    .join('\n\n');

const busyPartTypes: ReadonlySet<string> = new Set(['text', 'tool', 'reasoning', 'abort-summary', 'transient-error', 'user-input-summary']);

/** The indicator after the list: the task runs and its last message shows nothing of the run yet. */
export function showsStandaloneThinking(input: {
  messages: readonly MessageEntry[];
  running: boolean;
  offerOpen: boolean;
  questionActive: boolean;
}): boolean {
  const { messages, running } = input;
  if (!running || messages.length === 0 || input.offerOpen || input.questionActive) return false;
  const last = messages[messages.length - 1];
  return last.info.role === 'user' || !last.parts.some((p) => busyPartTypes.has(p.type));
}

/** "executing" while a tool step of the round is pending or running, else "thinking". */
export function indicatorKind(parts: readonly MessagePart[]): 'thinking' | 'executing' {
  return parts.some((p) => p.type === 'tool' && ['pending', 'running'].includes((p as ToolPart).state?.status)) ? 'executing' : 'thinking';
}

/** Whether a user message is drawn: it has text, a file or a picture. */
export const showsUserMessage = (message: MessageEntry) => message.parts.some((p) => ['text', 'file', 'image'].includes(p.type));

/** Whether an assistant message is drawn: it has at least one displayed part. */
export const showsAssistantMessage = (message: MessageEntry) => message.parts.some(isDisplayedPart);

/** The anchors of the quick navigation: user messages with a non-blank first text. */
export function anchorItems(messages: readonly MessageEntry[]): { index: number; text: string }[] {
  const items: { index: number; text: string }[] = [];
  messages.forEach((message, index) => {
    if (message.info.role !== 'user') return;
    const first = message.parts.find((p) => p.type === 'text');
    const text = (first ? partText(first) ?? '' : '').replace(/\s+/g, ' ').trim();
    if (text) items.push({ index, text });
  });
  return items;
}
