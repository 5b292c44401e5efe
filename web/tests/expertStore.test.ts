import { createRoot, createSignal } from 'solid-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import { createClientCaches } from '../src/client/caches';
import type { Client } from '../src/client/client';
import { ok } from '../src/client/result';
import { createExpertCatalogStore, storedIdLists } from '../src/experts/catalogStore';
import { createExpertStore, newestAssistantExpertId } from '../src/experts/expertStore';
import { currentExpertHook } from '../src/client/caches';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { expert } from './support/experts';
import { memoryStorage } from './support/storage';

const ppt = expert('ppt-designer');
const data = expert('data-analyst');

function fakeClient(): Client {
  return {
    ensureActive: async () => '/w',
    session: { promptAsync: async () => ok({ accepted: true as const }) },
  } as unknown as Client;
}

function setup(inherited: Record<string, string> = {}) {
  const fake = createFakeBridge();
  fake
    .answer('vestomar_expert_history', null)
    .answer('vestomar_configure_expert_session', null)
    .answer('vestomar_stop_and_wait', null)
    .answer('vestomar_expert_definition', null)
    .answer('vestomar_record_expert_offer', null);
  const errors: (string | null)[] = [];
  const notes: string[][] = [];
  return createRoot(() => {
    const [account, setAccount] = createSignal<string | null>('13800000000');
    const [client, setClient] = createSignal<Client | null>(fakeClient());
    const catalog = createExpertCatalogStore({
      fetchCatalog: async () => ({ schema_version: 1, experts: [ppt, data] }),
      isConfirmed: () => true,
      confirm: async () => true,
      markConfirmed: async () => {},
      ...storedIdLists(memoryStorage().storage),
    });
    const store = createExpertStore({
      bridge: fake.bridge,
      catalog,
      account,
      client,
      caches: createClientCaches(),
      setError: (text) => errors.push(text),
      toast: () => {},
      inheritedExpertId: (id) => inherited[id],
      notify: (...note) => notes.push(note),
    });
    return { fake, store, catalog, errors, notes, setAccount, setClient };
  });
}

const submission = (sessionId: string, isNewTask = false) => ({ sessionId, parts: [{ type: 'text', text: 'hi' }], layout: null, isNewTask });

describe('the expert store', () => {
  afterEach(() => vi.restoreAllMocks());

  it('inherits a conversation expert until one is chosen, and none chosen beats inheritance', async () => {
    const env = setup({ S: 'data-analyst' });
    await vi.waitFor(() => expect(env.store.ready()).toBe(true));
    await vi.waitFor(() => expect(env.catalog.catalog()).not.toBeNull());
    expect(env.store.selected('S')?.id).toBe('data-analyst');
    env.store.select('S', null);
    expect(env.store.selected('S')).toBeNull();
    expect(env.store.selected(null)).toBeNull();
  });

  it("moves the new task's choice to the created conversation when its first message is sent", async () => {
    const env = setup();
    await vi.waitFor(() => expect(env.store.ready()).toBe(true));
    env.store.select(null, ppt);
    expect(await env.store.submit(submission('N', true))).toBe(true);
    expect([env.store.selected('N')?.id, env.store.selected(null)]).toEqual(['ppt-designer', null]);
    expect((env.fake.callsOf('vestomar_configure_expert_session')[0]!.expert as { id: string }).id).toBe('ppt-designer');
    expect(env.store.isActive('N')).toBe(true);
  });

  it('blocks sending when the old runtime cannot confirm its tasks stopped, until a retry succeeds', async () => {
    const env = setup();
    await vi.waitFor(() => expect(env.store.ready()).toBe(true));
    await env.store.submit(submission('S'));
    env.fake.fail('vestomar_stop_and_wait', 'stop timed out');
    env.setAccount('13900000000');
    await vi.waitFor(() => expect(env.store.ownershipBlocked()).toBe(true));
    expect(env.errors.at(-1)).toBe(t.kExpertOwnershipStopUnconfirmed);
    await expect(env.store.submit(submission('S'))).rejects.toThrow(t.kExpertRuntimeSwitching);

    env.fake.answer('vestomar_stop_and_wait', null);
    await env.store.retryOwnership();
    await flush();
    expect([env.store.ownershipBlocked(), env.store.ready()]).toEqual([false, true]);
    expect(await env.store.submit(submission('T'))).toBe(true);
  });

  it('refuses to send while no runtime is ready (no agent link)', async () => {
    const env = setup();
    await vi.waitFor(() => expect(env.store.ready()).toBe(true));
    env.setClient(null);
    await vi.waitFor(() => expect(env.store.ready()).toBe(false));
    await expect(env.store.submit(submission('S'))).rejects.toThrow(t.kExpertRuntimeSwitching);
  });

  it('sends one desktop notification per offer', async () => {
    const env = setup();
    await vi.waitFor(() => expect(env.store.ready()).toBe(true));
    await env.store.submit(submission('S'));
    const configurationId = env.fake.callsOf('vestomar_configure_expert_session')[0]!.configurationId;
    const logicalTurnId = env.store.turns().get('S')!.logicalTurnId;
    const emit = (msg: Record<string, unknown>) =>
      currentExpertHook()!.onEvent({ conversationId: 'S', turnId: 't', expertContext: { configurationId, logicalTurnId }, msg });
    emit({ type: 'agent_message', message: '<expert_call name="data-analyst"><reason>更合适</reason></expert_call>' });
    emit({ type: 'task_complete' });
    emit({ type: 'task_complete' });
    await vi.waitFor(() => expect(env.store.pendingOffers().has('S')).toBe(true));
    expect(env.notes).toEqual([[t.kExpertOfferNotificationTitle, 'Dravnel 推荐由「专家 data-analyst」接手，请前往应用内确认', 'S']]);
    await env.store.cancel('S');
  });

  it.each<[string, { info: { role: string; expert?: unknown } }[], string | null | undefined]>([
    ['no assistant message', [{ info: { role: 'user' } }], undefined],
    ['the newest assistant ran an expert', [{ info: { role: 'assistant', expert: { id: 'a' } } }, { info: { role: 'assistant', expert: { id: 'b' } } }, { info: { role: 'user' } }], 'b'],
    ['the newest assistant ran without one', [{ info: { role: 'assistant', expert: { id: 'a' } } }, { info: { role: 'assistant', expert: null } }], null],
  ])('inherits from the messages: %s', (_name, messages, id) => {
    expect(newestAssistantExpertId(messages)).toBe(id);
  });
});
