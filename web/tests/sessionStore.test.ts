import { createEffect, createRoot, createSignal } from 'solid-js';
import { describe, expect, it, vi } from 'vitest';
import { createExecutionAnalytics } from '../src/analytics/execution';
import type { Client } from '../src/client/client';
import { failed, ok } from '../src/client/result';
import type { SessionInfo } from '../src/client/sessionInfo';
import { placeholderAssistantInfo, type MessageEntry, type MessageInfo, type MessagePart } from '../src/model/message';
import { normalizePermission, type PendingPermission } from '../src/model/permission';
import { createSessionStore, mergeSessions } from '../src/stores/session/sessionStore';
import * as t from '../src/texts';
import type { InterfaceEvent } from '../src/translate/events';
import { deferred, flush } from './support/deferred';
import { fakeClient } from './support/fakeClient';

const task = (id: string, fields: Partial<SessionInfo> = {}): SessionInfo => ({
  id,
  directory: null,
  workspacePath: null,
  title: id,
  lastUserMessageAt: null,
  thread_id: id,
  time: { created: 1, updated: 1 },
  _rolloutPath: `/r/${id}`,
  ...fields,
});
const userInfo = (id: string, sessionID: string, created = 10): MessageInfo => ({ ...placeholderAssistantInfo(id, sessionID, created), role: 'user' });
const textPart = (id: string, messageID: string, text: string, sessionID = 'A') => ({ id, sessionID, messageID, type: 'text', text }) as MessagePart;
const exec = (id: string, sessionID: string): PendingPermission =>
  normalizePermission({ id, method: 'execCommandApproval', params: { conversationId: sessionID, command: ['ls'] } }, 0);
const question = (id: string, sessionID: string): PendingPermission =>
  normalizePermission({ id, method: 'requestUserInput', params: { conversationId: sessionID, questions: [{ question: 'Q?' }] } }, 0);

function setup(now = () => 5_000, report?: (key: string, properties?: Record<string, unknown>) => void) {
  return createRoot((dispose) => {
    const [client, setClient] = createSignal<Client | null>(null);
    const [selected, setSelected] = createSignal<string | null>(null);
    const errors: (string | null)[] = [];
    const notes: string[][] = [];
    const tracked: string[] = [];
    const deleted: string[] = [];
    const store = createSessionStore({
      client,
      selectedSessionId: selected,
      setSelectedSessionId: setSelected,
      setError: (e) => errors.push(e),
      notify: (title, body, id) => notes.push([title, body, id]),
      onSessionDeleted: (id) => deleted.push(id),
      now,
      random: () => 0.5,
      track: (key) => tracked.push(key),
      execution: report && createExecutionAnalytics(report, now),
    });
    return { store, setClient, selected, setSelected, errors, notes, tracked, deleted, dispose };
  });
}

/** A store with task A selected and a client whose event stream the test drives. */
async function connected(history: MessageEntry[] = [], report?: (key: string, properties?: Record<string, unknown>) => void) {
  const s = setup(undefined, report);
  const client = fakeClient({ session: { messages: async () => ok(history) } });
  s.setClient(client);
  s.store.setSessions([task('A'), task('B')]);
  await s.store.selectSession('A');
  const push = async (...events: InterfaceEvent[]) => {
    for (const event of events) client.events.push(event);
    await flush(40);
  };
  return { ...s, client, push };
}

