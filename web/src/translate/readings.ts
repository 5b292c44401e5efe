// Readings shared by the live converter and the history translation.
import type { Todo, ToolStatus } from '../model/message';
import { isObject, firstText, type JsonObject } from '../model/json';
import { kReconnectingText } from '../texts';

export const camelToSnake = (key: string) => key.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toLowerCase();

/** An item with a `type` as it is; a one-key wrapper {fooBar: {...}} as {...} typed "foo_bar". */
export function normalizeItem(value: unknown): JsonObject | null {
  if (!isObject(value)) return null;
  if (typeof value.type === 'string') return value;
  const keys = Object.keys(value);
  if (keys.length !== 1) return null;
  const inner = value[keys[0]];
  if (!isObject(inner)) return null;
  return { ...inner, type: camelToSnake(keys[0]) };
}

const textElementTypes = new Set(['input_text', 'output_text', 'text']);

export function contentText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (!Array.isArray(value)) return '';
  let text = '';
  for (const element of value) {
    if (isObject(element) && textElementTypes.has(element.type as string) && typeof element.text === 'string') {
      text += element.text;
    }
  }
  return text;
}

export function outputText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return contentText(value);
  if (!isObject(value)) return '';
  if (typeof value.content === 'string' && value.content !== '') return value.content;
  if (Array.isArray(value.content_items)) return contentText(value.content_items);
  if (Array.isArray(value.output)) return contentText(value.output);
  if (typeof value.output === 'string') return value.output;
  if (isObject(value.output)) return outputText(value.output);
  return '';
}

export function toolStatus(raw: unknown): ToolStatus {
  switch (raw) {
    case 'pending':
      return 'pending';
    case 'running':
    case 'in_progress':
    case 'processing':
      return 'running';
    case 'failed':
    case 'incomplete':
    case 'error':
      return 'error';
    default:
      return 'completed';
  }
}

export function readTodoList(source: unknown): Todo[] {
  if (!isObject(source)) return [];
  const list = [source.plan, source.items, source.todos, source.list, source.entries].find(Array.isArray) as
    | unknown[]
    | undefined;
  if (!list) return [];
  const todos: Todo[] = [];
  list.forEach((element, index) => {
    if (!isObject(element)) return;
    const content = firstText(element.step, element.text, element.content, element.title);
    if (!content) return;
    const status = typeof element.status === 'string' ? element.status.toLowerCase() : '';
    todos.push({
      id: typeof element.id === 'string' || typeof element.id === 'number' ? String(element.id) : `todo_${index}`,
      content,
      status:
        status === 'completed' || element.completed === true
          ? 'completed'
          : ['in_progress', 'running', 'processing', 'active'].includes(status)
            ? 'in_progress'
            : 'pending',
      priority: typeof element.priority === 'string' ? element.priority : 'normal',
    });
  });
  return todos;
}

/** The tool name of an MCP step whose server and tool are unknown. */
export const kMcpToolName = 'mcp';

/** Extensions of files shown as pictures and recorded as image attachments. */
export const kDisplayImageExtensions: ReadonlySet<string> = new Set([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'x-icon', 'tiff', 'tif',
]);

export function isImagePath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return false;
  return kDisplayImageExtensions.has(path.slice(dot + 1).toLowerCase());
}

export function isRetryNotice(type: unknown, message: unknown): boolean {
  return (
    type === 'stream_error' &&
    typeof message === 'string' &&
    (message.startsWith('Reconnecting...') || message.startsWith('Retrying...'))
  );
}

export function retryDisplayText(message: string): string {
  const counts = /(\d+)\s*\/\s*(\d+)/.exec(message);
  return counts ? `${kReconnectingText} ${counts[1]}/${counts[2]}` : kReconnectingText;
}

/** The last path segment (split at "/" and "\"), or the whole text when it has none. */
export function lastPathSegment(path: string): string {
  const segments = path.split(/[\\/]/).filter((segment) => segment !== '');
  return segments.length > 0 ? segments[segments.length - 1] : path;
}

// Response items -----------------------------------------------------------------------------

export type ResponseItem =
  | { kind: 'message'; role: string; text?: string; itemId?: string; content: unknown }
  | { kind: 'shell'; command: string; callId?: string; rawStatus: string }
  | { kind: 'functionCall'; name: string; callId?: string; args: unknown; title: string; rawStatus?: string }
  | { kind: 'functionOutput'; callId?: string; outputText: string; exitCode?: number; output: unknown }
  | { kind: 'webSearch'; query: string; callId?: string; rawStatus?: string }
  | { kind: 'reasoning'; text?: string }
  | { kind: 'generic'; tool: string; callId?: string; rawStatus?: string; output: string };

