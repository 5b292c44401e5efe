// The live converter: one per conversation, it turns each agent event into interface events.
import { mapAgentError } from '../model/agentErrors';
import { firstString, firstText, isObject, type JsonObject } from '../model/json';
import { placeholderAssistantInfo, type MessagePart, type Question, type ToolState } from '../model/message';
import * as t from '../texts';
import type { InterfaceEvent } from './events';
import { ImageViewTracker } from './imageView';
import {
  classifyResponseItem,
  clip,
  isRetryNotice,
  kMcpToolName,
  normalizeItem,
  readTodoList,
  retryDisplayText,
  toolStatus,
  type ResponseItem,
} from './readings';

export interface LiveConverter {
  convert(msg: unknown, conversationId?: string, turnId?: string): InterfaceEvent[];
  reset(): void;
}

const noticeClearingTypes = new Set([
  'task_started', 'task_complete', 'turn_aborted', 'error', 'stream_error', 'plan_update', 'item_started',
  'item_completed', 'agent_message_delta', 'agent_message_content_delta', 'agent_message',
  'agent_reasoning', 'agent_reasoning_delta', 'reasoning_content_delta', 'reasoning_raw_content_delta',
  'agent_reasoning_raw_content_delta', 'agent_reasoning_raw_content', 'agent_reasoning_section_break',
  'exec_command_begin', 'exec_command_output_delta', 'exec_command_end', 'patch_apply_begin', 'patch_apply_end',
  'mcp_tool_call_begin', 'mcp_tool_call_end', 'web_search_begin', 'web_search_end', 'view_image_tool_call',
  'raw_response_item', 'response_item',
]);

const appendingReasoningTypes = new Set([
  'agent_reasoning', 'agent_reasoning_delta', 'reasoning_content_delta', 'reasoning_raw_content_delta',
]);

