import { describe, expect, it } from 'vitest';
import * as t from '../src/texts';
import { createLiveConverter } from '../src/translate/liveConverter';
import { translateHistory } from '../src/translate/history';
import { parseUserText } from '../src/translate/userText';
import { applyEvents, visible } from './support/apply';
import { askQuestionItems, plainTurnHistory, plainTurnLive, viewImageItems } from './fixtures/turns';

const translate = (records: unknown[]) => translateHistory(records, 'c1', 1000);
const item = (payload: unknown) => ({ type: 'response_item', payload });
const layout = (ordinal: number | undefined, text: string) => ({
  type: 'dravnel_user_message_layout',
  version: 1,
  nodes: [{ type: 'text', text }],
  ...(ordinal === undefined ? {} : { userTurnOrdinal: ordinal }),
});
const userTexts = (records: unknown[]) =>
  translate(records).messages.filter((m) => m.info.role === 'user').map((m) => visible([m])[0].parts);

describe('translateHistory', () => {
  it('rebuilds a plain turn as a user message and one assistant message', () => {
    const { messages } = translate(plainTurnHistory);
    expect(visible(messages)).toEqual([
      { role: 'user', parts: ['text:list the files'] },
      { role: 'assistant', parts: ['reasoning:Look first', 'tool:Bash:bash -lc ls:completed', 'text:Found a.txt'] },
    ]);
    expect(messages.map((m) => m.info.id)).toEqual(['hist_1', 'hist_2']);
    expect(messages[1].parts[1].id).toBe('hist_tool_exec_x1');
  });

  it('shows the same turn as the live converter does', () => {
    const converter = createLiveConverter(() => 0);
    const live = applyEvents(plainTurnLive.flatMap((p) => converter.convert(p.msg, p.conversationId, p.turnId)));
    const history = translate(plainTurnHistory).messages.filter((m) => m.info.role === 'assistant');
    expect(visible(history)).toEqual(visible(live));
  });

  it('applies layouts by their ordinal even when they arrive before their messages', () => {
    const texts = userTexts([
      layout(1, 'first as laid out'),
      layout(2, 'second as laid out'),
      { type: 'user_message', message: 'first raw' },
      { type: 'agent_message', message: 'ok' },
      { type: 'user_message', message: 'second raw' },
    ]);
    expect(texts).toEqual([['text:first as laid out'], ['text:second as laid out']]);
  });

  it('applies a layout without ordinal to the last user message and ignores invalid ones', () => {
    expect(userTexts([{ type: 'user_message', message: 'raw' }, { type: 'agent_message', message: 'a' }, layout(undefined, 'laid out')])).toEqual([['text:laid out']]);
    for (const bad of [layout(0, 'zero'), layout(1.5, 'half'), { ...layout(1, 'v2'), version: 2 }]) {
      expect(userTexts([{ type: 'user_message', message: 'raw' }, bad])).toEqual([['text:raw']]);
    }
  });

  it('gives an image node of a layout the picture of the parsed message', () => {
    const records = [
      item({ type: 'message', role: 'user', content: [{ type: 'input_text', text: 'see' }, { type: 'input_image', image_url: 'data:x' }] }),
      {
        type: 'dravnel_user_message_layout',
        version: 1,
        nodes: [
          { type: 'text', text: 'see' },
          { type: 'attachment', occurrenceId: 'o1', transportPartIndex: 1, path: '/w/p.png', name: 'p.png', attachmentType: 'image', presentation: 'trailing-attachment' },
        ],
      },
    ];
    expect(translate(records).messages[0].parts[1]).toMatchObject({ type: 'image', path: '/w/p.png', url: 'data:x', occurrenceId: 'o1' });
  });

  it('adds no second abort summary to a round that has one', () => {
    const { messages } = translate([{ type: 'agent_message', message: 'partial' }, { type: 'turn_aborted' }, { type: 'turn_aborted' }]);
    expect(visible(messages)[0].parts).toEqual(['text:partial', `abort-summary:${t.kAbortSummaryText}`]);
  });

  it('turns the answer of an ask_user_question call into a question summary', () => {
    const summary = translate(askQuestionItems.map(item)).messages[0].parts[0];
    expect(summary).toMatchObject({
      id: 'hist_user_input_summary_q1',
      type: 'user-input-summary',
      user_input_summary: { answers: { 'Which format?': 'PDF' }, questions: [{ question: 'Which format?' }] },
    });
  });

  it('shows a picture the agent viewed in its answer', () => {
    const { messages } = translate([{ type: 'agent_message', message: 'looking' }, ...viewImageItems.map(item)]);
    expect(visible(messages)).toEqual([
      { role: 'assistant', parts: ['text:looking', 'tool:view_image:view_image:completed', 'image:data:image/png;base64,AAA'] },
    ]);
  });

  it('merges the begin and end of a step, keeping the first id and the later fields', () => {
    const { messages } = translate([
      { type: 'mcp_tool_call_begin', id: 'm', server: 'fs', tool: 'read' },
      { type: 'mcp_tool_call_end', id: 'm' },
      { type: 'web_search_begin', call_id: 's', query: 'q' },
      { type: 'web_search_end', call_id: 's' },
      { type: 'mcp_tool_call_end', id: 'alone' },
      { type: 'mcp_tool_call_begin', id: 'nameless' },
      { type: 'mcp_tool_call_end', id: 'nameless' },
    ]);
    expect(messages[0].parts).toEqual([
      expect.objectContaining({ id: 'hist_tool_mcp_m', tool: 'mcp:fs/read', state: expect.objectContaining({ status: 'completed', title: 'fs: read' }) }),
      expect.objectContaining({ id: 'hist_tool_search_s', state: expect.objectContaining({ status: 'completed', title: 'Search: q', input: { query: 'q' } }) }),
      // An end never seen to begin is named as the live converter names it.
      expect.objectContaining({ id: 'hist_tool_mcp_alone', tool: 'mcp', state: expect.objectContaining({ title: t.kMcpToolTitle }) }),
      // A begin without server and tool names them as they are.
      expect.objectContaining({ id: 'hist_tool_mcp_nameless', tool: 'mcp:/', state: expect.objectContaining({ status: 'completed' }) }),
    ]);
  });

  it('records approval decisions and errors in the answer', () => {
    const { messages } = translate([
      { type: 'approval_decision', payload: { id: 4, method: 'execCommandApproval', params: { conversationId: 'c1', command: ['rm', 'x'] }, decision: 'approved_for_session' } },
      { type: 'stream_error', message: 'Reconnecting... 1/5' },
      { type: 'error', message: 'quota [ERR_20801]' },
    ]);
    expect(messages[0].parts).toEqual([
      expect.objectContaining({ id: 'hist_approval_summary_4', approval_summary: expect.objectContaining({ decision: 'approved', content: 'rm x' }) }),
      expect.objectContaining({ type: 'error', text: t.kErrInsufficientCredits, errorCode: 'ERR_20801' }),
    ]);
  });

  it('keeps the latest plan as the todo list', () => {
    const { todos } = translate([{ type: 'plan_update', plan: [{ step: 'old' }] }, { type: 'plan_update', items: [{ content: 'new', completed: true }] }]);
    expect(todos).toEqual([{ id: 'todo_0', content: 'new', status: 'completed', priority: 'normal' }]);
  });
});

