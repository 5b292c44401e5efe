import { createRoot, createSignal } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import type { SessionInfo } from '../src/client/sessionInfo';
import { createTitleStore, normalizeTitleText } from '../src/stores/titles';
import * as t from '../src/texts';
import { deferred, flush } from './support/deferred';

const task = (id: string, title = 'listed'): SessionInfo => ({
  id,
  directory: null,
  workspacePath: null,
  title,
  lastUserMessageAt: null,
  thread_id: id,
  time: { created: 0, updated: 0 },
  _rolloutPath: '',
});

function setup() {
  const fake = createFakeBridge();
  return createRoot((dispose) => {
    const [sessions, setSessions] = createSignal<SessionInfo[]>([task('s')]);
    const store = createTitleStore({ bridge: fake.bridge, sessions, setSessions, now: () => 9 });
    return { fake, store, sessions, dispose };
  });
}

describe('title generation sequence', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const updated = (title: string, generationSeq: number) => ({ sessionId: 's', title, promptTextCount: 2, generationSeq });

  it('does not let an older generation replace a newer queued one', () => {
    const { fake, store, sessions } = setup();
    fake.emit('session-title-generation-queued', { sessionId: 's', generationSeq: 5 });
    fake.emit('session-title-updated', updated('Old title', 4));
    expect(store.titleBySessionId().s).toBeUndefined();
    expect(store.titleGenerationStatus('s')).toBe('queued');
    fake.emit('session-title-updated', updated('New title', 5));
    expect(store.titleBySessionId().s).toMatchObject({ title: 'New title', source: 'auto', lastTitlePromptCount: 2, generationSeq: 5 });
    expect(sessions()[0].title).toBe('New title');
    expect(store.isGeneratingTitle('s')).toBe(false);
  });

  const statusCases = [
    { name: 'a stale failure changes nothing', events: [['session-title-generation-started', 3], ['session-title-generation-failed', 2]], status: 'running', pending: true },
    { name: 'a current failure clears the status and the pending title', events: [['session-title-generation-started', 3], ['session-title-generation-failed', 3]], status: undefined, pending: false },
    { name: 'a newer start replaces a queued status', events: [['session-title-generation-queued', 3], ['session-title-generation-started', 4]], status: 'running', pending: true },
    { name: 'an update with a blank title is ignored', events: [['session-title-generation-queued', 3], ['session-title-updated', 3]], status: 'queued', pending: true },
  ] as const;
  for (const c of statusCases) {
    it(c.name, () => {
      const { fake, store } = setup();
      store.markPendingTitle('s');
      for (const [event, generationSeq] of c.events) fake.emit(event, { sessionId: 's', generationSeq, title: '  ' });
      expect([store.titleGenerationStatus('s'), store.isPendingTitle('s')]).toEqual([c.status, c.pending]);
    });
  }

  it('stops showing the pending title 180 s after the last status, not earlier', () => {
    const { fake, store } = setup();
    store.markPendingTitle('s');
    fake.emit('session-title-generation-queued', { sessionId: 's', generationSeq: 1 });
    vi.advanceTimersByTime(100_000);
    fake.emit('session-title-generation-started', { sessionId: 's', generationSeq: 1 });
    vi.advanceTimersByTime(179_999);
    expect(store.isPendingTitle('s')).toBe(true);
    vi.advanceTimersByTime(1);
    expect([store.isPendingTitle('s'), store.titleGenerationStatus('s')]).toEqual([false, undefined]);
  });

  it('asks for a title after a prompt and raises the known sequence to its answer', async () => {
    const { fake, store } = setup();
    fake.answer('session_title_record_prompt', { shouldGenerate: true, promptTextCount: 1, promptTextsForTitle: ['hi'], generationSeq: 7 });
    fake.answer('vestomar_generate_session_title', null);
    await store.recordPromptText('s', '  hi  ');
    expect(fake.callsOf('session_title_record_prompt')).toEqual([{ sessionId: 's', text: 'hi' }]);
    expect(fake.callsOf('vestomar_generate_session_title')).toEqual([{ sessionId: 's', promptTexts: ['hi'], promptTextCount: 1, generationSeq: 7 }]);
    fake.emit('session-title-updated', updated('Stale', 6));
    expect(store.titleBySessionId().s).toBeUndefined();
  });

  it('clears the pending title when no title is needed or the request fails', async () => {
    const { fake, store } = setup();
    store.markPendingTitle('s');
    fake.answer('session_title_record_prompt', { shouldGenerate: false, generationSeq: 1 });
    await store.recordPromptText('s', 'x');
    expect(store.isPendingTitle('s')).toBe(false);
    store.markPendingTitle('s');
    fake.answer('session_title_record_prompt', { shouldGenerate: true, generationSeq: 2 }).fail('vestomar_generate_session_title', 'Vestomar not started');
    await store.recordPromptText('s', 'y');
    expect([store.isPendingTitle('s'), store.titleGenerationStatus('s')]).toEqual([false, undefined]);
  });

  it('hydrates once per client, from the stored titles into the task list', async () => {
    const { fake, store, sessions } = setup();
    fake.answer('session_title_list', { version: 1, sessions: { s: { title: ' Stored ', source: 'manual', generationSeq: 4 } } });
    await Promise.all([store.hydrate(), store.hydrate()]);
    expect(fake.callsOf('session_title_list')).toHaveLength(1);
    expect(sessions()[0].title).toBe('Stored');
    fake.emit('session-title-generation-queued', { sessionId: 's', generationSeq: 3 });
    expect(store.titleGenerationStatus('s')).toBeUndefined();
  });

  it('drops a load that finishes after a reset, and loads again afterwards', async () => {
    const { fake, store, sessions } = setup();
    const answer = deferred<unknown>();
    fake.on('session_title_list', () => answer.promise);
    const loading = store.hydrate();
    await flush();
    store.reset();
    answer.resolve({ sessions: { s: { title: 'Old user', generationSeq: 4 } } });
    await loading;
    expect([store.titleBySessionId(), sessions()[0].title]).toEqual([{}, 'listed']);
    fake.emit('session-title-generation-queued', { sessionId: 's', generationSeq: 1 });
    expect(store.titleGenerationStatus('s')).toBe('queued');

    fake.answer('session_title_list', { sessions: { s: { title: 'New', generationSeq: 1 } } });
    await store.hydrate();
    expect(sessions()[0].title).toBe('New');
  });

  it('reads damaged stored entries as empty ones instead of failing', async () => {
    const { fake, store, sessions } = setup();
    fake.answer('session_title_list', { sessions: { s: { title: null, generationSeq: 'x', recentPromptTexts: [1, 'kept'] }, junk: 7 } });
    await store.hydrate();
    expect(console.warn).not.toHaveBeenCalled();
    expect(store.titleBySessionId()).toEqual({
      s: { title: '', source: 'auto', promptTextCount: 0, lastTitlePromptCount: 0, recentPromptTexts: ['kept'], generationSeq: 0, updatedAt: 0 },
    });
    expect(sessions()[0].title).toBe('listed');
  });
});

