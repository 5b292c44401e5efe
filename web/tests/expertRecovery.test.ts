import { createRoot, createSignal } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import { createClientCaches } from '../src/client/caches';
import type { Client } from '../src/client/client';
import { createExpertCatalogStore, storedIdLists } from '../src/experts/catalogStore';
import { createExpertStore } from '../src/experts/expertStore';
import { readRecoveredChoice } from '../src/experts/recovery';
import * as t from '../src/texts';
import { deferred, flush } from './support/deferred';
import { data, ppt, setupRuntime } from './support/expertRuntime';
import { memoryStorage } from './support/storage';

const request = { parts: [{ type: 'text', text: '分析这份销售数据' }], layout: null };
const recommendation = '<expert_call name="data-analyst"><reason>更合适</reason></expert_call>';

/** A recovery answer of a recommendation of `data` that waited; `patch` changes its offer. */
function answer(status: string, offer: Record<string, unknown> = {}, decision: unknown = undefined) {
  return {
    status,
    policy: { rejectedExpertIds: [], consecutiveRejections: 0, stopped: false },
    attempt: {
      context: { configurationId: 'cfg-1', logicalTurnId: 'turn-1', continuation: false, expert: null },
      choice: {
        callId: 'xml:req-1',
        offer: { requestId: 'req-1', originalQuestion: recommendation, kind: 'recommend', expiresAt: 31_000, target: data, selected: null, inputs: [request], ...offer },
        ...(decision === undefined ? {} : { decision }),
      },
    },
  };
}

describe('reading a recovery answer', () => {
  it.each<[string, unknown]>([
    ['a completed task', answer('completed')],
    ['an uncertain task', answer('uncertain')],
    ['an interrupted task', answer('interrupted')],
    ['a question that did not come as an answer text', { ...answer('awaiting_choice'), attempt: { ...answer('awaiting_choice').attempt, choice: { ...answer('awaiting_choice').attempt.choice, callId: 'call-7' } } }],
    ['no answer', null],
  ])('has nothing to restore for %s', (_name, value) => {
    expect(readRecoveredChoice(value)).toBeNull();
  });

  it.each<[string, Record<string, unknown>]>([
    ['a kind that does not match the question', { kind: 'switch' }],
    ['a switch without a selected expert', { kind: 'switch', originalQuestion: '<__dravnel_expert_v1__>switch:data-analyst</__dravnel_expert_v1__>更合适' }],
    ['the selected expert as the recommended one', { selected: data }],
    ['an expiry of 0', { expiresAt: 0 }],
    ['no inputs', { inputs: [] }],
    ['a question that does not parse', { originalQuestion: '好的' }],
  ])('refuses %s', (_name, offer) => {
    expect(() => readRecoveredChoice(answer('awaiting_choice', offer))).toThrow(t.kExpertRecoveryIncomplete);
  });

  it('reads the question form, the selected expert and the stored decision', () => {
    const choice = readRecoveredChoice(
      answer(
        'decision_pending',
        { kind: 'switch', selected: ppt, originalQuestion: '<__dravnel_expert_v1__>switch:data-analyst</__dravnel_expert_v1__>更合适' },
        { requestedAccepted: true, accepted: true, decidedAt: 5, appendedInputs: null },
      ),
    )!;
    expect([choice.question.kind, choice.question.expertId, choice.selected?.id, choice.decision?.accepted, choice.logicalTurnId]).toEqual([
      'switch',
      'data-analyst',
      'ppt-designer',
      true,
      'turn-1',
    ]);
  });
});

describe('restoring a waiting question in the runtime', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('shows the offer again with the time that is left, and declines it at the stored expiry', async () => {
    let now = 11_000;
    const env = setupRuntime(() => now);
    await env.runtime.restore('S', readRecoveredChoice(answer('awaiting_choice'))!);
    const task = env.runtime.get('S')!;
    expect([task.phase, task.logicalTurnId, task.offer?.expiresAt, task.offer?.target.id]).toEqual(['waiting', 'turn-1', 31_000, 'data-analyst']);
    expect(env.configureCalls()).toEqual([]);
    now = 31_000;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(env.fake.callsOf('vestomar_decide_expert_question').map((c) => c.accepted)).toEqual([false]);
    expect(env.configureCalls().map((c) => [c.logicalTurnId, c.continuation, c.expert])).toEqual([['turn-1', true, null]]);
    expect(env.runtime.get('S')!.phase).toBe('executing');
  });

  it.each<[string, number, unknown, string, boolean]>([
    ['an expired offer is declined at once', 40_000, undefined, 'declined', true],
    ['a stored acceptance is continued without deciding again', 11_000, { requestedAccepted: true, accepted: true, decidedAt: 5, appendedInputs: null }, 'accepted', false],
  ])('%s and the task continues', async (_name, now, decision, expected, decides) => {
    const env = setupRuntime(() => now);
    await env.runtime.restore('S', readRecoveredChoice(answer(decision ? 'decision_pending' : 'awaiting_choice', {}, decision))!);
    expect(env.fake.callsOf('vestomar_decide_expert_question').length > 0).toBe(decides);
    const header = String((env.sends[0]!.parts as { text: string }[])[0]!.text);
    expect(JSON.parse(header.slice(header.indexOf('{'), header.indexOf('}') + 1)).decision).toBe(expected);
    expect(env.sends[0]!.parts).toContainEqual(request.parts[0]);
    expect(env.runtime.get('S')!.phase).toBe('executing');
  });

  it('leaves a conversation alone whose task it already holds', async () => {
    const env = setupRuntime();
    await env.runtime.start('S', request as never, null);
    const before = env.runtime.get('S')!.logicalTurnId;
    await env.runtime.restore('S', readRecoveredChoice(answer('awaiting_choice'))!);
    expect(env.runtime.get('S')!.logicalTurnId).toBe(before);
  });
});

describe('recovering from the store when a conversation is selected', () => {
  it('drops the answer when the account changed meanwhile', async () => {
    const fake = createFakeBridge();
    const recovery = deferred<unknown>();
    // The first answer is late; the runtime of the next account asks again and finds nothing.
    let asked = 0;
    fake.answer('vestomar_expert_definition', null).on('vestomar_expert_recovery', () => (asked++ === 0 ? recovery.promise : null));
    const env = createRoot(() => {
      const [account, setAccount] = createSignal<string | null>('13800000000');
      const [selected, setSelected] = createSignal<string | null>(null);
      const catalog = createExpertCatalogStore({
        fetchCatalog: async () => ({ schema_version: 1, experts: [ppt, data] }),
        isConfirmed: () => true,
        confirm: async () => true,
        markConfirmed: async () => {},
        ...storedIdLists(memoryStorage().storage),
      });
      const client = { ensureActive: async () => '/w', session: {} } as unknown as Client;
      const store = createExpertStore({ bridge: fake.bridge, catalog, account, client: () => client, caches: createClientCaches(), setError: () => {}, toast: () => {}, now: () => 11_000 });
      store.followSelection(selected);
      return { store, setAccount, setSelected };
    });
    await vi.waitFor(() => expect(env.store.ready()).toBe(true));
    env.setSelected('S');
    await vi.waitFor(() => expect(fake.callsOf('vestomar_expert_recovery')).toHaveLength(1));
    expect(fake.callsOf('vestomar_expert_definition')).toHaveLength(1);
    env.setAccount('13900000000');
    await vi.waitFor(() => expect(fake.callsOf('vestomar_expert_recovery')).toHaveLength(2));
    recovery.resolve(answer('awaiting_choice'));
    await flush();
    expect(env.store.turns().size).toBe(0);
  });
});
