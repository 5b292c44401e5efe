import { describe, expect, it } from 'vitest';
import { convertExpertReplay } from '../src/experts/replay';
import type { MessageEntry } from '../src/model/message';
import { expert } from './support/experts';

const A = expert('ppt-designer', { name: 'PPT 设计师' });
const B = expert('data-analyst', { name: '数据分析专员' });
const typed = '分析这份销售数据';
const display = { parts: [{ type: 'text', text: typed }], layout: { version: 1, nodes: [{ type: 'text', text: typed }] } };
const call = (id: string) => `<expert_call name="${id}"><reason>更合适</reason></expert_call>`;
const header = '<dravnel_expert_continuation>{"decision":"accepted"}</dravnel_expert_continuation>\nDravnel has resolved…';

function attempt(configurationId: string, expertRecord: unknown, extra: Record<string, unknown> = {}) {
  return {
    context: { configurationId, logicalTurnId: 'turn-1', continuation: false, expert: expertRecord },
    submittedAt: 1_000,
    internalStop: false,
    expertQuestionCallIds: [] as string[],
    display,
    choice: null,
    ...extra,
  };
}
/** The first attempt that only recommended `target`. */
const recommending = (selected: unknown, target: string) => ({
  attempt: attempt('cfg-1', selected, { expertQuestionCallIds: ['xml:req-1'] }),
  events: <Record<string, unknown>[]>[
    { type: 'task_started' },
    { type: 'user_message', message: typed },
    { type: 'agent_message', message: call(target) },
    { type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: call(target) }] } },
    { type: 'task_complete' },
  ],
});
/** The continuation that ran as `ran`. */
const continuing = (ran: unknown, extra: Record<string, unknown>[] = []) => ({
  attempt: attempt('cfg-2', ran, { context: { configurationId: 'cfg-2', logicalTurnId: 'turn-1', continuation: true, expert: ran }, submittedAt: 2_000 }),
  events: [
    { type: 'task_started' },
    { type: 'user_message', message: `${header}\n${typed}` },
    ...extra,
    { type: 'exec_command_begin', call_id: 'c1', command: 'ls' },
    { type: 'exec_command_end', call_id: 'c1', exit_code: 0, stdout: 'a.xlsx' },
    { type: 'agent_message', message: '分析完成' },
    { type: 'task_complete' },
  ],
});
const plain = (text: string) => ({ events: [{ type: 'user_message', message: text }, { type: 'agent_message', message: `答：${text}` }] });

const texts = (entry: MessageEntry) => entry.parts.flatMap((p) => (p.type === 'text' ? [String(p.text)] : []));
const headed = (entry: MessageEntry) => (entry.info.expert as { id?: string } | null)?.id ?? null;

describe('an expert replay as messages', () => {
  it.each<[string, unknown, unknown, string | null]>([
    ['an accepted recommendation', null, B, 'data-analyst'],
    ['a declined switch keeps the selected expert', A, A, 'ppt-designer'],
    ['a declined recommendation without a selected expert', null, null, null],
  ])('%s: one user message with the typed words, one assistant message headed by the expert that ran', (_name, selected, ran, shown) => {
    const { messages } = convertExpertReplay({ segments: [{ events: [] }, recommending(selected, 'data-analyst'), continuing(ran)] }, 'S', 5);
    expect(messages.map((m) => [m.info.role, m.info.id])).toEqual([
      ['user', 'expert_user_S_turn-1'],
      ['assistant', 'expert_assistant_S_turn-1'],
    ]);
    const [user, assistant] = messages as [MessageEntry, MessageEntry];
    expect([texts(user), user.info.time.created, assistant.info.time.created]).toEqual([[typed], 1_000, 1_000]);
    expect([headed(assistant), texts(assistant)]).toEqual([shown, ['分析完成']]);
    expect(JSON.stringify(messages)).not.toContain('expert_call');
    expect(JSON.stringify(messages)).not.toContain('dravnel_expert_continuation');
    expect(assistant.parts.every((p) => p.id.startsWith('cfg-2_') && p.messageID === assistant.info.id)).toBe(true);
  });

  it('keeps plain history before, between and after expert tasks, in order', () => {
    const second = { ...continuing(B), attempt: { ...continuing(B).attempt, context: { configurationId: 'cfg-3', logicalTurnId: 'turn-2', continuation: false, expert: B } } };
    const { messages } = convertExpertReplay({ segments: [plain('一'), recommending(null, 'data-analyst'), continuing(B), plain('二'), second] }, 'S', 5);
    expect(messages.map((m) => m.info.id)).toEqual([
      expect.any(String),
      expect.any(String),
      'expert_user_S_turn-1',
      'expert_assistant_S_turn-1',
      expect.stringMatching(/^seg3_/),
      expect.stringMatching(/^seg3_/),
      'expert_user_S_turn-2',
      'expert_assistant_S_turn-2',
    ]);
    expect(new Set(messages.flatMap((m) => m.parts.map((p) => p.id))).size).toBe(messages.flatMap((m) => m.parts).length);
  });

  it('drops the aborted turn of an internal stop that a continuation follows, and the question calls', () => {
    const first = recommending(null, 'data-analyst');
    first.attempt.internalStop = true;
    first.attempt.expertQuestionCallIds = ['xml:req-1', 'q-1'];
    first.events.push(
      { type: 'response_item', payload: { type: 'function_call', call_id: 'q-1', name: 'ask_user_question', arguments: '{}' } },
      { type: 'turn_aborted' },
    );
    const { messages } = convertExpertReplay({ segments: [first, continuing(B)] }, 'S', 5);
    const assistant = messages[1]!;
    expect(assistant.parts.map((p) => p.type)).not.toContain('abort-summary');
    expect(JSON.stringify(assistant.parts)).not.toContain('q-1');
  });

  it('a task that only recommended shows no expert; a plan replaces the to-do list', () => {
    const plan = { type: 'plan_update', plan: [{ step: '读数据', status: 'completed' }] };
    const only = convertExpertReplay({ segments: [{ events: [plan] }, recommending(null, 'data-analyst')] }, 'S', 5);
    expect(only.messages.map((m) => [m.info.role, headed(m)])).toEqual([['user', null]]);
    expect(only.todos.map((todo) => todo.content)).toEqual(['读数据']);
    const replaced = convertExpertReplay(
      { segments: [{ events: [plan] }, recommending(null, 'data-analyst'), continuing(B, [{ type: 'plan_update', plan: [{ step: '画图表', status: 'in_progress' }] }])] },
      'S',
      5,
    );
    expect(replaced.todos.map((todo) => todo.content)).toEqual(['画图表']);
  });
});
