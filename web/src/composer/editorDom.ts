// The prompt editor's document: reading it into prompt nodes, drawing nodes into it, and the caret
// as an offset into the flat text. Chips are non-editable and carry their reference in data
// attributes; a hair space beside each chip gives the caret a place and is never read back.
import type { Attachment } from './attachment';
import { chipKindText } from './kinds';
import { kCaretSpacer, normalizeNodes, type PromptNode } from './nodes';
import { removeReferenceLabel } from '../texts';

const kReferenceAttr = 'data-attachment-reference';
const kOccurrenceAttr = 'data-reference-occurrence';
const spacerPattern = new RegExp(kCaretSpacer, 'g');

const isChip = (node: Node): node is HTMLElement =>
  node.nodeType === Node.ELEMENT_NODE && (node as Element).hasAttribute(kReferenceAttr) && (node as Element).hasAttribute(kOccurrenceAttr);
const isBreak = (node: Node) => node.nodeName === 'BR';
const isBlock = (node: Node) => node.nodeName === 'DIV' || node.nodeName === 'P';

export function readEditor(root: HTMLElement): PromptNode[] {
  const nodes: PromptNode[] = [];
  let flat = '';
  const addText = (text: string) => {
    if (text === '') return;
    nodes.push({ type: 'text', text });
    flat += text;
  };
  const walk = (parent: Node) => {
    for (const child of Array.from(parent.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) {
        addText((child.textContent ?? '').replace(spacerPattern, ''));
      } else if (isChip(child)) {
        nodes.push({ type: 'attachment-reference', attachmentId: child.getAttribute(kReferenceAttr) ?? '', occurrenceId: child.getAttribute(kOccurrenceAttr) ?? '' });
        flat += '\uFFFC';
      } else if (isBreak(child)) {
        addText('\n');
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        if (isBlock(child) && flat !== '' && !flat.endsWith('\n')) addText('\n');
        walk(child);
      }
    }
  };
  walk(root);
  if ((root.textContent ?? '').replace(spacerPattern, '') === '' && !root.querySelector(`[${kReferenceAttr}]`)) return [];
  return normalizeNodes(nodes);
}

export function createChip(doc: Document, attachment: Attachment, occurrenceId: string): HTMLElement {
  const chip = doc.createElement('span');
  chip.className = 'prompt-chip';
  chip.contentEditable = 'false';
  chip.setAttribute(kReferenceAttr, attachment.id);
  chip.setAttribute(kOccurrenceAttr, occurrenceId);
  chip.title = attachment.name;
  const icon = doc.createElement('span');
  icon.className = 'prompt-chip-icon';
  if (attachment.type === 'image' && attachment.previewUrl) {
    const img = doc.createElement('img');
    img.src = attachment.previewUrl;
    img.alt = '';
    icon.append(img);
  } else {
    icon.classList.add('prompt-chip-badge');
    icon.textContent = chipKindText(attachment.type, attachment.name);
  }
  const name = doc.createElement('span');
  name.className = 'prompt-chip-name';
  name.textContent = attachment.name;
  const remove = doc.createElement('span');
  remove.className = 'prompt-chip-remove';
  remove.setAttribute('role', 'button');
  remove.setAttribute('aria-label', removeReferenceLabel(attachment.name));
  remove.setAttribute('data-chip-remove', occurrenceId);
  remove.textContent = '×';
  chip.append(icon, name, remove);
  return chip;
}

/** Replaces the editor's children with the nodes; references to unknown attachments are not drawn. */
export function renderEditor(root: HTMLElement, nodes: readonly PromptNode[], attachments: readonly Attachment[]) {
  const doc = root.ownerDocument;
  const byId = new Map(attachments.map((a) => [a.id, a]));
  const children: Node[] = [];
  const lastIsSpacer = () => {
    const last = children[children.length - 1];
    return last?.nodeType === Node.TEXT_NODE && last.textContent === kCaretSpacer;
  };
  for (const node of nodes) {
    if (node.type === 'attachment-reference') {
      const attachment = byId.get(node.attachmentId);
      if (!attachment) continue;
      if (!lastIsSpacer()) children.push(doc.createTextNode(kCaretSpacer));
      children.push(createChip(doc, attachment, node.occurrenceId), doc.createTextNode(kCaretSpacer));
      continue;
    }
    node.text.split('\n').forEach((line, index) => {
      if (index > 0) children.push(doc.createElement('br'));
      if (line !== '') children.push(doc.createTextNode(line));
    });
  }
  // A line break at the very end shows no empty line and is swallowed by the next typed text
  // unless something follows it: a spacer holds the new line.
  if (children[children.length - 1]?.nodeName === 'BR') children.push(doc.createTextNode(kCaretSpacer));
  root.replaceChildren(...children);
}

