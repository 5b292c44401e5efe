import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { kExpertUnavailablePrefix } from '../src/experts/runtime';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { data, ppt, setupRuntime as setup } from './support/expertRuntime';

const input = { parts: [{ type: 'text' as const, text: '做一份 PPT' }], layout: null };

describe('the expert runtime', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('turns a recommendation answer into an offer and continues the same task once accepted', async () => {
    const env = setup();
    await env.runtime.start('S', input, null);
    const first = env.configureCalls()[0]!;
    expect([first.account, first.continuation, first.expert]).toEqual(['13800000000', false, null]);
    expect(String(first.instructions)).toMatch(/^<dravnel_experts_instructions>\n/);
    expect(env.sends[0]).toMatchObject({ sessionID: 'S', parts: input.parts, expertConfigurationId: first.configurationId });

    env.emit({ type: 'agent_message', message: '<expert_call name="ppt-designer"><reason>适合 &amp; 专业</reason></expert_call>' });
    expect(env.emit({ type: 'task_complete' })).toBe(true);
    await flush();
    const task = env.runtime.get('S')!;
    expect([task.phase, task.offer?.target.id, task.offer?.question.text]).toEqual(['waiting', 'ppt-designer', '适合 & 专业']);
    const recorded = env.fake.callsOf('vestomar_record_expert_offer')[0]!.offer as Record<string, unknown>;
    expect([recorded.kind, recorded.expiresAt, recorded.selected]).toEqual(['recommend', 31_000, null]);

    await env.runtime.resolve('S', task.offer!.requestId, true, null);
    const second = env.configureCalls()[1]!;
    expect([second.continuation, (second.expert as { id: string }).id, second.logicalTurnId]).toEqual([true, 'ppt-designer', first.logicalTurnId]);
    expect(String(second.instructions)).toMatch(/^<dravnel_active_expert>\n/);
    expect((env.sends[1]!.parts as { text: string }[])[0]!.text).toMatch(/^<dravnel_expert_continuation>\{"decision":"accepted"/);
    expect(env.runtime.get('S')!.phase).toBe('executing');

    env.emit({ type: 'exec_command_begin' });
    env.emit({ type: 'task_complete' });
    expect(env.runtime.get('S')!.phase).toBe('completed');
  });

  it.each<[string, string, string | null]>([
    ['an id outside the catalog', '<expert_call name="lawyer"><reason>x</reason></expert_call>', null],
    ['a recommendation of the selected expert', '<expert_call name="data-analyst"><reason>x</reason></expert_call>', 'data'],
    ['a bare ampersand', '<expert_call name="ppt-designer"><reason>A & B</reason></expert_call>', null],
  ])('fails the task on %s', async (_name, answer, selectedId) => {
    const env = setup();
    await env.runtime.start('S', input, selectedId ? data : null);
    env.emit({ type: 'agent_message', message: answer });
    env.emit({ type: 'task_complete' });
    await flush();
    expect([env.runtime.get('S')!.phase, env.runtime.get('S')!.error]).toEqual(['failed', t.kExpertProtocolError]);
  });

  it('ignores events of other tasks and configurations', async () => {
    const env = setup();
    await env.runtime.start('S', input, null);
    const handled = env.runtime.hook.onEvent({ conversationId: 'S', expertContext: { configurationId: 'old', logicalTurnId: 'x' }, msg: { type: 'task_complete' } });
    expect([handled, env.runtime.get('S')!.phase]).toEqual([false, 'evaluating']);
  });

  it('falls back to ordinary mode when the chosen expert is unusable', async () => {
    const env = setup();
    let calls = 0;
    env.fake.on('vestomar_configure_expert_session', () => {
      if ((calls += 1) === 1) throw new Error(`${kExpertUnavailablePrefix} ppt-designer`);
      return null;
    });
    await env.runtime.start('S', input, ppt);
    expect(env.notices).toEqual([t.kExpertFallbackNotice]);
    expect(env.configureCalls().map((c) => [c.expert === null, String(c.instructions).startsWith('<dravnel_active_expert>\nname: (none)')])).toEqual([
      [false, false],
      [true, true],
    ]);
    expect(env.runtime.get('S')!.phase).toBe('executing');
  });

  it('starts again after a task that failed before it was sent, without stopping anything', async () => {
    const env = setup();
    env.fake.fail('vestomar_configure_expert_session', 'Shared expert Skills are not ready');
    await expect(env.runtime.start('S', input, null)).rejects.toThrow('Shared expert Skills are not ready');
    env.fake.answer('vestomar_configure_expert_session', null);
    await env.runtime.start('S', input, null);
    expect(env.fake.callsOf('vestomar_stop_and_wait')).toEqual([]);
    expect(env.runtime.get('S')!.phase).toBe('evaluating');
  });

  it('refuses a start after disposal', async () => {
    const env = setup();
    await env.runtime.dispose();
    await expect(env.runtime.start('S', input, null)).rejects.toThrow(t.kExpertRuntimeClosed);
  });
});
