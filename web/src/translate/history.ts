// The history translation: the records of a conversation's rollout become finished messages.
import { mapAgentError } from '../model/agentErrors';
import { firstString, firstText, isObject, type JsonObject } from '../model/json';
import { isValidLayout, type MessageLayout } from '../model/layout';
import {
  blankMessageInfo,
  type ImagePart,
  type MessageEntry,
  type MessagePart,
  type Question,
  type Role,
  type Todo,
  type ToolPart,
  type ToolState,
} from '../model/message';
import { normalizePermission } from '../model/permission';
import * as t from '../texts';
import { ImageViewTracker } from './imageView';
import { askedQuestions } from './liveConverter';
import { classifyResponseItem, clip, isRetryNotice, kMcpToolName, readTodoList, toolStatus, type ResponseItem } from './readings';
import { holdsSkillReference, isSkillBlock, isSkillInstructionMessage } from './skills';
import { parseUserContent, parseUserText, type ParsedUserPart } from './userText';

export interface HistoryResult {
  messages: MessageEntry[];
  todos: Todo[];
}

const reasoningTypes = new Set([
  'agent_reasoning', 'agent_reasoning_delta', 'reasoning_content_delta', 'reasoning_raw_content_delta',
  'agent_reasoning_raw_content_delta', 'agent_reasoning_raw_content',
]);

const commandText = (value: unknown) =>
  Array.isArray(value) ? value.map(String).join(' ') : typeof value === 'string' ? value : '';

/** Answers written into a question call's output as "key"="value" pairs. */
export function parseAnswerPairs(output: string): Record<string, string> {
  const answers: Record<string, string> = {};
  for (const match of output.matchAll(/"([^"]*)"\s*=\s*"([^"]*)"/g)) answers[match[1]] = match[2];
  return answers;
}

function mergeState(earlier: ToolState, later: ToolState): ToolState {
  const pick = <K extends keyof ToolState>(key: K) => (later[key] !== undefined ? later[key] : earlier[key]);
  return {
    status: later.status ?? earlier.status ?? 'completed',
    title: pick('title'),
    input: pick('input'),
    output: pick('output') ?? null,
    error: pick('error') ?? null,
  };
}

class HistoryTranslator {
  private messages: MessageEntry[] = [];
  private todos: Todo[] = [];
  private current: MessageEntry | null = null;
  private messageCounter = 0;
  private partCounter = 0;
  private toolParts = new Map<string, ToolPart>();
  private questionsByCallId = new Map<string, Question[]>();
  private waitingLayout: MessageLayout | null = null;
  private waitingLayoutsByOrdinal = new Map<number, MessageLayout>();
  private layoutMessageIds = new Set<string>();
  private userMessages: MessageEntry[] = [];
  private skillCallIds = new Set<string>();
  private tracker = new ImageViewTracker();

  constructor(
    private readonly sessionId: string,
    private readonly now: number,
  ) {}

  run(records: unknown[]): HistoryResult {
    for (const record of records) {
      if (isObject(record) && typeof record.type === 'string') this.record(record.type, record);
    }
    this.finish();
    return { messages: this.messages, todos: this.todos };
  }

  // Messages ---------------------------------------------------------------------------------

  private begin(role: Role): MessageEntry {
    if (this.current && this.current.info.role === role) return this.current;
    this.finish();
    this.messageCounter += 1;
    const entry: MessageEntry = {
      info: blankMessageInfo(`hist_${this.messageCounter}`, this.sessionId, role, this.now),
      parts: [],
    };
    if (role === 'user') this.userMessages.push(entry);
    this.current = entry;
    return entry;
  }

  private finish() {
    const entry = this.current;
    this.current = null;
    this.toolParts.clear();
    if (!entry) return;
    if (entry.parts.length > 0) {
      this.messages.push(entry);
    } else if (entry.info.role === 'user') {
      this.userMessages = this.userMessages.filter((m) => m !== entry);
    }
  }

  private nextPartNumber(): number {
    this.partCounter += 1;
    return this.partCounter;
  }