describe('event handlers', () => {
  it('joins two deltas for a part the list does not hold yet', async () => {
    const s = await connected();
    const part = textPart('p', 'm', '');
    await s.push(
      { type: 'message.part.updated', properties: { part: { ...part, text: 'Hel' }, delta: 'Hel' } },
      { type: 'message.part.updated', properties: { part: { ...part, text: 'Hello' }, delta: 'lo' } },
    );
    expect(s.store.messages()).toEqual([{ info: expect.objectContaining({ id: 'm', role: 'assistant' }), parts: [expect.objectContaining({ text: 'Hello' })] }]);
  });

  it('starts a part it does not hold from the whole text the event carries', async () => {
    const s = await connected();
    await s.push({ type: 'message.part.updated', properties: { part: textPart('p', 'm', 'Already streamed, and more'), delta: ', and more' } });
    expect((s.store.messages()[0].parts[0] as { text: string }).text).toBe('Already streamed, and more');
  });

  it('streams increments into the edited message alone: the list and its other messages wake no reader', async () => {
    const older = { info: placeholderAssistantInfo('old', 'A', 1), parts: [textPart('ot', 'old', 'done')] };
    const s = await connected([{ info: userInfo('u', 'A'), parts: [textPart('ut', 'u', 'hi')] }, older]);
    const part = textPart('p', 'm', '');
    const delta = (piece: string) => ({ type: 'message.part.updated' as const, properties: { part, delta: piece } });
    await s.push(delta('Hel'));
    const runs = { list: 0, older: 0, streamed: 0 };
    const seen: string[] = [];
    const list = s.store.messages();
    const stop = createRoot((dispose) => {
      createEffect(() => void (s.store.messages(), (runs.list += 1)));
      createEffect(() => void (s.store.messages()[1].parts, (runs.older += 1)));
      createEffect(() => {
        runs.streamed += 1;
        seen.push((s.store.messages()[2].parts[0] as { text: string }).text);
      });
      return dispose;
    });
    await s.push(delta('lo'), delta(' there'));
    expect(s.store.messages()).toBe(list);
    expect(runs).toEqual({ list: 1, older: 1, streamed: 3 });
    expect(seen).toEqual(['Hel', 'Hello', 'Hello there']);
    stop();
    // A message added afterwards is a new list; the streamed one keeps its text.
    await s.push({ type: 'message.updated', properties: { info: userInfo('u2', 'A', 20) } });
    expect(s.store.messages()).not.toBe(list);
    expect(s.store.messages().map((m) => m.parts.map((p) => (p as { text?: string }).text))).toEqual([['hi'], ['done'], ['Hello there'], []]);
  });

  it('ignores a second abort summary of the same round', async () => {
    const s = await connected([{ info: userInfo('u', 'A'), parts: [] }]);
    const abort = (id: string) => ({ type: 'message.part.updated' as const, properties: { part: { id, sessionID: 'A', messageID: 'msg_t', type: 'abort-summary', text: t.kAbortSummaryText } as MessagePart } });
    await s.push(abort('part_abort_t'), abort('part_abort_other'));
    expect(s.store.messages()[1].parts.map((p) => p.id)).toEqual(['part_abort_t']);
  });

  it('replaces the optimistic user message by the real one and notes the time on the task', async () => {
    const s = await connected([{ info: userInfo('__optimistic_A_1', 'A'), parts: [] }]);
    await s.push({ type: 'message.updated', properties: { info: userInfo('u1', 'A', 77) } });
    expect(s.store.messages().map((m) => m.info.id)).toEqual(['u1']);
    expect(s.store.sessions()[0]).toMatchObject({ lastUserMessageAt: 77, time: { updated: 5_000 } });
  });

  it('ends a failed round with one error part per error code', async () => {
    const s = await connected([{ info: placeholderAssistantInfo('a', 'A', 1), parts: [] }]);
    const idle = (error: string, errorCode?: string) => ({ type: 'session.idle' as const, properties: { sessionID: 'A', error, errorCode } });
    await s.push(idle(t.kErrSensitiveContent, 'ERR_20706'), idle('other words', 'ERR_20706'));
    expect(s.store.messages()[0].parts).toEqual([expect.objectContaining({ type: 'error', text: t.kErrSensitiveContent, errorCode: 'ERR_20706' })]);
    expect(s.tracked).toEqual(['sensitive_content_blocked', 'sensitive_content_blocked']);
    expect(s.notes.at(-1)).toEqual([t.kNotificationTitle, t.kNotificationRoundFailed, 'A']);
  });

  it('adds no error part for agent restarts but still ends the round and notifies', async () => {
    const s = await connected();
    s.store.setSessionStatusById({ A: 'running' });
    await s.push({ type: 'session.idle', properties: { sessionID: 'A', error: 'CLI process exited with code 1' } });
    expect(s.store.messages()).toEqual([]);
    expect(s.store.sessionStatusById().A).toBe('idle');
    expect(s.notes).toEqual([[t.kNotificationTitle, t.kNotificationRoundFailed, 'A']]);
  });

  it('puts an error without assistant message into a placeholder of its own', async () => {
    const s = await connected();
    await s.push({ type: 'session.idle', properties: { sessionID: 'A', error: 'boom' } });
    expect(s.store.messages()[0].info.id).toBe('placeholder-error-5000');
    expect(s.store.messages()[0].parts[0].id).toMatch(/^error-5000-[0-9a-z]{6}$/);
  });

  it('goes on with the next event after one whose handling throws', async () => {
    const s = await connected();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    // A status without its status object makes the handler throw.
    await s.push({ type: 'session.status', properties: { sessionID: 'B' } } as unknown as InterfaceEvent);
    await s.push({ type: 'session.status', properties: { sessionID: 'B', status: { type: 'busy' } } });
    expect(s.store.sessionStatusById().B).toBe('running');
    expect(logged).toHaveBeenCalled();
    expect(s.errors.filter((e) => e !== null)).toEqual([]);
    logged.mockRestore();
  });

  it('maps run statuses and reports aborts and deletions', async () => {
    const s = await connected();
    await s.push({ type: 'session.status', properties: { sessionID: 'B', status: { type: 'retry' } } });
    expect(s.store.sessionStatusById().B).toBe('retry');
    await s.push({ type: 'session.aborted', properties: { sessionID: 'B', reason: 'x' } });
    expect(s.notes).toEqual([[t.kNotificationTitle, t.kNotificationRoundAborted, 'B']]);
    await s.push({ type: 'session.deleted', properties: { sessionID: 'A' } });
    expect(s.selected()).toBe(null);
    expect(s.deleted).toEqual(['A']);
    expect(s.store.sessions().map((x) => x.id)).toEqual(['B']);
  });

  it('follows a round for the execution reports, naming a failure by its code, never its text', async () => {
    const reports: [string, Record<string, unknown>][] = [];
    const s = await connected([], (key, properties = {}) => reports.push([key, properties]));
    const tool = { id: 'c1', type: 'tool', tool: 'bash', sessionID: 'A', messageID: 'm1', state: { status: 'running' } } as MessagePart;
    await s.push(
      { type: 'session.status', properties: { sessionID: 'A', turnID: 'T1', status: { type: 'busy' } } },
      { type: 'message.part.updated', properties: { part: tool, turnID: 'T1' } },
      { type: 'todo.updated', properties: { sessionID: 'A', todos: [{ id: '1', content: 'read', status: 'in_progress', priority: 'high' }] } },
      { type: 'session.idle', properties: { sessionID: 'A', turnID: 'T1', error: 'cannot read /home/u/salary.xlsx', errorCode: 'ERR_20500' } },
    );
    expect(reports.map(([key]) => key)).toEqual(['execution_started', 'tool_status_changed', 'plan_created', 'execution_finished', 'execution_failed']);
    expect(reports.at(-1)![1]).toMatchObject({ session_id: 'A', turn_id: 'T1', execution_status: 'failed', error_code: 'ERR_20500', plan_step_count: 1 });
    expect(JSON.stringify(reports)).not.toContain('salary');
  });

  it('refreshes the requests and notifies when the agent asks', async () => {
    const s = await connected();
    (s.client.permission.list as unknown as { mockImplementation: (f: () => unknown) => void }).mockImplementation(async () => ok([exec('9', 'B')]));
    await s.push({ type: 'permission.asked', properties: { request: exec('9', 'B') } });
    expect(s.store.pendingPermissions().map((r) => r.id)).toEqual(['9']);
    expect(s.notes).toEqual([[t.kNotificationApprovalTitle, t.kNotificationApprovalBody, 'B']]);
  });
});

