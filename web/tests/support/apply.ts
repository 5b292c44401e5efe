// Applies interface events to a message list the way the session store does for the shown task.
import type { MessageEntry } from '../../src/model/message';
import { appendTextDelta, removePart, upsertInfo, upsertPart } from '../../src/stores/session/messageOps';
import type { InterfaceEvent } from '../../src/translate/events';

export function applyEvents(events: InterfaceEvent[], start: MessageEntry[] = []): MessageEntry[] {
  let list = start;
  for (const event of events) {
    if (event.type === 'message.updated') list = upsertInfo(list, event.properties.info);
    else if (event.type === 'message.part.updated') {
      const { part, delta } = event.properties;
      list = part.type === 'text' && delta ? appendTextDelta(list, part, delta, 0) : upsertPart(list, part, 0);
    } else if (event.type === 'message.part.removed') list = removePart(list, event.properties.messageID, event.properties.partID);
  }
  return list;
}

/** What the user sees of a message list: per message its role and each part's kind and content. */
export function visible(messages: MessageEntry[]) {
  return messages.map((m) => ({
    role: m.info.role,
    parts: m.parts.map((p) => {
      const part = p as Record<string, unknown>;
      if (p.type === 'tool') {
        const state = part.state as Record<string, unknown>;
        return `tool:${String(part.tool)}:${String(state.title)}:${String(state.status)}`;
      }
      return `${p.type}:${String(part.text ?? part.url ?? part.path ?? '')}`;
    }),
  }));
}
