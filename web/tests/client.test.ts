import { afterEach, describe, expect, it, vi } from 'vitest';
import { checkHealth, type Health } from '../src/client/health';
import { ok, failed, unwrapResult } from '../src/client/result';
import { toSessionInfo } from '../src/client/sessionInfo';
import * as t from '../src/texts';
import type { InterfaceEvent } from '../src/translate/events';
import { clientWithFakeBridge } from './support/client';
import { deferred, flush } from './support/deferred';

describe('session.list', () => {
  const listed = [
    { conversationId: 'abcdefghijklmnop', path: '/r/1.jsonl', preview: '', timestamp: '2026-01-02T03:04:05Z', directory: ' /w ' },
    { id: 'b', rolloutPath: '/r/2.jsonl', summary: 'first line\nsecond line', updated_at: '2026-01-03T00:00:00Z', lastUserMessageAt: '1700000000000' },
    { conversationId: 7 },
    'junk',
  ];

  it('reads a bare list and the wrapped forms alike', async () => {
    const results = [];
    for (const answer of [listed, { conversations: listed }, { items: listed }, { results: listed }]) {
      const { fake, client } = clientWithFakeBridge();
      fake.answer('vestomar_list_sessions', answer);
      results.push(unwrapResult(await client.session.list()));
    }
    for (const result of results) expect(result).toEqual(results[0]);
    expect(results[0].map((s) => s.id)).toEqual(['abcdefghijklmnop', 'b']);
  });

  it('caches rollout paths and directories for later calls', async () => {
    const { fake, client, caches } = clientWithFakeBridge();
    fake.answer('vestomar_list_sessions', listed);
    await client.session.list();
    expect(caches.rolloutPathByTask.get('b')).toBe('/r/2.jsonl');
    expect(caches.directoryByTask.get('abcdefghijklmnop')).toBe('/w');
    expect(caches.directoryByTask.has('b')).toBe(false);
  });

  const infoCases = [
    { name: 'an empty preview takes the first 12 characters of the id', element: listed[0], expected: { title: 'abcdefghijkl', directory: '/w', time: { created: Date.parse('2026-01-02T03:04:05Z'), updated: Date.parse('2026-01-02T03:04:05Z') } } },
    { name: 'a preview of two lines gives its first line', element: listed[1], expected: { title: 'first line', lastUserMessageAt: 1700000000000, time: { created: Date.parse('2026-01-03T00:00:00Z'), updated: Date.parse('2026-01-03T00:00:00Z') } } },
    { name: 'a date text as last user message time', element: { id: 'x', lastUserMessageAt: '2026-01-01T00:00:00Z' }, expected: { lastUserMessageAt: Date.parse('2026-01-01T00:00:00Z'), time: { created: 5, updated: 5 } } },
    { name: 'a preview that begins with a line break has an empty first line: the id prefix', element: { id: 'abcdefghijklmnop', preview: '\ntwo' }, expected: { title: 'abcdefghijkl' } },
    { name: 'a title is cut at 50 characters', element: { id: 'x', preview: '字'.repeat(60) }, expected: { title: '字'.repeat(50), lastUserMessageAt: null } },
  ];
  for (const c of infoCases) it(c.name, () => expect(toSessionInfo(c.element, 5)).toMatchObject(c.expected));
});