describe('races', () => {
  it('shows only the last selected task when an earlier history arrives late', async () => {
    const s = setup();
    const historyA = deferred<ReturnType<typeof ok<MessageEntry[]>>>();
    const client = fakeClient({
      session: { messages: ({ sessionID }: { sessionID: string }) => (sessionID === 'A' ? historyA.promise : Promise.resolve(ok([{ info: userInfo('b1', 'B'), parts: [] }]))) },
    });
    s.setClient(client);
    const selectingA = s.store.selectSession('A');
    await s.store.selectSession('B');
    historyA.resolve(ok([{ info: userInfo('a1', 'A'), parts: [] }]));
    await selectingA;
    expect(s.store.messages().map((m) => m.info.id)).toEqual(['b1']);
  });

  it('applies live events that arrive while the history loads on top of it', async () => {
    const s = setup();
    const history = deferred<ReturnType<typeof ok<MessageEntry[]>>>();
    const client = fakeClient({ session: { messages: () => history.promise } });
    s.setClient(client);
    const selecting = s.store.selectSession('A');
    await flush();
    client.events.push({ type: 'message.part.updated', properties: { part: textPart('live', 'msg_t', 'streaming') } });
    await flush();
    history.resolve(ok([{ info: userInfo('h1', 'A'), parts: [] }]));
    await selecting;
    expect(s.store.messages().map((m) => m.info.id)).toEqual(['h1', 'msg_t']);
  });

  it('drops a list load that answers after another client connected', async () => {
    const s = setup();
    const first = deferred<ReturnType<typeof ok<SessionInfo[]>>>();
    s.setClient(fakeClient({ session: { list: () => first.promise } }));
    const loading = s.store.loadSessions();
    const second = fakeClient({ session: { list: async () => ok([task('new')]) } });
    s.setClient(second);
    await s.store.loadSessions();
    first.resolve(ok([task('stale')]));
    await loading;
    expect(s.store.sessions().map((x) => x.id)).toEqual(['new']);
    expect(s.store.sessionsLoaded()).toBe(true);
  });

  it('shares one list load per client', async () => {
    const s = setup();
    const client = fakeClient();
    s.setClient(client);
    await Promise.all([s.store.loadSessions(), s.store.loadSessions()]);
    expect(client.session.list).toHaveBeenCalledTimes(1);
  });

  it('keeps a task created here until the back end lists it', async () => {
    const s = setup();
    const lists = [[task('old')], [task('old'), task('fresh', { title: 'listed' })]];
    s.setClient(fakeClient({ session: { list: async () => ok(lists.shift() ?? []) } }));
    s.store.upsertOptimisticSession(task('fresh', { title: 'mine' }));
    await s.store.loadSessions();
    expect(s.store.sessions().map((x) => x.title)).toEqual(['old', 'mine']);
    await s.store.loadSessions();
    expect(s.store.sessions().map((x) => x.title)).toEqual(['old', 'listed']);
  });

  it('lists a task opened from outside the list, and reloads nothing for a listed one', async () => {
    const s = setup();
    const client = fakeClient({ session: { list: vi.fn(async () => ok([task('A'), task('made-elsewhere')])) } });
    s.setClient(client);
    await s.store.loadSessions();
    s.store.setSessions([task('A')]);
    await s.store.selectSession('A');
    await flush();
    expect(client.session.list).toHaveBeenCalledTimes(1);
    await s.store.selectSession('made-elsewhere');
    await flush();
    expect(client.session.list).toHaveBeenCalledTimes(2);
    expect(s.store.sessions().map((x) => x.id)).toEqual(['A', 'made-elsewhere']);
  });

  it('shows a load failure once, with the fallback text for non-errors', async () => {
    const s = setup();
    s.setClient(fakeClient({ session: { list: async () => ({ error: 'raw' as unknown as Error }) as never } }));
    await s.store.loadSessions();
    expect(s.errors).toEqual([t.kLoadSessionsFailed]);
  });
});