describe('Skill and instruction traffic is left out of the history', () => {
  const skill = '<skill>\n<name>pdf</name>\n<path>/s/pdf</path>\nHow to read PDFs\n</skill>';
  const cases = [
    { name: 'a message of Skill blocks', records: [item({ type: 'message', role: 'user', content: [{ type: 'input_text', text: skill }] })] },
    { name: 'project instructions', records: [item({ type: 'message', role: 'user', content: [{ type: 'input_text', text: '# AGENTS.md instructions for /w\n...' }] })] },
    { name: 'an environment block in any case', records: [item({ type: 'message', role: 'user', content: [{ type: 'input_text', text: '  <ENVIRONMENT_CONTEXT>cwd</ENVIRONMENT_CONTEXT>' }] })] },
    {
      name: 'a skill call and its output',
      records: [item({ type: 'function_call', name: 'skill', call_id: 'k', arguments: '{}' }), item({ type: 'function_call_output', call_id: 'k', output: 'loaded' })],
    },
    { name: 'an output that refers to a skill inside its JSON text', records: [item({ type: 'function_call_output', call_id: 'z', output: JSON.stringify({ content: [{ skillReference: { name: 'pdf' } }] }) })] },
  ];
  for (const c of cases) it(c.name, () => expect(translate(c.records).messages).toEqual([]));

  it('keeps the words the user wrote beside instruction text', () => {
    const records = [item({ type: 'message', role: 'user', content: [{ type: 'input_text', text: '<user_instructions>x</user_instructions>' }, { type: 'input_text', text: 'real question' }] })];
    expect(visible(translate(records).messages)[0].parts).toContain('text:real question');
  });
});

describe('parseUserText', () => {
  const cases = [
    { name: 'text around an attachment element', text: 'see <attachment path="/w/a b.pdf" /> please', parts: [{ type: 'text', text: 'see' }, { type: 'file', path: '/w/a b.pdf', name: 'a b.pdf' }, { type: 'text', text: 'please' }] },
    { name: 'a file element with content and a picture path', text: "<file path='/w/p.PNG'>bytes</file>", parts: [{ type: 'image', path: '/w/p.PNG', name: 'p.PNG' }] },
    {
      name: 'an attached-file line with its hint',
      text: 'Attached file: /w/r.txt\nUse this local filesystem path to inspect the attachment when needed. The file content is not included inline.\nthanks',
      parts: [{ type: 'file', path: '/w/r.txt', name: 'r.txt' }, { type: 'text', text: 'thanks' }],
    },
    { name: 'an image the agent could not attach', text: 'Vestomar cannot attach image at `/w/x.heic`: unsupported image `heic`.', parts: [{ type: 'file', path: '/w/x.heic', name: 'x.heic' }] },
    { name: 'a leading environment block', text: '<environment_context>cwd</environment_context>\n\nhello', parts: [{ type: 'text', text: 'hello' }] },
    { name: 'only an environment block', text: '<environment_context>cwd</environment_context>  ', parts: [] },
  ];
  for (const c of cases) it(c.name, () => expect(parseUserText(c.text)).toEqual(c.parts));
});