  private newPart(entry: MessageEntry, kind: string, fields: Record<string, unknown>): MessagePart {
    return {
      id: `${entry.info.id}_${kind}_${this.nextPartNumber()}`,
      sessionID: this.sessionId,
      messageID: entry.info.id,
      ...fields,
    } as MessagePart;
  }

  // Records ----------------------------------------------------------------------------------

  private record(type: string, record: JsonObject) {
    const isItem = type === 'response_item' || type === 'raw_response_item';
    const item = isItem ? (record.payload ?? record.item) : undefined;
    const viewed = isItem ? this.tracker.observeItem(item) : (this.tracker.observeEvent(type, record), null);
    if (viewed) {
      const entry = this.begin('assistant');
      viewed.urls.forEach((url, i) =>
        entry.parts.push({
          id: `hist_view_image_${viewed.callId}_${i}`,
          sessionID: this.sessionId,
          messageID: entry.info.id,
          type: 'image',
          url,
        }),
      );
      return;
    }

    if (isItem) {
      this.responseItem(classifyResponseItem(item));
      return;
    }
    if (reasoningTypes.has(type)) {
      const text = firstString(record.delta, record.text, record.content);
      if (text !== undefined) this.reasoning(text);
      return;
    }
    switch (type) {
      case 'user_message': {
        const entry = this.begin('user');
        this.addUserParts(entry, typeof record.message === 'string' ? parseUserText(record.message) : []);
        this.applyWaitingLayout(entry);
        return;
      }
      case 'dravnel_user_message_layout':
        if (isValidLayout(record)) this.placeLayout(record);
        return;
      case 'agent_message':
        if (typeof record.message === 'string' && record.message !== '') this.assistantText(record.message, true);
        return;
      case 'plan_update':
        this.todos = readTodoList(record);
        return;
      case 'exec_command_begin':
      case 'exec_command_end':
        this.execEvent(type === 'exec_command_begin', record);
        return;
      case 'mcp_tool_call_begin':
      case 'mcp_tool_call_end':
        this.mcpEvent(type === 'mcp_tool_call_begin', record);
        return;
      case 'patch_apply_begin':
      case 'patch_apply_end': {
        const begin = type === 'patch_apply_begin';
        const id = firstText(record.id);
        const n = id === undefined ? this.nextPartNumber() : undefined;
        this.tool(`patch:${id ?? n}`, `hist_tool_patch_${id ?? n}`, 'Edit', {
          status: begin ? 'running' : 'completed',
          title: begin ? t.kApplyingChanges : t.kChangesApplied,
        });
        return;
      }
      case 'web_search_begin':
      case 'web_search_end': {
        const callId = firstText(record.call_id, record.id);
        const query = typeof record.query === 'string' ? record.query : '';
        this.tool(`search:${callId ?? query}`, `hist_tool_search_${callId ?? this.nextPartNumber()}`, 'WebSearch', {
          status: type === 'web_search_begin' ? 'running' : 'completed',
          ...(query !== '' ? { title: t.kSearchTitlePrefix + query, input: { query } } : {}),
        }, t.kSearchTitle);
        return;
      }
      case 'view_image_tool_call': {
        const callId = firstText(record.call_id, record.id);
        const path = typeof record.path === 'string' && record.path !== '' ? record.path : undefined;
        this.tool(`view-image:${callId ?? path}`, `hist_tool_view_image_${callId ?? this.nextPartNumber()}`, 'ViewImage', {
          status: 'completed',
          title: path ?? t.kViewImageTitle,
          ...(path !== undefined ? { input: { path } } : {}),
        });
        return;
      }
      case 'error':
      case 'stream_error': {
        if (isRetryNotice(type, record.message)) return;
        const message = typeof record.message === 'string' && record.message !== '' ? record.message : undefined;
        const code = type === 'error' && typeof record.error_code === 'string' ? record.error_code : undefined;
        const mapped = mapAgentError(message ?? (type === 'stream_error' ? t.kStreamError : t.kUnknownError), code);
        const entry = this.begin('assistant');
        entry.parts.push(this.newPart(entry, 'error', { type: 'error', text: mapped.text, ...(mapped.code ? { errorCode: mapped.code } : {}) }));
        return;
      }
      case 'approval_decision':
        this.approvalDecision(record.payload);
        return;
      case 'turn_aborted': {
        const entry = this.begin('assistant');
        if (entry.parts.some((part) => part.type === 'abort-summary')) return;
        entry.parts.push(this.newPart(entry, 'abort', { type: 'abort-summary', text: t.kAbortSummaryText }));
        return;
      }
      default:
        return;
    }
  }