describe('approvals', () => {
  async function withRequests(requests: PendingPermission[], overrides: Parameters<typeof fakeClient>[0] = {}) {
    const s = await connected([{ info: placeholderAssistantInfo('a', 'A', 1), parts: [{ id: 'x', sessionID: 'A', messageID: 'a', type: 'abort-summary', text: '' }] }]);
    const client = fakeClient({ ...overrides, permission: { list: async () => ok(requests), ...overrides.permission } });
    s.setClient(client);
    await s.store.refreshPendingPermissions();
    return { ...s, client };
  }
  const partIds = (messages: MessageEntry[]) => messages.flatMap((m) => m.parts.map((p) => p.id));

  it('refuses a second answer while one is in flight, so its card stays', async () => {
    const reply = deferred<ReturnType<typeof ok<{ ok: true }>>>();
    const s = await withRequests([exec('1', 'A'), exec('2', 'A')], { permission: { reply: () => reply.promise } });
    const first = s.store.respondPermission('1', 'approved');
    expect(await s.store.respondPermission('2', 'approved')).toBe(false);
    reply.resolve(ok({ ok: true }));
    expect(await first).toBe(true);
  });

  it('places the decision before the abort summary and takes it back when the answer fails', async () => {
    const reply = deferred<ReturnType<typeof failed<{ ok: true }>>>();
    const s = await withRequests([exec('1', 'A')], { permission: { reply: () => reply.promise } });
    const answering = s.store.respondPermission('1', 'approved_for_session');
    expect(s.store.messages()[0].parts.map((p) => p.type)).toEqual(['approval-summary', 'abort-summary']);
    reply.resolve(failed<{ ok: true }>('Vestomar not started'));
    expect(await answering).toBe(false);
    expect(partIds(s.store.messages())).toEqual(['x']);
    expect(s.errors.at(-1)).toBe('Vestomar not started');
    expect(s.store.pendingPermissions().map((r) => r.id)).toEqual(['1']);
  });

  it('takes a question summary back when the answers cannot be sent', async () => {
    const s = await withRequests([question('3', 'A')], { permission: { replyUserInput: async () => failed('gone') } });
    expect(await s.store.respondUserInput('3', { 'Q?': 'yes' })).toBe(false);
    expect(partIds(s.store.messages())).toEqual(['x']);
  });

  it('denies and answers with the drafts when the task is stopped', async () => {
    const s = await withRequests([exec('1', 'A'), question('2', 'A'), exec('3', 'B')]);
    s.store.updateDraftUserInputAnswers('2', { 'Q?': 'half' });
    s.store.dismissPendingPermissionsForSession('A');
    expect(s.store.pendingPermissions().map((r) => r.id)).toEqual(['3']);
    expect(s.client.permission.reply).toHaveBeenCalledWith({ requestID: '1', reply: 'denied' });
    expect(s.client.permission.replyUserInput).toHaveBeenCalledWith({ requestID: '2', answers: { 'Q?': 'half' } });
    expect(partIds(s.store.messages())).toEqual(['approval-summary-part-1', 'user-input-summary-part-2', 'x']);
    await s.store.refreshPendingPermissions();
    expect(s.store.pendingPermissions().map((r) => r.id)).toEqual(['3']);
  });

  it('tells the back end nothing when asked not to', async () => {
    const s = await withRequests([exec('1', 'A')]);
    s.store.dismissPendingPermissionsForSession('A', { notifyHost: false });
    expect(s.client.permission.reply).not.toHaveBeenCalled();
  });

  it('keeps the receipt time of a request across refreshes', async () => {
    let now = 100;
    const s = setup(() => now);
    s.setClient(fakeClient({ permission: { list: async () => ok([exec('1', 'A')]) } }));
    await s.store.refreshPendingPermissions();
    now = 800;
    await s.store.refreshPendingPermissions();
    expect(s.store.pendingPermissions()[0].receivedAt).toBe(100);
  });
});

