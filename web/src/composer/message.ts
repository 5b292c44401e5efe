// The message the composer sends: the transport parts and the layout record that keeps where each
// attachment stood. There is exactly one part per layout node, in the same order.
import type { UserInputPart } from '../bridge/commands';
import type { AttachmentNode, LayoutNode, MessageLayout } from '../model/layout';
import type { Attachment } from './attachment';
import { isTransportImagePath } from './kinds';
import { normalizeNodes, type PromptNode } from './nodes';

export interface PromptMessage {
  parts: UserInputPart[];
  layout: MessageLayout;
}

/** "image" only for pictures the agent takes as pictures; every other attachment is a file. */
export const transportTypeOf = (attachment: Pick<Attachment, 'type' | 'path'>): 'image' | 'file' =>
  attachment.type === 'image' && isTransportImagePath(attachment.path) ? 'image' : 'file';

function trimEnds(nodes: PromptNode[]): PromptNode[] {
  const out = nodes.slice();
  const first = out[0];
  if (first?.type === 'text') out[0] = { type: 'text', text: first.text.replace(/^\s+/, '') };
  const lastIndex = out.length - 1;
  const last = out[lastIndex];
  if (last?.type === 'text') out[lastIndex] = { type: 'text', text: last.text.replace(/\s+$/, '') };
  return normalizeNodes(out);
}

export function buildPromptMessage(nodes: readonly PromptNode[], attachments: readonly Attachment[], userTurnOrdinal?: number): PromptMessage {
  const byId = new Map(attachments.map((a) => [a.id, a]));
  const parts: UserInputPart[] = [];
  const layoutNodes: LayoutNode[] = [];
  const used = new Set<string>();
  const addAttachment = (attachment: Attachment, occurrenceId: string, presentation: AttachmentNode['presentation']) => {
    parts.push({ type: transportTypeOf(attachment), path: attachment.path });
    layoutNodes.push({
      type: 'attachment',
      occurrenceId,
      transportPartIndex: parts.length - 1,
      path: attachment.path,
      name: attachment.name,
      attachmentType: attachment.type,
      presentation,
    });
  };
  for (const node of trimEnds(normalizeNodes(nodes))) {
    if (node.type === 'text') {
      parts.push({ type: 'text', text: node.text });
      layoutNodes.push({ type: 'text', text: node.text });
      continue;
    }
    const attachment = byId.get(node.attachmentId);
    if (!attachment) continue;
    used.add(attachment.id);
    addAttachment(attachment, node.occurrenceId, 'inline-reference');
  }
  for (const attachment of attachments) {
    if (!used.has(attachment.id)) addAttachment(attachment, `trailing:${attachment.id}`, 'trailing-attachment');
  }
  const layout: MessageLayout = { version: 1, ...(userTurnOrdinal !== undefined ? { userTurnOrdinal } : {}), nodes: layoutNodes };
  return { parts, layout };
}