const base64Pattern = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function base64Bytes(chunk: string): Uint8Array | null {
  if (chunk === '' || !base64Pattern.test(chunk)) return null;
  try {
    const binary = atob(chunk);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

/** The questions of an "ask_user_question" call; a question is kept when its text is not empty. */
export function askedQuestions(args: unknown): Question[] {
  if (!isObject(args) || !Array.isArray(args.questions)) return [];
  return args.questions.filter(isObject).flatMap((raw) => {
    const question = typeof raw.question === 'string' ? raw.question : '';
    if (question === '') return [];
    const options = Array.isArray(raw.options)
      ? raw.options.filter(isObject).map((o) => ({
          label: typeof o.label === 'string' ? o.label : '',
          description: typeof o.description === 'string' ? o.description : '',
        }))
      : [];
    return [{ header: typeof raw.header === 'string' ? raw.header : '', question, options, multi_select: raw.multi_select === true }];
  });
}

const commandText = (value: unknown) =>
  Array.isArray(value) ? value.map(String).join(' ') : typeof value === 'string' ? value : '';

class Converter implements LiveConverter {
  private sessionId = '';
  private turnId: string | null = null;
  private messageId: string | null = null;
  private partTexts = new Map<string, string>();
  private itemTools = new Map<string, string>();
  private itemTitles = new Map<string, string>();
  private textPartIdByItemId = new Map<string, string>();
  private reasoningPartId: string | null = null;
  private recoveryNotice: { messageId: string; partId: string } | null = null;
  private userInputQuestionsByCallId = new Map<string, Question[]>();
  private responseItemCounter = 0;
  private tracker = new ImageViewTracker();
  private outputDecoders = new Map<string, TextDecoder>();
  private out: InterfaceEvent[] = [];

  constructor(private readonly now: () => number) {}

  reset() {
    this.sessionId = '';
    this.recoveryNotice = null;
    this.changeTurn(null);
  }

  private changeTurn(turnId: string | null) {
    this.turnId = turnId;
    this.messageId = turnId === null ? null : `msg_${turnId}`;
    this.partTexts.clear();
    this.itemTools.clear();
    this.itemTitles.clear();
    this.textPartIdByItemId.clear();
    this.userInputQuestionsByCallId.clear();
    this.outputDecoders.clear();
    this.reasoningPartId = null;
    this.responseItemCounter = 0;
    this.tracker.reset();
  }

  private get turnKey(): string {
    return this.turnId ?? this.messageId ?? '';
  }

  private turnProps(): { turnID?: string } {
    return this.turnId === null ? {} : { turnID: this.turnId };
  }

  private emitPart(part: Record<string, unknown> & { id: string; type: string }, delta?: string) {
    const full = { ...part, sessionID: this.sessionId, messageID: this.messageId ?? '' } as MessagePart;
    this.out.push({
      type: 'message.part.updated',
      properties: { part: full, ...(delta !== undefined ? { delta } : {}), ...this.turnProps() },
    });
  }

  private emitTool(id: string, tool: string, state: ToolState) {
    this.emitPart({ id, type: 'tool', tool, state });
  }

  private header() {
    if (this.messageId === null) return;
    this.out.push({ type: 'message.updated', properties: { info: placeholderAssistantInfo(this.messageId, this.sessionId, this.now()) } });
  }

  convert(msg: unknown, conversationId?: string, turnId?: string): InterfaceEvent[] {
    if (!isObject(msg) || typeof msg.type !== 'string') return [];
    const type = msg.type;
    this.out = [];

    const newConversation = typeof conversationId === 'string' && conversationId !== '' && conversationId !== this.sessionId;
    if (newConversation) this.sessionId = conversationId;
    const newTurn = typeof turnId === 'string' && turnId !== '' && turnId !== this.turnId;
    if (newTurn) this.changeTurn(turnId);
    else if (newConversation) this.changeTurn(null);

    if (this.recoveryNotice && !isRetryNotice(type, msg.message) && noticeClearingTypes.has(type)) {
      this.out.push({
        type: 'message.part.removed',
        properties: {
          sessionID: this.sessionId,
          messageID: this.recoveryNotice.messageId,
          partID: this.recoveryNotice.partId,
          ...this.turnProps(),
        },
      });
      this.recoveryNotice = null;
    }

    const isItemRecord = type === 'response_item' || type === 'raw_response_item';
    const record = isItemRecord ? (msg.item ?? msg.payload) : undefined;
    if (isItemRecord) {
      const viewed = this.tracker.observeItem(record);
      if (viewed) {
        viewed.urls.forEach((url, i) =>
          this.emitPart({ id: `part_view_image_content_${viewed.callId}_${i}`, type: 'image', url }),
        );
        return this.out;
      }
    } else {
      this.tracker.observeEvent(type, msg);
    }

    this.dispatch(type, msg, record, turnId);
    return this.out;
  }

  private setTurnWhenNoMessage(turnId?: string) {
    if (this.messageId === null && typeof turnId === 'string' && turnId !== '') this.changeTurn(turnId);
  }

  private dispatch(type: string, msg: JsonObject, record: unknown, turnId?: string) {
    const base = { sessionID: this.sessionId, ...this.turnProps() };
    switch (type) {
      case 'task_started':
        this.setTurnWhenNoMessage(turnId);
        this.out.push({ type: 'session.status', properties: { sessionID: this.sessionId, ...this.turnProps(), status: { type: 'busy' } } });
        this.header();
        return;
      case 'task_complete':
        this.out.push({ type: 'session.idle', properties: base });
        return;
      case 'turn_aborted':
        this.setTurnWhenNoMessage(turnId);
        if (this.messageId !== null) {
          this.header();
          this.emitPart({ id: `part_abort_${this.turnKey}`, type: 'abort-summary', text: t.kAbortSummaryText });
        }
        this.out.push({
          type: 'session.aborted',
          properties: { sessionID: this.sessionId, ...this.turnProps(), reason: typeof msg.reason === 'string' ? msg.reason : 'unknown' },
        });
        return;
      case 'plan_update':
        this.out.push({ type: 'todo.updated', properties: { ...base, todos: readTodoList(msg) } });
        return;
      case 'item_started':
      case 'item_completed':
        this.itemEvent(normalizeItem(msg.item));
        return;
      case 'agent_message_content_delta': {
        const delta = msg.delta;
        const itemId = msg.item_id;
        if (typeof delta !== 'string' || delta === '' || typeof itemId !== 'string' || itemId === '') return;
        const partId = this.textPartFor(itemId);
        const text = (this.partTexts.get(partId) ?? '') + delta;
        this.partTexts.set(partId, text);
        this.emitPart({ id: partId, type: 'text', text }, delta);
        return;
      }
      case 'agent_reasoning_raw_content_delta':
        if (typeof msg.delta === 'string') this.reasoning(msg.delta, true);
        return;
      case 'agent_reasoning_raw_content': {
        const text = firstText(msg.text, msg.content);
        if (text !== undefined) this.reasoning(text, false);
        return;
      }
      case 'exec_command_begin': {
        const id = `part_exec_${firstText(msg.call_id, msg.id) ?? this.turnKey}`;
        const command = commandText(msg.command);
        this.itemTitles.set(id, command);
        this.emitTool(id, 'Bash', { status: 'running', title: command, input: { command }, output: null });
        return;
      }
      case 'exec_command_output_delta': {
        const id = `part_exec_${firstText(msg.call_id, msg.id) ?? this.turnKey}`;
        const chunk = typeof msg.chunk === 'string' ? msg.chunk : '';
        const output = (this.partTexts.get(id) ?? '') + this.decodeChunk(id, chunk);
        this.partTexts.set(id, output);
        const title = this.itemTitles.get(id) ?? '';
        this.emitTool(id, 'Bash', { status: 'running', title, input: { command: title }, output });
        return;
      }
      case 'exec_command_end': {
        const id = `part_exec_${firstText(msg.call_id, msg.id) ?? this.turnKey}`;
        const exitCode = typeof msg.exit_code === 'number' ? msg.exit_code : typeof msg.exitCode === 'number' ? msg.exitCode : undefined;
        const failed = exitCode !== 0;
        const title = this.itemTitles.get(id) ?? commandText(msg.command);
        const accumulated = (this.partTexts.get(id) ?? '') + (this.outputDecoders.get(id)?.decode() ?? '');
        const output = firstString(msg.formatted_output, msg.aggregated_output, msg.stdout) ?? accumulated;
        const stderr = typeof msg.stderr === 'string' ? msg.stderr : '';
        this.emitTool(id, 'Bash', {
          status: failed ? 'error' : 'completed',
          title,
          input: { command: title },
          output,
          ...(failed && stderr !== '' ? { error: stderr } : {}),
        });
        return;
      }
      case 'patch_apply_begin':
      case 'patch_apply_end': {
        const begin = type === 'patch_apply_begin';
        this.emitTool(`part_patch_${firstText(msg.id) ?? this.turnKey}`, 'Edit', {
          status: begin ? 'running' : 'completed',
          title: begin ? t.kApplyingChanges : t.kChangesApplied,
        });
        return;
      }
      case 'mcp_tool_call_begin':
      case 'mcp_tool_call_end':
        this.mcpEvent(type === 'mcp_tool_call_begin', msg);
        return;
      case 'web_search_begin':
      case 'web_search_end': {
        const id = `part_search_${firstText(msg.call_id, msg.id) ?? this.turnKey}`;
        const query = typeof msg.query === 'string' ? msg.query : '';
        const title = query !== '' ? t.kSearchTitlePrefix + query : (this.itemTitles.get(id) ?? t.kSearchTitle);
        this.itemTitles.set(id, title);
        this.emitTool(id, 'WebSearch', {
          status: type === 'web_search_begin' ? 'running' : 'completed',
          title,
          ...(query !== '' ? { input: { query } } : {}),
        });
        return;
      }
      case 'view_image_tool_call': {
        const path = typeof msg.path === 'string' && msg.path !== '' ? msg.path : undefined;
        this.emitTool(`part_view_image_${firstText(msg.call_id, msg.id) ?? this.turnKey}`, 'ViewImage', {
          status: 'completed',
          title: path ?? t.kViewImageTitle,
          ...(path !== undefined ? { input: { path } } : {}),
        });
        return;
      }
      case 'response_item':
      case 'raw_response_item':
        this.responseItem(classifyResponseItem(record));
        return;
      case 'error':
      case 'stream_error':
        this.errorEvent(type, msg);
        return;
      case 'token_count':
        this.tokenCount(msg.usage);
        return;
      case 'session_deleted':
        this.out.push({ type: 'session.deleted', properties: { sessionID: this.sessionId } });
        return;
      default:
        if (appendingReasoningTypes.has(type)) {
          const text = firstString(msg.delta, msg.text, msg.content);
          if (text !== undefined) this.reasoning(text, true);
        }
    }
  }

  private textPartFor(itemId: string): string {
    let partId = this.textPartIdByItemId.get(itemId);
    if (partId === undefined) {
      partId = `part_agent_msg_${this.turnKey}_${itemId}`;
      this.textPartIdByItemId.set(itemId, partId);
    }
    return partId;
  }

  private reasoning(text: string, append: boolean) {
    const id = this.reasoningPartId ?? `part_reasoning_${this.turnKey}`;
    this.reasoningPartId = id;
    const whole = append ? (this.partTexts.get(id) ?? '') + text : text;
    this.partTexts.set(id, whole);
    this.emitPart({ id, type: 'reasoning', text: whole }, append ? text : undefined);
  }

  /** Command output arrives base64-encoded; bytes are decoded as UTF-8 across chunk borders. */
  private decodeChunk(partId: string, chunk: string): string {
    const bytes = base64Bytes(chunk);
    if (bytes === null) return chunk;
    let decoder = this.outputDecoders.get(partId);
    if (!decoder) {
      decoder = new TextDecoder('utf-8');
      this.outputDecoders.set(partId, decoder);
    }
    return decoder.decode(bytes, { stream: true });
  }

  private mcpEvent(begin: boolean, msg: JsonObject) {
    const id = `part_mcp_${firstText(msg.id) ?? this.turnKey}`;
    const server = typeof msg.server === 'string' ? msg.server : '';
    const tool = typeof msg.tool === 'string' ? msg.tool : '';
    const known = server !== '' || tool !== '';
    const title = known ? `${server}: ${tool}` : t.kMcpToolTitle;
    if (begin) {
      // A begin names the tool from its server and tool as they are, even both empty ("mcp:/").
      const toolName = `mcp:${server}/${tool}`;
      this.itemTools.set(id, toolName);
      this.itemTitles.set(id, title);
      this.emitTool(id, toolName, { status: 'running', title });
    } else {
      const toolName = known ? `mcp:${server}/${tool}` : kMcpToolName;
      this.emitTool(id, this.itemTools.get(id) ?? toolName, { status: 'completed', title: this.itemTitles.get(id) ?? title });
    }
  }

  private itemEvent(item: JsonObject | null) {
    if (!item) return;
    switch (item.type) {
      case 'local_shell_call':
      case 'function_call':
      case 'function_call_output':
      case 'web_search_call':
        this.responseItem(classifyResponseItem(item));
        return;
      case 'todo_list':
      case 'todo_list_item':
      case 'todo':
        this.out.push({ type: 'todo.updated', properties: { sessionID: this.sessionId, ...this.turnProps(), todos: readTodoList(item) } });
        return;
      case 'reasoning': {
        const classified = classifyResponseItem(item);
        if (classified?.kind === 'reasoning' && classified.text !== undefined) this.reasoning(classified.text, false);
        return;
      }
      case 'error':
        this.emitTool(`part_${firstText(item.id) ?? `error_${this.turnKey}`}`, t.kErrorToolName, {
          status: 'error',
          title: t.kErrorToolName,
          error: firstText(item.message) ?? t.kUnknownError,
        });
        return;
      default:
        return;
    }
  }

  private responseItem(item: ResponseItem | null) {
    if (!item) return;
    this.responseItemCounter += 1;
    const ri = `part_ri_${this.responseItemCounter}`;
    switch (item.kind) {
      case 'message': {
        // The user's own words come back as items too; only the assistant's answer is shown here.
        if (item.role === 'user' || item.itemId === undefined || item.text === undefined) return;
        const partId = this.textPartFor(item.itemId);
        if (this.partTexts.get(partId) === item.text) return;
        this.partTexts.set(partId, item.text);
        this.emitPart({ id: partId, type: 'text', text: item.text });
        return;
      }
      case 'shell': {
        const id = `part_exec_${item.callId ?? ri}`;
        this.itemTitles.set(id, item.command);
        this.emitTool(id, 'Bash', { status: toolStatus(item.rawStatus), title: item.command, input: { command: item.command }, output: null });
        return;
      }
      case 'functionCall': {
        if (item.name === 'ask_user_question') {
          this.userInputQuestionsByCallId.set(item.callId ?? ri, askedQuestions(item.args));
          return;
        }
        const id = `part_fc_${item.callId ?? ri}`;
        const tool = item.name === 'shell' ? 'Bash' : item.name;
        this.itemTools.set(id, tool);
        this.itemTitles.set(id, item.title);
        this.emitTool(id, tool, { status: toolStatus(item.rawStatus), title: item.title, input: item.args });
        return;
      }
      case 'functionOutput': {
        if (item.callId !== undefined && this.userInputQuestionsByCallId.has(item.callId)) return;
        const id = `part_fc_${item.callId ?? ri}`;
        const tool = this.itemTools.get(id) || t.kFunctionTitle;
        const title = this.itemTitles.get(id) || tool || t.kFunctionTitle;
        const failed = item.exitCode !== undefined && item.exitCode !== 0;
        const output = clip(item.outputText);
        this.emitTool(id, tool, { status: failed ? 'error' : 'completed', title, output, ...(failed ? { error: output } : {}) });
        return;
      }
      case 'webSearch':
        this.emitTool(`part_search_${item.callId ?? ri}`, 'WebSearch', {
          status: toolStatus(item.rawStatus),
          title: t.kSearchTitlePrefix + item.query,
          input: { query: item.query },
        });
        return;
      case 'reasoning':
        if (item.text !== undefined) this.reasoning(item.text, false);
        return;
      case 'generic': {
        const failed = item.rawStatus === 'incomplete' || item.rawStatus === 'failed';
        this.emitTool(`part_generic_${item.callId ?? ri}`, item.tool, {
          status: toolStatus(item.rawStatus),
          title: item.tool,
          output: item.output,
          ...(failed ? { error: item.output } : {}),
        });
        return;
      }
    }
  }

  private errorEvent(type: string, msg: JsonObject) {
    const message = typeof msg.message === 'string' ? msg.message : undefined;
    if (isRetryNotice(type, message)) {
      if (this.messageId !== null) {
        this.recoveryNotice ??= { messageId: this.messageId, partId: `part_recovery_issue_${this.turnKey}` };
      }
      this.out.push({ type: 'session.status', properties: { sessionID: this.sessionId, ...this.turnProps(), status: { type: 'busy' } } });
      if (this.recoveryNotice) {
        const part = {
          id: this.recoveryNotice.partId,
          type: 'transient-error',
          text: retryDisplayText(message as string),
          sessionID: this.sessionId,
          messageID: this.recoveryNotice.messageId,
        } as MessagePart;
        this.out.push({ type: 'message.part.updated', properties: { part, ...this.turnProps() } });
      }
      return;
    }
    const fallback = type === 'stream_error' ? t.kStreamError : t.kUnknownError;
    const code = type === 'error' && typeof msg.error_code === 'string' ? msg.error_code : undefined;
    const mapped = mapAgentError(message || fallback, code);
    this.out.push({
      type: 'session.idle',
      properties: {
        sessionID: this.sessionId,
        ...this.turnProps(),
        error: mapped.text,
        ...(mapped.code !== undefined ? { errorCode: mapped.code } : {}),
      },
    });
  }

  private tokenCount(usage: unknown) {
    if (!isObject(usage) || this.messageId === null) return;
    const now = this.now();
    const info = placeholderAssistantInfo(this.messageId, this.sessionId, now);
    info.time = { created: now, completed: now };
    info.tokens = {
      input: typeof usage.inputTokens === 'number' ? usage.inputTokens : 0,
      output: typeof usage.outputTokens === 'number' ? usage.outputTokens : 0,
      reasoning: 0,
      cache: { read: 0, write: 0 },
    };
    this.out.push({ type: 'message.updated', properties: { info } });
  }
}

export function createLiveConverter(now: () => number = Date.now): LiveConverter {
  return new Converter(now);
}