  private reasoning(text: string) {
    const entry = this.begin('assistant');
    const last = entry.parts[entry.parts.length - 1];
    if (last && last.type === 'reasoning') {
      entry.parts[entry.parts.length - 1] = { ...last, text: (last.text as string) + text } as MessagePart;
    } else {
      entry.parts.push(this.newPart(entry, 'reasoning', { type: 'reasoning', text }));
    }
  }

  /**
   * The agent keeps each answer twice, as an event and as a response item; an answer text the
   * message already shows is not added again.
   */
  private assistantText(text: string, joinWithLast: boolean) {
    const entry = this.begin('assistant');
    const wanted = text.trim();
    const shown = entry.parts.some(
      (part) => part.type === 'text' && (part.text as string).split('\n\n').some((segment) => segment.trim() === wanted),
    );
    if (shown || wanted === '') return;
    const last = entry.parts[entry.parts.length - 1];
    if (joinWithLast && last && last.type === 'text') {
      entry.parts[entry.parts.length - 1] = { ...last, text: `${last.text as string}\n\n${text}` } as MessagePart;
    } else {
      entry.parts.push(this.newPart(entry, 'text', { type: 'text', text }));
    }
  }

  private tool(key: string, id: string, tool: string | undefined, state: ToolState, fallbackTitle?: string) {
    const entry = this.begin('assistant');
    const existing = this.toolParts.get(key);
    if (existing) {
      const merged: ToolPart = {
        ...existing,
        messageID: entry.info.id,
        tool: tool ?? existing.tool,
        state: mergeState(existing.state, state),
      };
      const index = entry.parts.findIndex((part) => part.id === existing.id);
      if (index >= 0) entry.parts[index] = merged;
      else entry.parts.push(merged);
      this.toolParts.set(key, merged);
      return;
    }
    const part: ToolPart = {
      id,
      sessionID: this.sessionId,
      messageID: entry.info.id,
      type: 'tool',
      tool: tool ?? t.kFunctionTitle,
      state: mergeState({ status: 'completed', title: fallbackTitle }, state),
    };
    entry.parts.push(part);
    this.toolParts.set(key, part);
  }

  private execEvent(begin: boolean, record: JsonObject) {
    const callId = firstText(record.call_id, record.id);
    const command = commandText(record.command);
    const key = `exec:${callId ?? command}`;
    const id = `hist_tool_exec_${callId ?? this.nextPartNumber()}`;
    if (begin) {
      this.tool(key, id, 'Bash', { status: 'running', title: command, input: { command }, output: null });
      return;
    }
    const exitCode = typeof record.exit_code === 'number' ? record.exit_code : typeof record.exitCode === 'number' ? record.exitCode : undefined;
    const failed = exitCode !== 0;
    const stderr = typeof record.stderr === 'string' ? record.stderr : '';
    const output = firstString(record.formatted_output, record.aggregated_output, record.stdout);
    this.tool(key, id, 'Bash', {
      status: failed ? 'error' : 'completed',
      ...(command !== '' ? { title: command, input: { command } } : {}),
      ...(output !== undefined ? { output } : {}),
      ...(failed && stderr !== '' ? { error: stderr } : {}),
    });
  }