describe('session.promptAsync', () => {
  async function sendWith(failure: string, expert: boolean) {
    const { fake, client, caches } = clientWithFakeBridge();
    caches.rolloutPathByTask.set('s', '/r/s.jsonl');
    caches.activatedTasks.add('s');
    let sends = 0;
    fake.on('vestomar_send_message', () => {
      sends += 1;
      if (sends === 1) throw failure;
      return null;
    });
    fake.answer('vestomar_activate_session', { directory: '/w' });
    const result = await client.session.promptAsync({
      sessionID: 's',
      parts: [{ type: 'text', text: 'hi' }],
      layout: { version: 1 },
      ...(expert ? { expertConfigurationId: 'cfg', expertDisplay: { parts: [] } } : {}),
    });
    return { result, calls: fake.calls.map((c) => c.cmd), lastSend: fake.callsOf('vestomar_send_message').at(-1) };
  }

  it('re-activates a conversation the agent lost and sends once more without expert fields', async () => {
    const { result, calls, lastSend } = await sendWith('Conversation NOT Found', false);
    expect(result.data).toEqual({ accepted: true });
    expect(calls).toEqual(['vestomar_send_message', 'vestomar_activate_session', 'vestomar_send_message']);
    expect(lastSend).toEqual({ sessionId: 's', parts: [{ type: 'text', text: 'hi' }], layout: { version: 1 } });
  });

  const noResend = [
    { name: 'another failure', failure: 'A task is already active in this conversation', expert: false },
    { name: 'an expert send', failure: 'session not found', expert: true },
  ];
  for (const c of noResend) {
    it(`does not resend after ${c.name}`, async () => {
      const { result, calls } = await sendWith(c.failure, c.expert);
      expect(result.error?.message).toBe(c.failure);
      expect(calls).toEqual(['vestomar_send_message']);
    });
  }

  it('activates a resumed task once per run before its first send', async () => {
    const { fake, client, caches } = clientWithFakeBridge();
    caches.rolloutPathByTask.set('s', '/r/s.jsonl');
    fake.answer('vestomar_activate_session', { directory: ' /moved ' }).answer('vestomar_send_message', null);
    await client.session.promptAsync({ sessionID: 's', parts: [] });
    await client.session.promptAsync({ sessionID: 's', parts: [] });
    expect(fake.callsOf('vestomar_activate_session')).toEqual([{ path: '/r/s.jsonl', directory: null }]);
    expect(client.knownDirectory('s')).toBe('/moved');
  });
});

describe('session.messages', () => {
  const rollout = [{ type: 'user_message', message: 'hi' }, { type: 'plan_update', plan: [{ step: 'do' }] }];

  async function load(setup: (fake: ReturnType<typeof clientWithFakeBridge>['fake']) => void, withPath = true) {
    const { fake, client, caches } = clientWithFakeBridge();
    if (withPath) caches.rolloutPathByTask.set('s', '/r/s.jsonl');
    setup(fake);
    const result = await client.session.messages({ sessionID: 's' });
    return { result, fake, todos: (await client.session.todo({ sessionID: 's' })).data };
  }

  it('answers an empty history without a rollout path and asks nothing', async () => {
    const { result, fake, todos } = await load(() => {}, false);
    expect(result.data).toEqual([]);
    expect(todos).toEqual([]);
    expect(fake.calls).toEqual([]);
  });

  it('falls back to the rollout when the expert replay command is unknown', async () => {
    const { result, fake, todos } = await load((f) => f.answer('vestomar_load_rollout_history', rollout));
    expect(fake.calls.map((c) => c.cmd)).toEqual(['vestomar_expert_replay', 'vestomar_load_rollout_history']);
    expect(result.data?.map((m) => m.info.role)).toEqual(['user']);
    expect(todos).toEqual([{ id: 'todo_0', content: 'do', status: 'pending', priority: 'normal' }]);
  });

  it('uses the rollout when there is no replay, and fails on any other replay failure', async () => {
    const none = await load((f) => f.answer('vestomar_expert_replay', null).answer('vestomar_load_rollout_history', rollout));
    expect(none.result.data).toHaveLength(1);
    const broken = await load((f) => f.fail('vestomar_expert_replay', 'Expert history is not initialized'));
    expect(broken.result.error?.message).toBe('Expert history is not initialized');
  });

  it('shows an empty conversation when the history cannot be read or is empty', async () => {
    for (const setup of [
      (f: ReturnType<typeof clientWithFakeBridge>['fake']) => f.answer('vestomar_expert_replay', null).fail('vestomar_load_rollout_history', 'Invalid rollout history JSON in /r'),
      (f: ReturnType<typeof clientWithFakeBridge>['fake']) => f.answer('vestomar_expert_replay', null).answer('vestomar_load_rollout_history', []),
    ]) {
      const { result, todos } = await load(setup);
      expect(result.data).toEqual([]);
      expect(todos).toEqual([]);
    }
  });
});

