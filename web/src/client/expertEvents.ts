// Expert tasks may run several agent turns under different configurations; the conversation still
// shows one user message and one assistant message per logical task. This reshapes the converted
// events of an expert turn onto those two messages.
import { isObject } from '../model/json';
import { isValidLayout } from '../model/layout';
import { blankMessageInfo, type MessageInfo, type MessagePart, type Role } from '../model/message';
import type { InterfaceEvent } from '../translate/events';
import type { ClientCaches, ExpertDisplay, ExpertRunContext } from './caches';

export function readExpertContext(value: unknown): ExpertRunContext | null {
  if (!isObject(value) || typeof value.configurationId !== 'string' || typeof value.logicalTurnId !== 'string') return null;
  return {
    configurationId: value.configurationId,
    logicalTurnId: value.logicalTurnId,
    continuation: value.continuation === true,
    expert: value.expert ?? null,
  };
}

const kExpertCallTag = '<expert_call';

/** Streamed text that is, or may still become, an expert-call markup is never shown. */
export function isExpertCallText(text: string): boolean {
  const lead = text.trimStart();
  return lead.startsWith(kExpertCallTag) || kExpertCallTag.startsWith(lead);
}

export const expertMessageId = (role: Role, conversationId: string, logicalTurnId: string) =>
  `expert_${role}_${conversationId}_${logicalTurnId}`;

export function expertMessageInfo(role: Role, conversationId: string, context: ExpertRunContext, created: number): MessageInfo {
  return {
    ...blankMessageInfo(expertMessageId(role, conversationId, context.logicalTurnId), conversationId, role, created),
    logicalTurnID: context.logicalTurnId,
    expert: context.expert,
  };
}

/** The parts of the user's message of an expert task, from what the user wrote. */
export function expertDisplayParts(display: ExpertDisplay, sessionID: string, messageID: string): MessagePart[] {
  const base = (index: number) => ({ id: `${messageID}_${index}`, sessionID, messageID });
  if (isValidLayout(display.layout)) {
    return display.layout.nodes.map((node, index) =>
      node.type === 'text'
        ? ({ ...base(index), type: 'text', text: node.text ?? '' } as MessagePart)
        : ({
            ...base(index),
            type: node.attachmentType,
            path: node.path,
            name: node.name,
            occurrenceId: node.occurrenceId,
            presentation: node.presentation,
          } as MessagePart),
    );
  }
  const parts = Array.isArray(display.parts) ? display.parts : [];
  return parts.filter(isObject).map((part, index) =>
    part.type === 'text'
      ? ({ ...base(index), type: 'text', text: typeof part.text === 'string' ? part.text : '' } as MessagePart)
      : ({ ...base(index), type: String(part.type), path: part.path } as MessagePart),
  );
}

function rekey(event: InterfaceEvent, conversationId: string, context: ExpertRunContext, now: number): InterfaceEvent {
  const assistantId = expertMessageId('assistant', conversationId, context.logicalTurnId);
  const prefixed = (id: string) => `${context.configurationId}_${id}`;
  const properties = { ...(event.properties as Record<string, unknown>) };
  if ('turnID' in properties) properties.turnID = context.logicalTurnId;
  if (typeof properties.messageID === 'string') properties.messageID = assistantId;
  if (typeof properties.partID === 'string') properties.partID = prefixed(properties.partID);
  if (isObject(properties.part)) {
    properties.part = { ...properties.part, id: prefixed(String(properties.part.id)), messageID: assistantId };
  }
  if (isObject(properties.info)) {
    const info = properties.info as unknown as MessageInfo;
    properties.info = { ...info, ...expertMessageInfo('assistant', conversationId, context, info.time?.created ?? now), time: info.time, tokens: info.tokens };
  }
  return { type: event.type, properties } as InterfaceEvent;
}

/**
 * Reshapes the converted events of one agent event of an expert turn: ids move to the logical
 * task, the assistant message is announced once, and on "task_started" the user's own message
 * (from the remembered display input) is put first.
 */
export function adaptExpertEvents(
  events: InterfaceEvent[],
  msgType: string,
  conversationId: string,
  context: ExpertRunContext,
  caches: ClientCaches,
  now: number,
): InterfaceEvent[] {
  const adapted: InterfaceEvent[] = [];
  if (msgType === 'task_started') {
    const display = caches.expertDisplayByConfiguration.get(context.configurationId);
    if (display) {
      const info = expertMessageInfo('user', conversationId, context, now);
      adapted.push({ type: 'message.updated', properties: { info } });
      for (const part of expertDisplayParts(display, conversationId, info.id)) {
        adapted.push({ type: 'message.part.updated', properties: { part, turnID: context.logicalTurnId } });
      }
    }
  }
  const rekeyed = events.map((event) => rekey(event, conversationId, context, now));
  const started = caches.expertHeaderEmitted.has(context.configurationId);
  const hasHeader = rekeyed.some((event) => event.type === 'message.updated');
  const hasPart = rekeyed.some((event) => event.type === 'message.part.updated');
  if (!started && hasPart && !hasHeader) {
    adapted.push({ type: 'message.updated', properties: { info: expertMessageInfo('assistant', conversationId, context, now) } });
  }
  if (hasHeader || hasPart) caches.expertHeaderEmitted.add(context.configurationId);
  adapted.push(...rekeyed);
  return adapted;
}