/** Flat length of a DOM node's content (spacers left out, chips and breaks counted as one). */
function flatLength(node: Node): number {
  if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? '').replace(spacerPattern, '').length;
  if (isChip(node) || isBreak(node)) return 1;
  let sum = 0;
  for (const child of Array.from(node.childNodes)) sum += flatLength(child);
  return sum;
}

const textOffset = (text: string, domOffset: number) => text.slice(0, domOffset).replace(spacerPattern, '').length;

/** The caret as a flat offset, when the selection is collapsed inside the editor. */
export function getCaret(root: HTMLElement): number | null {
  const selection = root.ownerDocument.getSelection();
  if (!selection || selection.rangeCount === 0 || !selection.isCollapsed) return null;
  const { startContainer, startOffset } = selection.getRangeAt(0);
  if (!root.contains(startContainer)) return null;
  let offset = 0;
  const walk = (parent: Node): boolean => {
    if (parent === startContainer && parent.nodeType !== Node.TEXT_NODE) {
      for (const child of Array.from(parent.childNodes).slice(0, startOffset)) offset += flatLength(child);
      return true;
    }
    for (const child of Array.from(parent.childNodes)) {
      if (child === startContainer && child.nodeType === Node.TEXT_NODE) {
        offset += textOffset(child.textContent ?? '', startOffset);
        return true;
      }
      if (isChip(child)) {
        if (child.contains(startContainer)) {
          offset += 1;
          return true;
        }
        offset += 1;
        continue;
      }
      if (child.nodeType === Node.ELEMENT_NODE && !isBreak(child)) {
        if (walk(child)) return true;
        continue;
      }
      offset += flatLength(child);
    }
    return false;
  };
  return walk(root) ? offset : null;
}

/** Puts the caret at the flat offset; never inside a chip. */
export function setCaret(root: HTMLElement, target: number) {
  const doc = root.ownerDocument;
  const selection = doc.getSelection();
  if (!selection) return;
  const place = (node: Node, offset: number) => {
    const range = doc.createRange();
    range.setStart(node, offset);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
  };
  const spacerBefore = (chip: Node) => {
    const previous = chip.previousSibling;
    if (previous?.nodeType === Node.TEXT_NODE) return place(previous, previous.textContent?.length ?? 0);
    const spacer = doc.createTextNode(kCaretSpacer);
    chip.parentNode?.insertBefore(spacer, chip);
    place(spacer, 1);
  };
  const spacerAfter = (chip: Node) => {
    const next = chip.nextSibling;
    if (next?.nodeType === Node.TEXT_NODE) {
      const text = next.textContent ?? '';
      return place(next, text.startsWith(kCaretSpacer) ? 1 : 0);
    }
    const spacer = doc.createTextNode(kCaretSpacer);
    chip.parentNode?.insertBefore(spacer, chip.nextSibling);
    place(spacer, 1);
  };
  let remaining = Math.max(0, target);
  const children = Array.from(root.childNodes);
  for (const child of children) {
    if (child.nodeType === Node.TEXT_NODE) {
      const text = child.textContent ?? '';
      const length = text.replace(spacerPattern, '').length;
      if (remaining <= length && length > 0) {
        // Walk the DOM text counting only real characters, so spacers are skipped.
        let seen = 0;
        for (let i = 0; i <= text.length; i += 1) {
          if (seen === remaining && text[i] !== kCaretSpacer) return place(child, i);
          if (i < text.length && text[i] !== kCaretSpacer) seen += 1;
        }
        return place(child, text.length);
      }
      remaining -= length;
      continue;
    }
    if (isChip(child)) {
      if (remaining === 0) return spacerBefore(child);
      remaining -= 1;
      if (remaining === 0) return spacerAfter(child);
      continue;
    }
    const parent = child.parentNode as Node;
    const index = Array.prototype.indexOf.call(parent.childNodes, child) as number;
    if (remaining === 0) return place(parent, index);
    remaining -= flatLength(child);
    if (remaining === 0 && isBreak(child)) {
      const next = child.nextSibling;
      if (next?.nodeType === Node.TEXT_NODE) return place(next, 0);
      const spacer = doc.createTextNode(kCaretSpacer);
      parent.insertBefore(spacer, next);
      return place(spacer, 0);
    }
  }
  const last = root.lastChild;
  if (last?.nodeType === Node.TEXT_NODE) return place(last, last.textContent?.length ?? 0);
  if (last && isChip(last)) return spacerAfter(last);
  const spacer = doc.createTextNode(last ? kCaretSpacer : '');
  root.append(spacer);
  place(spacer, spacer.textContent?.length ?? 0);
}

/** The chip whose end is exactly at the flat offset. */
export function chipEndingAt(root: HTMLElement, offset: number): HTMLElement | null {
  let position = 0;
  for (const child of Array.from(root.childNodes)) {
    position += flatLength(child);
    if (isChip(child) && position === offset) return child;
    if (position > offset) return null;
  }
  return null;
}

export const chipOccurrence = (chip: Element) => chip.getAttribute(kOccurrenceAttr) ?? '';
