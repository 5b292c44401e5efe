// The layout record of a sent user message: how its text and attachments were arranged in the
// composer. It is stored in the rollout beside the message and restores the message on reload.
import type { Presentation } from './message';
import { isObject } from './json';

export interface TextNode {
  type: 'text';
  text: string;
}

export interface AttachmentNode {
  type: 'attachment';
  occurrenceId: string;
  transportPartIndex: number;
  path: string;
  name: string;
  attachmentType: 'file' | 'image';
  presentation: Presentation;
}

export type LayoutNode = TextNode | AttachmentNode;

export interface MessageLayout {
  version: 1;
  nodes: LayoutNode[];
  userTurnOrdinal?: number;
}

function isLayoutNode(node: unknown): node is LayoutNode {
  if (!isObject(node)) return false;
  if (node.type === 'text') return typeof node.text === 'string';
  return (
    node.type === 'attachment' &&
    typeof node.occurrenceId === 'string' &&
    typeof node.transportPartIndex === 'number' &&
    typeof node.path === 'string' &&
    typeof node.name === 'string' &&
    (node.attachmentType === 'file' || node.attachmentType === 'image') &&
    (node.presentation === 'inline-reference' || node.presentation === 'trailing-attachment')
  );
}

export function isValidLayout(value: unknown): value is MessageLayout {
  if (!isObject(value) || value.version !== 1 || !Array.isArray(value.nodes)) return false;
  if (!value.nodes.every(isLayoutNode)) return false;
  const ordinal = value.userTurnOrdinal;
  return ordinal === undefined || (Number.isInteger(ordinal) && (ordinal as number) >= 1);
}
