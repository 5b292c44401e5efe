import { describe, expect, it } from 'vitest';
import * as t from '../src/texts';
import type { InterfaceEvent } from '../src/translate/events';
import { createLiveConverter } from '../src/translate/liveConverter';
import { applyEvents, visible } from './support/apply';
import { askQuestionItems, plainTurnLive, viewImageItems } from './fixtures/turns';

function feed(payloads: { conversationId?: string; turnId?: string; msg: unknown }[]) {
  const converter = createLiveConverter(() => 1000);
  return payloads.flatMap((p) => converter.convert(p.msg, p.conversationId ?? 'c1', p.turnId ?? 't1'));
}
const turn = (...msgs: Record<string, unknown>[]) => msgs.map((msg) => ({ msg }));
const partsOf = (events: InterfaceEvent[]) =>
  events.flatMap((e) => (e.type === 'message.part.updated' ? [e.properties.part as Record<string, unknown>] : []));
const lastPart = (events: InterfaceEvent[]) => partsOf(events).at(-1) ?? {};

describe('the live converter on a plain turn', () => {
  const events = feed(plainTurnLive);

  it('marks the task busy with the turn message header, then idle', () => {
    expect(events[0]).toEqual({ type: 'session.status', properties: { sessionID: 'c1', turnID: 't1', status: { type: 'busy' } } });
    expect(events[1]).toMatchObject({ type: 'message.updated', properties: { info: { id: 'msg_t1', role: 'assistant', sessionID: 'c1' } } });
    expect(events.at(-1)).toEqual({ type: 'session.idle', properties: { sessionID: 'c1', turnID: 't1' } });
  });

  it('streams text as increments and sends the whole text once only when it differs', () => {
    const text = events.filter((e) => e.type === 'message.part.updated' && e.properties.part.type === 'text');
    expect(text.map((e) => (e.properties as { delta?: string }).delta)).toEqual(['Found ', 'a.txt']);
    expect(lastPart(text)).toMatchObject({ id: 'part_agent_msg_t1_m1', text: 'Found a.txt', messageID: 'msg_t1' });
  });

  it('ends with one message holding reasoning, the shell step and the answer', () => {
    expect(visible(applyEvents(events))).toEqual([
      { role: 'assistant', parts: ['reasoning:Look first', 'tool:Bash:bash -lc ls:completed', 'text:Found a.txt'] },
    ]);
  });
});