  private mcpEvent(begin: boolean, record: JsonObject) {
    const id = firstText(record.id);
    const server = typeof record.server === 'string' ? record.server : '';
    const tool = typeof record.tool === 'string' ? record.tool : '';
    const known = server !== '' || tool !== '';
    const n = id === undefined ? this.nextPartNumber() : undefined;
    const key = `mcp:${id ?? `${server}:${tool}`}`;
    // A begin names the tool from its server and tool as they are ("mcp:/" when both are empty);
    // an end without them keeps the name its begin gave, and seen alone it is plain "mcp".
    const name =
      begin || known ? `mcp:${server}/${tool}` : this.toolParts.has(key) ? undefined : kMcpToolName;
    this.tool(key, `hist_tool_mcp_${id ?? n}`, name, {
      status: begin ? 'running' : 'completed',
      ...(known ? { title: `${server}: ${tool}` } : {}),
    }, t.kMcpToolTitle);
  }

  private responseItem(item: ResponseItem | null) {
    if (!item) return;
    switch (item.kind) {
      case 'message':
        if (item.role === 'user') {
          if (isSkillInstructionMessage(item.content)) return;
          const entry = this.begin('user');
          this.addUserParts(entry, parseUserContent(item.content));
          this.applyWaitingLayout(entry);
        } else if (item.text !== undefined) {
          this.assistantText(item.text, false);
        }
        return;
      case 'reasoning':
        if (item.text !== undefined) this.reasoning(item.text);
        return;
      case 'shell':
        this.tool(`exec:${item.callId ?? item.command}`, `hist_tool_exec_${item.callId ?? this.nextPartNumber()}`, 'Bash', {
          status: toolStatus(item.rawStatus),
          title: item.command,
          input: { command: item.command },
        });
        return;
      case 'functionCall':
        if (item.name === 'skill') {
          if (item.callId !== undefined) this.skillCallIds.add(item.callId);
          return;
        }
        if (item.name === 'ask_user_question') {
          if (item.callId !== undefined) this.questionsByCallId.set(item.callId, askedQuestions(item.args));
          return;
        }
        this.tool(`function:${item.callId ?? item.title}`, `hist_tool_fc_${item.callId ?? this.nextPartNumber()}`, item.name === 'shell' ? 'Bash' : item.name, {
          status: toolStatus(item.rawStatus),
          title: item.title,
          input: item.args,
        });
        return;
      case 'functionOutput': {
        if (item.callId !== undefined && this.skillCallIds.has(item.callId)) return;
        if (holdsSkillReference(item.output) || isSkillBlock(item.outputText)) return;
        const questions = item.callId !== undefined ? this.questionsByCallId.get(item.callId) : undefined;
        if (questions) {
          const entry = this.begin('assistant');
          entry.parts.push({
            id: `hist_user_input_summary_${item.callId}`,
            sessionID: this.sessionId,
            messageID: entry.info.id,
            type: 'user-input-summary',
            user_input_summary: { questions, answers: parseAnswerPairs(item.outputText) },
          });
          return;
        }
        const failed = item.exitCode !== undefined && item.exitCode !== 0;
        const output = clip(item.outputText);
        this.tool(`function:${item.callId ?? ''}`, `hist_tool_fc_${item.callId ?? this.nextPartNumber()}`, undefined, {
          status: failed ? 'error' : 'completed',
          output,
          ...(failed ? { error: output } : {}),
        }, t.kFunctionTitle);
        return;
      }
      case 'webSearch':
        this.tool(`search:${item.callId ?? item.query}`, `hist_tool_search_${item.callId ?? this.nextPartNumber()}`, 'WebSearch', {
          status: toolStatus(item.rawStatus),
          title: t.kSearchTitlePrefix + item.query,
          input: { query: item.query },
        });
        return;
      case 'generic': {
        const failed = item.rawStatus === 'incomplete' || item.rawStatus === 'failed';
        this.tool(`generic:${item.callId ?? item.tool}`, `hist_tool_generic_${this.nextPartNumber()}`, item.tool, {
          status: toolStatus(item.rawStatus),
          title: item.tool,
          output: item.output,
          ...(failed ? { error: item.output } : {}),
        });
        return;
      }
    }
  }

