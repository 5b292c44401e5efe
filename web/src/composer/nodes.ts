// The composer's content as prompt nodes: text, and references to attachments (chips). Positions
// are offsets into the flat text, where a reference counts as one U+FFFC.

export interface PromptTextNode {
  type: 'text';
  text: string;
}

export interface PromptReferenceNode {
  type: 'attachment-reference';
  attachmentId: string;
  occurrenceId: string;
}

export type PromptNode = PromptTextNode | PromptReferenceNode;

/** Stands for a reference in the flat text. */
export const kReferenceChar = '\uFFFC';
/** Sits beside chips in the editor so the caret has a place; never part of the nodes. */
export const kCaretSpacer = '\u200A';

/** Adjacent texts merged, empty texts dropped. */
export function normalizeNodes(nodes: readonly PromptNode[]): PromptNode[] {
  const out: PromptNode[] = [];
  for (const node of nodes) {
    if (node.type === 'text') {
      if (node.text === '') continue;
      const last = out[out.length - 1];
      if (last?.type === 'text') out[out.length - 1] = { type: 'text', text: last.text + node.text };
      else out.push({ type: 'text', text: node.text });
    } else {
      out.push({ type: 'attachment-reference', attachmentId: node.attachmentId, occurrenceId: node.occurrenceId });
    }
  }
  return out;
}

export const flatText = (nodes: readonly PromptNode[]) => nodes.map((n) => (n.type === 'text' ? n.text : kReferenceChar)).join('');

/** The text the user typed, without references. */
export const promptTextOf = (nodes: readonly PromptNode[]) => nodes.map((n) => (n.type === 'text' ? n.text : '')).join('');

export const textToNodes = (text: string): PromptNode[] => (text === '' ? [] : [{ type: 'text', text }]);

/** Replaces the flat range [start, end) with `inserted`; references inside the range go. */
export function spliceFlatRange(nodes: readonly PromptNode[], start: number, end: number, inserted: readonly PromptNode[]): PromptNode[] {
  const from = Math.max(0, Math.min(start, end));
  const to = Math.max(from, end);
  const before: PromptNode[] = [];
  const after: PromptNode[] = [];
  let offset = 0;
  for (const node of nodes) {
    const length = node.type === 'text' ? node.text.length : 1;
    const nodeStart = offset;
    const nodeEnd = offset + length;
    offset = nodeEnd;
    if (node.type === 'attachment-reference') {
      if (nodeEnd <= from) before.push(node);
      else if (nodeStart >= to) after.push(node);
      continue;
    }
    if (nodeStart < from) before.push({ type: 'text', text: node.text.slice(0, Math.min(length, from - nodeStart)) });
    if (nodeEnd > to) after.push({ type: 'text', text: node.text.slice(Math.max(0, to - nodeStart)) });
  }
  return normalizeNodes([...before, ...inserted, ...after]);
}

export function removeAttachmentReferences(nodes: readonly PromptNode[], ids: ReadonlySet<string>): PromptNode[] {
  return normalizeNodes(nodes.filter((n) => n.type !== 'attachment-reference' || !ids.has(n.attachmentId)));
}

/** Makes the occurrence ids of inserted references: "reference_<ms>_<n>", n counting from 1. */
export function createOccurrenceIds(now: () => number = Date.now) {
  let counter = 0;
  return () => {
    counter += 1;
    return `reference_${now()}_${counter}`;
  };
}

export const nextOccurrenceId = createOccurrenceIds();

export const sameNodes = (a: readonly PromptNode[], b: readonly PromptNode[]) => JSON.stringify(a) === JSON.stringify(b);