describe('the live converter, event by event', () => {
  it('marks a shell step without an exit code as failed and keeps its stderr', () => {
    const events = feed(turn({ type: 'exec_command_begin', call_id: 'x', command: 'make' }, { type: 'exec_command_end', call_id: 'x', stderr: 'boom' }));
    expect(lastPart(events)).toMatchObject({ id: 'part_exec_x', state: { status: 'error', title: 'make', error: 'boom' } });
  });

  it('decodes command output as UTF-8 across chunk borders and passes text that is not base64', () => {
    const bytes = Buffer.from('你好', 'utf8');
    const events = feed(
      turn(
        { type: 'exec_command_begin', call_id: 'x', command: ['cat'] },
        { type: 'exec_command_output_delta', call_id: 'x', chunk: bytes.subarray(0, 4).toString('base64') },
        { type: 'exec_command_output_delta', call_id: 'x', chunk: bytes.subarray(4).toString('base64') },
        { type: 'exec_command_output_delta', call_id: 'x', chunk: ' done!' },
      ),
    );
    expect((lastPart(events).state as { output: string }).output).toBe('你好 done!');
  });

  it('shows a retry notice and removes it when the work goes on', () => {
    const events = feed(
      turn(
        { type: 'task_started' },
        { type: 'stream_error', message: 'Reconnecting... 2/5' },
        { type: 'agent_message_content_delta', item_id: 'm', delta: 'x' },
      ),
    );
    const notice = events.find((e) => e.type === 'message.part.updated' && e.properties.part.type === 'transient-error');
    expect(notice?.properties).toMatchObject({ part: { id: 'part_recovery_issue_t1', text: `${t.kReconnectingText} 2/5` } });
    const removedAt = events.findIndex((e) => e.type === 'message.part.removed');
    expect(events[removedAt]).toMatchObject({ properties: { partID: 'part_recovery_issue_t1', messageID: 'msg_t1' } });
    expect(events[removedAt + 1]).toMatchObject({ type: 'message.part.updated', properties: { delta: 'x' } });
  });

  const idleCases = [
    { name: 'a bracketed code maps the text and keeps the code', msg: { type: 'error', message: 'x [ERR_20216] y' }, expected: { error: t.kErrTooFrequent, errorCode: 'ERR_20216' } },
    { name: 'a separate error code wins', msg: { type: 'error', message: 'whatever', error_code: 'ERR_20805' }, expected: { error: t.kErrInsufficientCredits, errorCode: 'ERR_20805' } },
    { name: 'a stream error without message', msg: { type: 'stream_error' }, expected: { error: t.kStreamError } },
    { name: 'an error without message', msg: { type: 'error' }, expected: { error: t.kUnknownError } },
  ];
  for (const c of idleCases) {
    it(`ends the round with an error: ${c.name}`, () => {
      expect(feed(turn(c.msg))).toEqual([{ type: 'session.idle', properties: { sessionID: 'c1', turnID: 't1', ...c.expected } }]);
    });
  }

  it('summarises an abort in the turn message and reports it', () => {
    const events = feed(turn({ type: 'turn_aborted', reason: 'interrupted' }));
    expect(partsOf(events)).toEqual([expect.objectContaining({ id: 'part_abort_t1', type: 'abort-summary', text: t.kAbortSummaryText })]);
    expect(events.at(-1)).toEqual({ type: 'session.aborted', properties: { sessionID: 'c1', turnID: 't1', reason: 'interrupted' } });
  });

  it('starts every new turn from clean part state', () => {
    const events = feed([
      { turnId: 't1', msg: { type: 'agent_message_content_delta', item_id: 'm', delta: 'one' } },
      { turnId: 't2', msg: { type: 'agent_message_content_delta', item_id: 'm', delta: 'two' } },
    ]);
    expect(partsOf(events).map((p) => [p.id, p.text, p.messageID])).toEqual([
      ['part_agent_msg_t1_m', 'one', 'msg_t1'],
      ['part_agent_msg_t2_m', 'two', 'msg_t2'],
    ]);
  });

  it('names an MCP step it never saw begin with the fallbacks', () => {
    expect(lastPart(feed(turn({ type: 'mcp_tool_call_end', id: 'k' })))).toMatchObject({ id: 'part_mcp_k', tool: 'mcp', state: { title: t.kMcpToolTitle, status: 'completed' } });
    const named = feed(turn({ type: 'mcp_tool_call_begin', id: 'k', server: 'fs', tool: 'read' }, { type: 'mcp_tool_call_end', id: 'k' }));
    expect(lastPart(named)).toMatchObject({ tool: 'mcp:fs/read', state: { title: 'fs: read' } });
    const nameless = feed(turn({ type: 'mcp_tool_call_begin', id: 'n' }, { type: 'mcp_tool_call_end', id: 'n' }));
    expect(partsOf(nameless).map((p) => p.tool)).toEqual(['mcp:/', 'mcp:/']);
  });

  it('shows the pictures the agent viewed as images of its answer', () => {
    const events = feed(viewImageItems.map((item) => ({ msg: { type: 'raw_response_item', item } })));
    expect(partsOf(events).filter((p) => p.type === 'image')).toEqual([
      expect.objectContaining({ id: 'part_view_image_content_v1_0', url: 'data:image/png;base64,AAA', messageID: 'msg_t1' }),
    ]);
  });

  it('turns an ask_user_question call into no step at all', () => {
    expect(partsOf(feed(askQuestionItems.map((item) => ({ msg: { type: 'response_item', item } }))))).toEqual([]);
  });

  it('reports token usage on the turn message', () => {
    const events = feed(turn({ type: 'task_started' }, { type: 'token_count', usage: { inputTokens: 5, outputTokens: 7 } }));
    expect(events.at(-1)).toMatchObject({ type: 'message.updated', properties: { info: { id: 'msg_t1', tokens: { input: 5, output: 7 }, time: { created: 1000, completed: 1000 } } } });
  });

  it('reads plans and the deletion of a conversation', () => {
    const events = feed(turn({ type: 'plan_update', plan: [{ step: 'A', status: 'Completed' }, { step: '' }, { text: 'B', status: 'active' }] }, { type: 'session_deleted' }));
    expect(events[0]).toEqual({
      type: 'todo.updated',
      properties: { sessionID: 'c1', turnID: 't1', todos: [{ id: 'todo_0', content: 'A', status: 'completed', priority: 'normal' }, { id: 'todo_2', content: 'B', status: 'in_progress', priority: 'normal' }] },
    });
    expect(events[1]).toEqual({ type: 'session.deleted', properties: { sessionID: 'c1' } });
  });

  it('ignores unknown events, events without a type and whole agent messages', () => {
    expect(feed(turn({ type: 'something_new' }, { nope: 1 }))).toEqual([]);
    expect(feed(turn({ type: 'agent_message', message: 'x' }))).toEqual([]);
  });
});
