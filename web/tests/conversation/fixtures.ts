// Small message fixtures for the conversation view's tests.
import { blankMessageInfo, type MessageEntry, type MessagePart, type ToolStatus } from '../../src/model/message';

let counter = 0;
const nextId = (prefix: string) => `${prefix}${(counter += 1)}`;

export const text = (value: string, id = nextId('t')): MessagePart => ({ id, sessionID: 's1', messageID: 'm', type: 'text', text: value });
export const reasoning = (value: string, id = nextId('r')): MessagePart => ({ id, sessionID: 's1', messageID: 'm', type: 'reasoning', text: value });
export const tool = (name: string, status?: ToolStatus, title?: string, id = nextId('k')): MessagePart =>
  ({ id, sessionID: 's1', messageID: 'm', type: 'tool', tool: name, state: { status, title } }) as MessagePart;
export const other = (type: string, id = nextId('o')): MessagePart => ({ id, sessionID: 's1', messageID: 'm', type });

export const user = (parts: MessagePart[], id = nextId('u')): MessageEntry => ({ info: blankMessageInfo(id, 's1', 'user', 1), parts });
export const assistant = (parts: MessagePart[], id = nextId('a')): MessageEntry => ({ info: blankMessageInfo(id, 's1', 'assistant', 1), parts });
