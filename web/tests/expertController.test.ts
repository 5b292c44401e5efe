import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Expert, UserInputPart } from '../src/bridge/commands';
import { createExpertTaskController, ExpertUnavailable, type ExpertTask, type ExpertTaskPort, type StoredDecision } from '../src/experts/controller';
import { continuationParts } from '../src/experts/display';
import { parseExpertCall } from '../src/experts/expertCall';
import { kDefaultPolicy } from '../src/experts/instructions';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { expert } from './support/experts';

const ppt = expert('ppt-designer');
const data = expert('data-analyst');
const catalog = [ppt, data];
const input = (text: string) => ({ parts: [{ type: 'text', text }] as UserInputPart[], layout: null });
const call = (id: string) => `<expert_call name="${id}"><reason>fits</reason></expert_call>`;

/** A back end that records the calls and answers what the test scripts. */
function fakePort() {
  const log: string[] = [];
  const phases: string[] = [];
  const sent: { continuation: UserInputPart[] | null; configured: [string | null, boolean, boolean] }[] = [];
  let configuredLast: [string | null, boolean, boolean] = [null, false, false];
  const script = {
    configure: [] as unknown[],
    submit: [] as unknown[],
    stop: [] as unknown[],
    decision: null as Partial<StoredDecision> | null,
  };
  let ids = 0;
  const next = (queue: unknown[]) => {
    const step = queue.shift();
    if (step instanceof Error) throw step;
  };
  const port: ExpertTaskPort = {
    async configure(_task, chosen, final, continuation) {
      log.push(`configure ${chosen?.id ?? 'none'} final=${final} continuation=${continuation}`);
      next(script.configure);
      configuredLast = [chosen?.id ?? null, final, continuation];
      return `cfg-${++ids}`;
    },
    async submit(_task, _id, continuation) {
      log.push('submit');
      next(script.submit);
      sent.push({ continuation, configured: configuredLast });
    },
    async prepare() {},
    async stopAndWait(sessionId) {
      log.push(`stop ${sessionId}`);
      next(script.stop);
    },
    async persistOffer() {
      log.push('record offer');
    },
    async persistDecision(_task, _id, accepted, appended) {
      log.push(`decide ${accepted}`);
      return { requestedAccepted: accepted, accepted, decidedAt: 1, appendedInputs: appended, ...script.decision };
    },
    changed: (task: ExpertTask) => phases.push(task.phase),
    fallback: () => log.push('fallback notice'),
    decided: (_task, _offer, accepted, reason) => log.push(`decided ${accepted} ${reason}`),
    continuationParts,
  };
  return { port, log, phases, sent, script };
}

function setup() {
  let clock = 1_000_000;
  const fake = fakePort();
  const controller = createExpertTaskController({
    port: fake.port,
    now: () => clock,
    newId: () => 'turn-1',
    findExpert: (_s, id) => catalog.find((e) => e.id === id) ?? null,
  });
  return { ...fake, controller, advance: (ms: number) => (clock += ms) };
}

async function offerOf(env: ReturnType<typeof setup>, id: string, selected: Expert | null) {
  const parsed = parseExpertCall(call(id), catalog, selected)!;
  return env.controller.offer('S', parsed, 'req-1');
}