describe('round completion', () => {
  it('fires only when a running or retrying task becomes idle', () => {
    const s = setup();
    const done: string[] = [];
    s.store.onRoundCompleted((id) => done.push(id));
    s.store.setSessionStatusById({ A: 'running', B: 'retry', C: 'idle' });
    s.store.setSessionStatusById({ A: 'idle', B: 'idle', C: 'idle' });
    s.store.setSessionStatusById({ A: 'idle' });
    expect(done).toEqual(['A', 'B']);
  });

  it('forgets earlier statuses on an empty map', () => {
    const s = setup();
    const done: string[] = [];
    s.store.onRoundCompleted((id) => done.push(id));
    s.store.setSessionStatusById({ A: 'running' });
    s.store.setSessionStatusById({});
    s.store.setSessionStatusById({ A: 'idle' });
    expect(done).toEqual([]);
  });
});

describe('mergeSessions', () => {
  it('keeps the later user time and update time it already knew', () => {
    const merged = mergeSessions([task('A', { lastUserMessageAt: 50, time: { created: 1, updated: 90 } })], [task('A', { lastUserMessageAt: 40, time: { created: 1, updated: 80 } })], new Set());
    expect(merged[0]).toMatchObject({ lastUserMessageAt: 50, time: { updated: 90 } });
  });
});
