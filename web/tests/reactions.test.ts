import { createRoot } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import * as logs from '../src/logTexts';
import { createReactionStore } from '../src/stores/reactions';
import * as t from '../src/texts';
import { deferred, flush } from './support/deferred';

function setup() {
  const fake = createFakeBridge();
  const toasts: string[] = [];
  const store = createRoot(() => createReactionStore({ bridge: fake.bridge, toast: (text) => toasts.push(text), now: () => 3 }));
  const saves: ReturnType<typeof deferred<null>>[] = [];
  const script = () => {
    const d = deferred<null>();
    saves.push(d);
    return d.promise;
  };
  fake.on('assistant_reaction_set', script).on('assistant_reaction_clear', script);
  return { fake, store, toasts, saves };
}

describe('reactions', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('rolls a single failed save back and tells the user', async () => {
    const { store, toasts, saves } = setup();
    const saving = store.toggleReaction('s', 'm', 'like');
    expect(store.reactionFor('s', 'm')).toBe('like');
    await flush();
    saves[0].reject('disk full');
    await saving;
    expect(store.reactionFor('s', 'm')).toBe(null);
    expect(toasts).toEqual([t.kReactionSaveFailed]);
    expect(warn).toHaveBeenCalledWith(logs.kLogReactionSaveFailed, expect.anything());
  });

  it('lets the newest toggle decide when an earlier save fails', async () => {
    const { fake, store, toasts, saves } = setup();
    const first = store.toggleReaction('s', 'm', 'like');
    const second = store.toggleReaction('s', 'm', 'dislike');
    await flush();
    expect(saves).toHaveLength(1);
    saves[0].reject('timeout');
    await first;
    await flush();
    expect(saves).toHaveLength(2);
    saves[1].resolve(null);
    await second;
    expect(store.reactionFor('s', 'm')).toBe('dislike');
    expect(toasts).toEqual([]);
    expect(warn).toHaveBeenCalledWith(logs.kLogReactionStaleSaveFailed, expect.anything());
    expect(fake.calls.map((c) => c.cmd)).toEqual(['assistant_reaction_set', 'assistant_reaction_set']);
  });

  it('takes a reaction back on a second click of the same kind', async () => {
    const { fake, store, saves } = setup();
    void store.toggleReaction('s', 'm', 'like');
    void store.toggleReaction('s', 'm', 'like');
    expect(store.reactions()).toEqual({});
    await flush();
    saves[0].resolve(null);
    await flush();
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['assistant_reaction_set', { sessionId: 's', messageId: 'm', reaction: 'like' }],
      ['assistant_reaction_clear', { sessionId: 's', messageId: 'm' }],
    ]);
  });

  it('waits for running saves before deleting a task, and ignores answers after a reset', async () => {
    const { fake, store, toasts, saves } = setup();
    fake.answer('assistant_reaction_delete_session', null);
    const saving = store.toggleReaction('s', 'm', 'like');
    await flush();
    const removing = store.removeSession('s');
    await flush();
    expect(fake.callsOf('assistant_reaction_delete_session')).toEqual([]);
    saves[0].resolve(null);
    await removing;
    await saving;
    expect(fake.callsOf('assistant_reaction_delete_session')).toEqual([{ sessionId: 's' }]);

    const late = store.toggleReaction('s', 'x', 'dislike');
    await flush();
    store.reset();
    saves[1].reject('late');
    await late;
    expect(toasts).toEqual([]);
  });

  it('drops a load that finishes after a reset', async () => {
    const { fake, store } = setup();
    const answer = deferred<unknown>();
    fake.on('assistant_reaction_list', () => answer.promise);
    const loading = store.hydrate();
    await flush();
    store.reset();
    answer.resolve({ sessions: { s: { messages: { m: { reaction: 'like', updatedAt: 1 } } } } });
    await loading;
    expect(store.reactions()).toEqual({});
  });

  it('hydrates once, keeping only valid reactions', async () => {
    const { fake, store } = setup();
    fake.answer('assistant_reaction_list', { sessions: { s: { messages: { m: { reaction: 'like', updatedAt: 1 }, n: { reaction: 'meh' } } } } });
    await Promise.all([store.hydrate(), store.hydrate()]);
    expect(fake.callsOf('assistant_reaction_list')).toHaveLength(1);
    expect(store.reactions()).toEqual({ s: { m: { reaction: 'like', updatedAt: 1 } } });
  });
});
