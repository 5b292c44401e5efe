// The expert runtime over a fake bridge and client, recording its sends, phases and notices.
import { createFakeBridge } from '../../src/bridge/fake';
import { createClientCaches } from '../../src/client/caches';
import type { Client } from '../../src/client/client';
import { ok } from '../../src/client/result';
import type { ExpertTask } from '../../src/experts/controller';
import { createExpertRuntime } from '../../src/experts/runtime';
import * as t from '../../src/texts';
import { expert } from './experts';

export const ppt = expert('ppt-designer', { name: 'PPT 设计师' });
export const data = expert('data-analyst');

export function setupRuntime(now: () => number = () => 1_000) {
  const fake = createFakeBridge();
  const sends: Record<string, unknown>[] = [];
  const client = {
    ensureActive: async () => '/w',
    session: {
      promptAsync: async (input: Record<string, unknown>) => {
        sends.push(input);
        return ok({ accepted: true as const });
      },
    },
  } as unknown as Client;
  let ids = 0;
  const phases: string[] = [];
  const notices: string[] = [];
  fake
    .answer('vestomar_expert_history', null)
    .answer('vestomar_configure_expert_session', null)
    .answer('vestomar_record_expert_offer', null)
    .on('vestomar_decide_expert_question', (args) => ({ requestedAccepted: args.accepted, accepted: args.accepted, decidedAt: 1, appendedInputs: args.appendedInputs }))
    .answer('vestomar_stop_and_wait', null);
  const runtime = createExpertRuntime({
    bridge: fake.bridge,
    client,
    caches: createClientCaches(),
    account: '13800000000',
    catalog: () => [ppt, data],
    now,
    newId: () => `id-${++ids}`,
    changed: (task: ExpertTask) => phases.push(task.phase),
    fallback: () => notices.push(t.kExpertFallbackNotice),
    decided: () => {},
  });
  const configureCalls = () => fake.callsOf('vestomar_configure_expert_session');
  /** One agent event of the task's latest configuration. */
  const emit = (msg: Record<string, unknown>) => {
    const task = runtime.get('S')!;
    const configurationId = configureCalls().at(-1)!.configurationId;
    return runtime.hook.onEvent({ conversationId: 'S', turnId: 't', expertContext: { configurationId, logicalTurnId: task.logicalTurnId }, msg });
  };
  return { fake, runtime, sends, phases, notices, configureCalls, emit };
}
