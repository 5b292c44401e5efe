// Interface events: what the translators produce and the session store consumes.
import type { MessageInfo, MessagePart, Todo } from '../model/message';
import type { PendingPermission } from '../model/permission';

export type SessionStatusType = 'busy' | 'retry' | 'idle';

export type InterfaceEvent =
  | { type: 'session.status'; properties: { sessionID: string; turnID?: string; status: { type: SessionStatusType } } }
  | { type: 'session.idle'; properties: { sessionID: string; turnID?: string; error?: string; errorCode?: string } }
  | { type: 'session.aborted'; properties: { sessionID: string; turnID?: string; reason: string } }
  | { type: 'session.deleted'; properties: { sessionID: string } }
  | { type: 'message.updated'; properties: { info: MessageInfo } }
  | { type: 'message.part.updated'; properties: { part: MessagePart; delta?: string; turnID?: string } }
  | { type: 'message.part.removed'; properties: { sessionID: string; messageID: string; partID: string; turnID?: string } }
  | { type: 'todo.updated'; properties: { sessionID: string; turnID?: string; todos: Todo[] } }
  | { type: 'permission.asked'; properties: { request: PendingPermission } };

export type InterfaceEventType = InterfaceEvent['type'];