describe('the event stream', () => {
  async function open(options: Parameters<typeof clientWithFakeBridge>[0] = {}) {
    const setup = clientWithFakeBridge(options);
    const controller = new AbortController();
    const { stream } = unwrapResult(await setup.client.event.subscribe(undefined, { signal: controller.signal }));
    return { ...setup, controller, iterator: stream[Symbol.asyncIterator]() };
  }
  const agentEvent = (msg: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({ conversationId: 'c1', turnId: 't1', msg, ...extra });

  it('keeps arrival order across queued events and a waiting reader', async () => {
    const { fake, iterator } = await open();
    const waiting = iterator.next();
    fake.emit('vestomar-event', agentEvent({ type: 'task_started' }));
    fake.emit('vestomar-approval', { id: 3, method: 'execCommandApproval', params: { conversationId: 'c1', command: ['ls'] } });
    fake.emit('vestomar-event', agentEvent({ type: 'task_complete' }));
    const types = [(await waiting).value.type];
    for (let i = 0; i < 3; i += 1) types.push(((await iterator.next()).value as InterfaceEvent).type);
    expect(types).toEqual(['session.status', 'message.updated', 'permission.asked', 'session.idle']);
  });

  it('ends a waiting reader and removes both listeners when aborted', async () => {
    const { fake, iterator, controller } = await open();
    const waiting = iterator.next();
    controller.abort();
    expect(await waiting).toEqual({ value: undefined, done: true });
    fake.emit('vestomar-event', agentEvent({ type: 'task_started' }));
    expect(await iterator.next()).toEqual({ value: undefined, done: true });
  });

  it('offers no card for a request the expert runtime claims, but keeps it known', async () => {
    const { fake, iterator, caches } = await open({ hook: { onEvent: () => false, claimRequest: () => true } });
    fake.emit('vestomar-approval', { id: 1, method: 'requestUserInput', params: { conversationId: 'c1', questions: [] } });
    fake.emit('vestomar-event', agentEvent({ type: 'task_complete' }));
    expect(((await iterator.next()).value as InterfaceEvent).type).toBe('session.idle');
    expect(caches.pendingApprovals.has('1')).toBe(true);
  });

  it('drops the idle event of an event the expert runtime handled', async () => {
    const { fake, iterator } = await open({ hook: { onEvent: (p) => (p.msg as { type: string }).type === 'task_complete', claimRequest: () => false } });
    fake.emit('vestomar-event', agentEvent({ type: 'task_complete' }));
    fake.emit('vestomar-event', agentEvent({ type: 'plan_update', plan: [] }));
    expect(((await iterator.next()).value as InterfaceEvent).type).toBe('todo.updated');
  });

  it('hides the start of expert-call markup in an expert turn and moves it to the logical task', async () => {
    const { fake, iterator } = await open();
    const expertContext = { configurationId: 'cfg', logicalTurnId: 'L1', continuation: false, expert: null };
    fake.emit('vestomar-event', agentEvent({ type: 'agent_message_content_delta', item_id: 'm', delta: '  <expert_c' }, { expertContext }));
    fake.emit('vestomar-event', agentEvent({ type: 'agent_message_content_delta', item_id: 'n', delta: 'Hello' }));
    const header = (await iterator.next()).value as InterfaceEvent;
    const part = (await iterator.next()).value as InterfaceEvent;
    expect(header).toMatchObject({ type: 'message.updated', properties: { info: { id: 'expert_assistant_c1_L1', logicalTurnID: 'L1' } } });
    expect(part).toMatchObject({ type: 'message.part.updated', properties: { turnID: 'L1', part: { id: 'cfg_part_agent_msg_t1_n', messageID: 'expert_assistant_c1_L1', text: 'Hello' } } });
  });
});

describe('permission.list', () => {
  it('keeps the first receipt time of a request across refreshes', async () => {
    let now = 100;
    const { fake, client } = clientWithFakeBridge({ now: () => now });
    fake.answer('vestomar_list_approvals', [{ id: 5, method: 'execCommandApproval', params: { conversationId: 'c', command: ['x'] } }]);
    expect(unwrapResult(await client.permission.list())[0].time).toBe(100);
    now = 900;
    expect(unwrapResult(await client.permission.list())[0].time).toBe(100);
  });

  it('answers with the request id as a number and refuses an id that is not one', async () => {
    const { fake, client } = clientWithFakeBridge();
    fake.answer('vestomar_respond_approval', null);
    await client.permission.reply({ requestID: '42', reply: 'denied' });
    expect(fake.callsOf('vestomar_respond_approval')).toEqual([{ requestId: 42, decision: 'denied' }]);
    expect((await client.permission.reply({ requestID: 'x', reply: 'denied' })).error?.message).toBe('Invalid request id: x');
  });
});

describe('checkHealth', () => {
  afterEach(() => vi.useRealTimers());
  const busy: Health = { healthy: false, version: 'v', reason: 'busy' };
  const cases: { name: string; answers: (Health | 'hang' | 'fail')[]; outcome: string }[] = [
    { name: 'healthy on the first try', answers: [{ healthy: true, version: 'v' }], outcome: 'healthy' },
    { name: 'busy then healthy', answers: [busy, { healthy: true, version: 'v' }], outcome: 'healthy' },
    { name: 'busy twice', answers: [busy, busy], outcome: t.kHealthBusy },
    { name: 'a try longer than 3 s counts as busy', answers: ['hang', busy], outcome: t.kHealthBusy },
    { name: 'an agent error', answers: [{ healthy: false, version: 'v', reason: 'error' }], outcome: t.kHealthCheckFailed },
    { name: 'a disconnected agent', answers: [{ healthy: false, version: 'v', reason: 'disconnected' }], outcome: t.kHealthDisconnected },
    { name: 'a failed call', answers: ['fail'], outcome: t.kHealthCheckFailed },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      vi.useFakeTimers();
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      let call = 0;
      const health = () => {
        const answer = c.answers[call++];
        if (answer === 'hang') return new Promise<never>(() => {});
        return Promise.resolve(answer === 'fail' ? failed<Health>('broken pipe') : ok(answer));
      };
      const outcome = checkHealth(health, () => true).catch((e: Error) => e.message);
      await vi.advanceTimersByTimeAsync(3_000);
      expect(await outcome).toBe(c.outcome);
    });
  }

  it('ends quietly once the caller no longer wants the answer', async () => {
    const answer = deferred<ReturnType<typeof ok<Health>>>();
    let current = true;
    const outcome = checkHealth(() => answer.promise, () => current);
    current = false;
    answer.resolve(ok({ healthy: false, version: 'v', reason: 'error' }));
    await flush();
    expect(await outcome).toBe('not current');
  });
});

describe('unwrapResult', () => {
  const cases = [
    { name: 'zero is data', result: { data: 0 }, expected: 0 },
    { name: 'false is data', result: { data: false }, expected: false },
    { name: 'an error string', result: { error: 'bad' }, expected: 'bad' },
    { name: 'an error object', result: { error: new Error('worse') }, expected: 'worse' },
    { name: 'an empty object', result: { error: {} }, expected: t.kUnknownError },
    { name: 'a record', result: { error: { code: 1 } }, expected: '{"code":1}' },
  ];
  for (const c of cases) {
    it(c.name, () => {
      let value: unknown;
      try {
        value = unwrapResult(c.result as { data?: unknown; error?: unknown });
      } catch (error) {
        value = error instanceof Error ? error.message : error;
      }
      expect(value).toBe(c.expected);
    });
  }
});