  private approvalDecision(payload: unknown) {
    if (!isObject(payload)) return;
    const request = normalizePermission({ id: payload.id, method: payload.method, params: payload.params }, 0);
    const entry = this.begin('assistant');
    entry.parts.push({
      id: `hist_approval_summary_${request.id}`,
      sessionID: this.sessionId,
      messageID: entry.info.id,
      type: 'approval-summary',
      approval_summary: {
        request,
        decision: payload.decision === 'approved' || payload.decision === 'approved_for_session' ? 'approved' : 'denied',
        content: request.request_type === 'user_input' ? String(payload.method ?? '') : request.permission,
      },
    });
  }

  // User messages and layouts ---------------------------------------------------------------

  private addUserParts(entry: MessageEntry, parsed: ParsedUserPart[]) {
    if (this.layoutMessageIds.has(entry.info.id)) return;
    for (const part of parsed) {
      if (part.type === 'text') {
        const text = part.text.trim();
        if (text === '' || entry.parts.some((p) => p.type === 'text' && (p.text as string).trim() === text)) continue;
        entry.parts.push(this.newPart(entry, 'text', { type: 'text', text: part.text }));
        continue;
      }
      if (part.path !== undefined && entry.parts.some((p) => p.type === part.type && p.path === part.path)) continue;
      entry.parts.push(this.newPart(entry, part.type, { ...part }));
    }
  }

  private applyWaitingLayout(entry: MessageEntry) {
    // The entry was just begun, so it sits at the end: searching from there keeps long histories linear.
    const ordinal = this.userMessages.lastIndexOf(entry) + 1;
    const byOrdinal = this.waitingLayoutsByOrdinal.get(ordinal);
    if (byOrdinal) {
      this.waitingLayoutsByOrdinal.delete(ordinal);
      this.applyLayout(entry, byOrdinal);
    } else if (this.waitingLayout) {
      const layout = this.waitingLayout;
      this.waitingLayout = null;
      this.applyLayout(entry, layout);
    }
  }

  private placeLayout(layout: MessageLayout) {
    const ordinal = layout.userTurnOrdinal;
    if (ordinal !== undefined) {
      const target = this.userMessages[ordinal - 1];
      if (target) this.applyLayout(target, layout);
      else this.waitingLayoutsByOrdinal.set(ordinal, layout);
      return;
    }
    const currentUser = this.current?.info.role === 'user' ? this.current : undefined;
    const target = currentUser ?? this.lastUserMessageBeforeCurrent();
    if (target) this.applyLayout(target, layout);
    else this.waitingLayout = layout;
  }

  private lastUserMessageBeforeCurrent(): MessageEntry | undefined {
    for (let i = this.userMessages.length - 1; i >= 0; i -= 1) {
      if (this.userMessages[i] !== this.current) return this.userMessages[i];
    }
    return undefined;
  }

  private applyLayout(entry: MessageEntry, layout: MessageLayout) {
    const images = entry.parts.filter((part): part is ImagePart => part.type === 'image');
    const used = new Set<ImagePart>();
    const takeImage = (path: string): string | undefined => {
      const match = images.find((image) => !used.has(image) && image.path === path) ?? images.find((image) => !used.has(image) && image.url !== undefined);
      if (!match) return undefined;
      used.add(match);
      return match.url;
    };
    entry.parts = layout.nodes.map((node) => {
      if (node.type === 'text') return this.newPart(entry, 'text', { type: 'text', text: node.text });
      const url = node.attachmentType === 'image' ? takeImage(node.path) : undefined;
      return this.newPart(entry, node.attachmentType, {
        type: node.attachmentType,
        path: node.path,
        name: node.name,
        occurrenceId: node.occurrenceId,
        presentation: node.presentation,
        ...(url !== undefined ? { url } : {}),
      });
    });
    this.layoutMessageIds.add(entry.info.id);
  }
}

export function translateHistory(records: unknown[], sessionId: string, now: number = Date.now()): HistoryResult {
  return new HistoryTranslator(sessionId, now).run(records);
}