describe('renaming a task', () => {
  const cases = [
    { name: 'lines are trimmed and joined, empty ones dropped', text: ' first \n\n  second ', title: 'first second' },
    { name: 'at most 30 code points', text: '😀'.repeat(10) + 'x'.repeat(30), title: '😀'.repeat(10) + 'x'.repeat(20) },
    { name: 'nothing but blanks', text: ' \n \t', title: '' },
  ];
  for (const c of cases) it(c.name, () => expect(normalizeTitleText(c.text)).toBe(c.title));

  it('refuses an empty title and stores a manual one', async () => {
    const { fake, store, sessions } = setup();
    await expect(store.renameSession('s', '   ')).rejects.toThrow(t.kTitleEmpty);
    fake.answer('session_title_set_manual', null);
    store.markPendingTitle('s');
    await store.renameSession('s', 'Mine');
    expect(fake.callsOf('session_title_set_manual')).toEqual([{ sessionId: 's', title: 'Mine' }]);
    expect(store.titleBySessionId().s).toMatchObject({ title: 'Mine', source: 'manual', updatedAt: 9 });
    expect([sessions()[0].title, store.isPendingTitle('s')]).toEqual(['Mine', false]);
  });

  it('gives a task sent without text the default title unless one arrived meanwhile', async () => {
    const { fake, store } = setup();
    fake.answer('session_title_set_auto', null);
    await store.ensureDefaultTitle('s');
    expect(fake.callsOf('session_title_set_auto')).toEqual([{ sessionId: 's', title: t.kNewTaskTitle, promptTextCount: 0 }]);
    expect(store.titleBySessionId().s.title).toBe(t.kNewTaskTitle);
    await store.ensureDefaultTitle('s');
    expect(fake.callsOf('session_title_set_auto')).toHaveLength(1);
  });

  it('forgets a deleted task at once and tells the back end', async () => {
    const { fake, store } = setup();
    fake.answer('session_title_set_manual', null).answer('session_title_delete', null);
    await store.renameSession('s', 'Mine');
    const removing = store.removeSession('s');
    expect(store.titleBySessionId().s).toBeUndefined();
    await removing;
    await flush();
    expect(fake.callsOf('session_title_delete')).toEqual([{ sessionId: 's' }]);
  });
});