describe('the expert task controller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs a task without recommendation to completion with the selected expert', async () => {
    const env = setup();
    await env.controller.start('S', input('hi'), ppt, kDefaultPolicy);
    env.controller.complete('S');
    expect(env.phases).toEqual(['initializing', 'evaluating', 'completed']);
    expect(env.controller.get('S')!.actual).toEqual(ppt);
    expect(env.log).toEqual(['configure ppt-designer final=false continuation=false', 'submit']);
  });

  it('accepts a recommendation and continues the same task with the header and every input', async () => {
    const env = setup();
    await env.controller.start('S', input('make slides'), null, kDefaultPolicy);
    expect(await offerOf(env, 'ppt-designer', null)).toBe(true);
    expect(env.controller.get('S')!.phase).toBe('waiting');
    await env.controller.resolve('S', 'req-1', true, null);
    const task = env.controller.get('S')!;
    expect([task.phase, task.actual?.id, task.logicalTurnId]).toEqual(['executing', 'ppt-designer', 'turn-1']);
    const continuation = env.sent[1]!;
    expect(continuation.configured).toEqual(['ppt-designer', true, true]);
    expect(continuation.continuation!.slice(1)).toEqual(input('make slides').parts);
    expect((continuation.continuation![0] as { text: string }).text).toContain('"decision":"accepted","active_expert":"ppt-designer"');
    expect((continuation.continuation![0] as { text: string }).text).toContain('"locked":true');
    expect(env.log).toContain('decided true choice');
  });

  it('declines at expiry with reason timeout and continues with the selected expert', async () => {
    const env = setup();
    await env.controller.start('S', input('x'), data, kDefaultPolicy);
    await offerOf(env, 'ppt-designer', data);
    env.advance(30_000);
    await vi.advanceTimersByTimeAsync(30_000);
    await flush();
    expect(env.log).toContain('decide false');
    expect(env.log).toContain('decided false timeout');
    expect(env.sent[1]!.configured).toEqual(['data-analyst', true, true]);
    expect(env.controller.get('S')!.phase).toBe('executing');
  });

  it('declines with reason append and merges the appended input into the continuation', async () => {
    const env = setup();
    await env.controller.start('S', input('first'), null, kDefaultPolicy);
    await offerOf(env, 'ppt-designer', null);
    await env.controller.resolve('S', 'req-1', true, [input('second')]);
    expect(env.log).toContain('decided false append');
    expect(env.sent[1]!.continuation!.slice(1)).toEqual([...input('first').parts, ...input('second').parts]);
    expect(env.controller.get('S')!.inputs).toHaveLength(2);
  });

  it('refuses input appended to a switch offer', async () => {
    const env = setup();
    await env.controller.start('S', input('first'), data, kDefaultPolicy);
    await offerOf(env, 'ppt-designer', data);
    await expect(env.controller.resolve('S', 'req-1', false, [input('second')])).rejects.toThrow(t.kExpertSwitchPending);
    expect(env.controller.get('S')!.phase).toBe('waiting');
  });

  it('falls back to ordinary mode when the accepted expert cannot be configured', async () => {
    const env = setup();
    await env.controller.start('S', input('x'), null, kDefaultPolicy);
    await offerOf(env, 'ppt-designer', null);
    env.script.configure.push(new ExpertUnavailable('expert_package_unavailable: ppt-designer'));
    await env.controller.resolve('S', 'req-1', true, null);
    expect(env.log).toContain('fallback notice');
    expect(env.sent[1]!.configured).toEqual([null, true, true]);
    expect((env.sent[1]!.continuation![0] as { text: string }).text).toContain('"decision":"fallback","active_expert":null');
    expect(env.controller.get('S')!.actual).toBeNull();
  });

  it.each<[string, Expert | null, 'recommend' | 'switch', string]>([
    ['the selected expert itself', data, 'switch', 'data-analyst'],
    ['a recommendation the policy rejected', null, 'recommend', 'ppt-designer'],
    ['a switch without a selected expert', null, 'switch', 'data-analyst'],
  ])('refuses an offer of %s', async (_name, selected, kind, expertId) => {
    const env = setup();
    await env.controller.start('S', input('x'), selected, { rejectedExpertIds: ['ppt-designer'], consecutiveRejections: 1, stopped: false });
    const parsed = { kind, expertId, originalQuestion: call(expertId), text: 'fits', accept: '接受', decline: '拒绝' };
    expect(await env.controller.offer('S', parsed, 'req-1')).toBe(false);
    expect(env.controller.get('S')!.phase).toBe('evaluating');
  });

  it('cancels a waiting task through stop-and-wait and drops the offer', async () => {
    const env = setup();
    await env.controller.start('S', input('x'), null, kDefaultPolicy);
    await offerOf(env, 'ppt-designer', null);
    expect(await env.controller.cancel('S')).toBe(true);
    expect(env.log.at(-1)).toBe('stop S');
    expect([env.controller.get('S')!.phase, env.controller.get('S')!.offer]).toEqual(['cancelled', null]);
    await vi.advanceTimersByTimeAsync(31_000);
    expect(env.log.filter((l) => l.startsWith('decide'))).toEqual([]);
  });

  it('cancels a task that failed before it was ever sent locally, so the next task can start', async () => {
    const env = setup();
    env.script.configure.push(new Error('Shared expert Skills are not ready'));
    await expect(env.controller.start('S', input('x'), null, kDefaultPolicy)).rejects.toThrow('Shared expert Skills are not ready');
    expect(env.controller.get('S')!.phase).toBe('failed');
    await env.controller.start('S', input('again'), null, kDefaultPolicy);
    expect(env.log.filter((l) => l.startsWith('stop'))).toEqual([]);
    expect(env.controller.get('S')!.phase).toBe('evaluating');
  });

  it('stops a task that failed after it was sent before starting the next one', async () => {
    const env = setup();
    env.script.submit.push(new Error('专家任务提交未得到确认'));
    await expect(env.controller.start('S', input('x'), null, kDefaultPolicy)).rejects.toThrow();
    await env.controller.start('S', input('again'), null, kDefaultPolicy);
    expect(env.log.filter((l) => l.startsWith('stop'))).toEqual(['stop S']);
  });

  it('an aborted turn cancels the task and a late result of the old task is dropped', async () => {
    const env = setup();
    await env.controller.start('S', input('x'), null, kDefaultPolicy);
    env.controller.observeAborted('S');
    env.controller.complete('S');
    expect(env.controller.get('S')!.phase).toBe('cancelled');
    await expect(env.controller.start('S', input('y'), null, kDefaultPolicy)).resolves.toBeUndefined();
  });

  it('refuses a second task while one runs and fails disposal when a stop is unconfirmed', async () => {
    const env = setup();
    await env.controller.start('S', input('x'), null, kDefaultPolicy);
    await expect(env.controller.start('S', input('y'), null, kDefaultPolicy)).rejects.toThrow(t.kExpertTaskStillRunning);
    env.script.stop.push(new Error('stop timed out'));
    await expect(env.controller.dispose()).rejects.toThrow('stop timed out');
    expect(env.controller.get('S')!.phase).toBe('failed');
  });
});