const callIdOf = (item: JsonObject) => firstText(item.call_id, item.id);

function joinedTexts(value: unknown): string {
  if (!Array.isArray(value)) return '';
  return value
    .map((element) => (typeof element === 'string' ? element : isObject(element) ? element.text : undefined))
    .filter((text): text is string => typeof text === 'string' && text !== '')
    .join('\n');
}

function parseArguments(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return value;
  }
}

function functionTitle(name: string, args: unknown): string {
  if (isObject(args) && Array.isArray(args.command)) {
    const command = args.command.map(String);
    const lc = command.indexOf('-lc');
    return (lc >= 0 ? command.slice(lc + 1) : command).join(' ');
  }
  return name;
}

function functionOutputOf(item: JsonObject): { text: string; parsed: unknown } {
  let output: unknown = item.output;
  if (typeof output === 'string') {
    try {
      const parsed: unknown = JSON.parse(output);
      if (isObject(parsed) || Array.isArray(parsed)) output = parsed;
    } catch {
      // a plain text output stays as it is
    }
  }
  if (typeof output === 'string') return { text: output, parsed: output };
  if (isObject(output) || Array.isArray(output)) {
    const text = outputText(output);
    return { text: text !== '' ? text : JSON.stringify(output), parsed: output };
  }
  return { text: '', parsed: output };
}

function exitCodeOf(item: JsonObject, parsed: unknown): number | undefined {
  for (const source of [parsed, item]) {
    if (!isObject(source)) continue;
    if (isObject(source.metadata) && typeof source.metadata.exit_code === 'number') return source.metadata.exit_code;
  }
  for (const source of [parsed, item]) {
    if (isObject(source) && typeof source.success === 'boolean') return source.success ? 0 : 1;
  }
  return undefined;
}

export function classifyResponseItem(raw: unknown): ResponseItem | null {
  const item = normalizeItem(raw);
  if (!item) return null;
  const type = item.type as string;
  const rawStatus = typeof item.status === 'string' ? item.status : undefined;
  switch (type) {
    case 'message': {
      const text = contentText(item.content);
      return {
        kind: 'message',
        role: typeof item.role === 'string' ? item.role : 'assistant',
        text: text === '' ? undefined : text,
        itemId: firstText(item.id, item.item_id, item.call_id),
        content: item.content,
      };
    }
    case 'local_shell_call': {
      const action = isObject(item.action) ? item.action : {};
      const command = Array.isArray(action.command) ? action.command.map(String).join(' ') : '';
      return { kind: 'shell', command, callId: callIdOf(item), rawStatus: rawStatus ?? 'completed' };
    }
    case 'function_call': {
      const name = typeof item.name === 'string' ? item.name : '';
      const args = parseArguments(item.arguments);
      return { kind: 'functionCall', name, callId: callIdOf(item), args, title: functionTitle(name, args), rawStatus };
    }
    case 'function_call_output': {
      const { text, parsed } = functionOutputOf(item);
      return { kind: 'functionOutput', callId: callIdOf(item), outputText: text, exitCode: exitCodeOf(item, parsed), output: parsed };
    }
    case 'web_search_call': {
      const action = isObject(item.action) ? item.action : {};
      return { kind: 'webSearch', query: typeof action.query === 'string' ? action.query : '', callId: callIdOf(item), rawStatus };
    }
    case 'reasoning': {
      const text =
        firstText(
          joinedTexts(Array.isArray(item.summary) ? item.summary.filter((s) => !isObject(s) || s.type === undefined || s.type === 'summary_text') : item.summary),
          joinedTexts(item.raw_content),
          contentText(item.content),
          item.text,
        ) ?? undefined;
      return { kind: 'reasoning', text };
    }
    default: {
      if (!type.endsWith('_call') && !type.endsWith('_call_output')) return null;
      const output = item.output;
      const text = typeof output === 'string' || Array.isArray(output) ? outputText(output) : isObject(output) ? outputText(output) || JSON.stringify(output) : '';
      return {
        kind: 'generic',
        tool: firstText(item.title, item.name) ?? type,
        callId: callIdOf(item),
        rawStatus,
        output: text,
      };
    }
  }
}

/** The first `limit` characters of a text. */
export const clip = (text: string, limit = 2000) => (text.length > limit ? text.slice(0, limit) : text);
