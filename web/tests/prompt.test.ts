import { createRoot, createSignal } from 'solid-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import { failed, ok } from '../src/client/result';
import type { SessionInfo } from '../src/client/sessionInfo';
import type { Attachment } from '../src/composer/attachment';
import type { PromptNode } from '../src/composer/nodes';
import type { MessageEntry } from '../src/model/message';
import { blankMessageInfo } from '../src/model/message';
import { createFailureText, createPromptController, kDraftSaveDelayMs, withAbortSummary } from '../src/prompt/promptController';
import { kSessionDraftsKey } from '../src/shell/localKeys';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { fakeClient } from './support/fakeClient';
import { memoryStorage } from './support/storage';

const text = (value: string): PromptNode => ({ type: 'text', text: value });
const staged: Attachment = { id: 'attach_1_1', type: 'image', path: '/stage/paste.png', name: 'paste.png', source: 'upload', directoryPath: '/stage', uploadOwnerId: 'staging_attach_0_1', previewUrl: 'data:image/png;base64,AA==' };
const localFile: Attachment = { id: 'attach_2_1', type: 'file', path: '/home/u/a.pdf', name: 'a.pdf', source: 'local' };

const createdTask = (id: string): SessionInfo => ({
  id,
  directory: '/sessions/session-1',
  workspacePath: null,
  title: t.kNewTaskTitle,
  lastUserMessageAt: null,
  thread_id: id,
  time: { created: 5, updated: 5 },
  _rolloutPath: '/r.jsonl',
});

function fixture(options: { storage?: ReturnType<typeof memoryStorage>; selected?: string | null } = {}) {
  const log: string[] = [];
  const fake = createFakeBridge();
  fake.answer('check_attachment_paths', []).on('upload_copy_file_to_directory', (args) => {
    log.push('promote');
    return `${args.directoryPath}/.dravnel/attachments/${args.uploadOwnerId}/paste.png`;
  });
  fake.answer('upload_delete_file', true);
  const client = fakeClient({
    session: {
      create: vi.fn(async () => {
        log.push('create');
        return ok(createdTask('t1'));
      }),
      promptAsync: vi.fn(async () => {
        log.push('send');
        return ok({ accepted: true as const });
      }),
      abort: vi.fn(async () => ok({ ok: true as const, aborted: true as const })),
    },
  });
  const storage = options.storage ?? memoryStorage();
  const titles = {
    markPendingTitle: vi.fn(),
    clearPendingTitle: vi.fn(),
    recordPromptText: vi.fn(async () => {}),
    ensureDefaultTitle: vi.fn(async () => {}),
  };
  const gate = { ensureAllowedToSend: vi.fn(() => true) };
  const toast = vi.fn();
  // No expert owns a task here: every send goes to the agent.
  const experts = {
    canAppend: (_id: string) => false,
    submit: vi.fn(async () => false),
    assertCanSubmit: (_id?: string) => {},
    isActive: (_id: string) => false,
    cancel: vi.fn(async (_id: string) => false),
  };
  const execution = { start: vi.fn(), tool: vi.fn(), plan: vi.fn(), finish: vi.fn(), prepare: vi.fn(), drop: vi.fn() };
  let now = 1000;
  return createRoot((dispose) => {
    const [selected, setSelected] = createSignal<string | null>(options.selected ?? null);
    const [messages, setMessages] = createSignal<MessageEntry[]>([]);
    const [sessions, setSessions] = createSignal<SessionInfo[]>([]);
    const [error, setError] = createSignal<string | null>(null);
    const session = {
      messages,
      setMessages,
      setSessions: (change: (list: SessionInfo[]) => SessionInfo[]) => setSessions(change),
      loadSessions: vi.fn(async () => {}),
      upsertOptimisticSession: vi.fn((task: SessionInfo) => {
        log.push('upsert');
        setSessions((list) => [...list, task]);
      }),
      setSessionStatusById: vi.fn(),
      dismissPendingPermissionsForSession: vi.fn(),
    };
    const workspace = {
      selectedWorkspacePath: () => null,
      lockSelectedWorkspace: vi.fn(() => log.push('lock')),
      notifySessionCreated: vi.fn(),
    };
    const prompt = createPromptController({
      bridge: fake.bridge,
      client: () => client,
      session,
      titles,
      workspace,
      experts,
      gate,
      selectedSessionId: selected,
      setSelectedSessionId: (id) => {
        log.push('select');
        setSelected(id);
      },
      setError,
      toast,
      storage: storage.storage,
      now: () => now,
      execution,
    });
    return {
      prompt,
      execution,
      fake,
      client,
      session,
      titles,
      gate,
      toast,
      experts,
      log,
      storage,
      messages,
      setMessages,
      error,
      selected,
      setSelected,
      sessions,
      tick: (ms: number) => (now += ms),
      dispose,
    };
  });
}

describe('sending from a new task', () => {
  afterEach(() => vi.restoreAllMocks());

  it('creates, locks, lists, selects, promotes and sends, in that order, then clears the composer', async () => {
    const f = fixture();
    f.prompt.setPromptNodes([text('  hello  ')]);
    f.prompt.setAttachments([staged]);
    await f.prompt.sendPrompt();
    expect(f.log).toEqual(['create', 'lock', 'upsert', 'select', 'promote', 'send']);
    const [input] = (f.client.session.promptAsync as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(input.parts).toEqual([{ type: 'text', text: 'hello' }, { type: 'image', path: '/sessions/session-1/.dravnel/attachments/t1/paste.png' }]);
    expect(input.layout.userTurnOrdinal).toBe(1);
    expect(f.titles.markPendingTitle).toHaveBeenCalledWith('t1');
    expect(f.titles.recordPromptText).toHaveBeenCalledWith('t1', 'hello');
    expect(f.titles.ensureDefaultTitle).not.toHaveBeenCalled();
    await flush();
    // the staged copy is obsolete once the send went through
    expect(f.fake.callsOf('upload_delete_file')).toEqual([{ directoryPath: '/stage', filePath: '/stage/paste.png', uploadOwnerId: 'staging_attach_0_1' }]);
    expect([f.prompt.promptNodes(), f.prompt.attachments(), f.prompt.isGenerating(), f.prompt.busy()]).toEqual([[], [], true, false]);
    const optimistic = f.messages()[0];
    expect(optimistic.info.id).toBe('__optimistic_t1_1000');
    expect(optimistic.parts.map((p) => [p.id, p.type])).toEqual([
      ['part___optimistic_t1_1000_0', 'text'],
      ['part___optimistic_t1_1000_1', 'image'],
    ]);
    expect(optimistic.parts[1]).toMatchObject({ previewUrl: staged.previewUrl, presentation: 'trailing-attachment', occurrenceId: 'trailing:attach_1_1' });
    f.dispose();
  });

  it('gives a task sent with only an attachment its default title instead of recording text', async () => {
    const f = fixture();
    f.prompt.setAttachments([localFile]);
    await f.prompt.sendPrompt();
    expect(f.titles.ensureDefaultTitle).toHaveBeenCalledWith('t1');
    expect(f.titles.recordPromptText).not.toHaveBeenCalled();
    expect(f.titles.markPendingTitle).not.toHaveBeenCalled();
    f.dispose();
  });

  const createFailures: [string, string][] = [
    ['workspace_directory_missing', t.kWorkspaceMissing],
    ['workspace_directory_permission_denied', t.kWorkspacePermissionDenied],
    ['workspace_directory_unavailable', t.kWorkspaceUnavailable],
    ['Vestomar not started', t.kCreateTaskFailed],
    ['', t.kCreateTaskFailed],
  ];
  for (const [message, shown] of createFailures) {
    it(`shows "${shown}" when creating fails with "${message}" and keeps the composer`, async () => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const f = fixture();
      f.client.session.create = vi.fn(async () => failed<SessionInfo>(new Error(message)));
      expect(createFailureText(message)).toBe(shown);
      f.prompt.setPromptNodes([text('hi')]);
      await f.prompt.sendPrompt();
      expect(f.error()).toBe(shown);
      expect([f.prompt.prompt(), f.selected(), f.prompt.busy()]).toEqual(['hi', null, false]);
      expect(f.client.session.promptAsync).not.toHaveBeenCalled();
      f.dispose();
    });
  }

  const sendFailures: [string, string][] = [
    ['A task is already active in this conversation', 'A task is already active in this conversation'],
    ['', t.kSendFailed],
  ];
  for (const [message, shown] of sendFailures) {
    it(`rolls a refused send back completely ("${message || 'empty'}")`, async () => {
      const f = fixture();
      f.client.session.promptAsync = vi.fn(async () => failed<{ accepted: true }>(new Error(message)));
      f.prompt.setPromptNodes([text('hello')]);
      f.prompt.setAttachments([staged]);
      await f.prompt.sendPrompt();
      await flush();
      expect(f.messages()).toEqual([]);
      expect(f.error()).toBe(shown);
      expect(f.titles.clearPendingTitle).toHaveBeenCalledWith('t1');
      expect(f.session.loadSessions).toHaveBeenCalled();
      // the promoted copy goes; the staged file stays for the next attempt
      expect(f.fake.callsOf('upload_delete_file').map((c) => c.filePath)).toEqual(['/sessions/session-1/.dravnel/attachments/t1/paste.png']);
      expect([f.prompt.prompt(), f.prompt.attachments().length, f.prompt.isGenerating()]).toEqual(['hello', 1, false]);
      // the created task stays selected, its composer holding the staged file, not the deleted copy
      expect([f.selected(), f.prompt.attachments()]).toEqual(['t1', [staged]]);
      f.dispose();
    });
  }

  it('sends a failed first message again from the created task, with its text and pasted file', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = fixture();
    f.client.session.promptAsync = vi
      .fn()
      .mockRejectedValueOnce(new Error('connection closed'))
      .mockResolvedValueOnce(ok({ accepted: true as const }));
    f.prompt.setPromptNodes([text('hello')]);
    f.prompt.setAttachments([staged]);
    await f.prompt.sendPrompt();
    expect(f.error()).not.toBeNull();
    expect([f.selected(), f.prompt.prompt(), f.prompt.attachments()]).toEqual(['t1', 'hello', [staged]]);

    await f.prompt.sendPrompt();
    expect(f.client.session.create).toHaveBeenCalledTimes(1);
    const retry = vi.mocked(f.client.session.promptAsync).mock.calls[1][0];
    expect(retry.sessionID).toBe('t1');
    // moved into the task's directory again, and the staged file goes once the send is taken
    const copy = '/sessions/session-1/.dravnel/attachments/t1/paste.png';
    expect(retry.parts).toEqual(expect.arrayContaining([expect.objectContaining({ path: copy })]));
    await flush();
    expect(f.fake.callsOf('upload_delete_file').map((c) => c.filePath)).toEqual([copy, staged.path]);
    expect([f.error(), f.prompt.prompt(), f.prompt.attachments()]).toEqual([null, '', []]);
    f.dispose();
  });
});

describe('the execution reports of a send', () => {
  const cases: [string, boolean, string[]][] = [
    ['a send that goes through leaves its context for the round', true, ['prepare']],
    ['a refused send forgets its context', false, ['prepare', 'drop']],
  ];
  for (const [name, accepted, calls] of cases) {
    it(name, async () => {
      const f = fixture();
      if (!accepted) f.client.session.promptAsync = vi.fn(async () => failed<{ accepted: true }>(new Error('busy')));
      f.prompt.setPromptNodes([text('hello')]);
      f.prompt.setAttachments([staged, localFile]);
      await f.prompt.sendPrompt();
      const made = Object.entries(f.execution).flatMap(([key, spy]) => spy.mock.calls.map(() => key));
      expect(made).toEqual(calls);
      expect(f.execution.prepare).toHaveBeenCalledWith('t1', { taskType: 'initial', workspaceStatus: 'default', attachmentCount: 2 });
      if (!accepted) expect(f.execution.drop).toHaveBeenCalledWith('t1');
      f.dispose();
    });
  }
});

describe('refusals before sending', () => {
  it('the version gate deletes the pastes and the draft, empties the composer and says so', async () => {
    const f = fixture({ selected: 's1' });
    await flush();
    f.gate.ensureAllowedToSend.mockReturnValue(false);
    f.storage.data.set(kSessionDraftsKey, JSON.stringify({ s1: 'typed', other: 'kept' }));
    f.prompt.setPromptNodes([text('typed')]);
    f.prompt.setAttachments([staged, localFile]);
    const blocked = vi.fn();
    await f.prompt.sendPrompt({ onForceUpdateBlocked: blocked });
    await flush();
    expect(blocked).toHaveBeenCalledTimes(1);
    expect([f.prompt.promptNodes(), f.prompt.attachments()]).toEqual([[], []]);
    expect(JSON.parse(f.storage.data.get(kSessionDraftsKey) as string)).toEqual({ other: 'kept' });
    expect(f.fake.callsOf('upload_delete_file').map((c) => c.filePath)).toEqual(['/stage/paste.png']);
    expect(f.client.session.promptAsync).not.toHaveBeenCalled();
    f.dispose();
  });

  it('drops attachments whose files are gone, with their chips, and sends nothing when nothing is left', async () => {
    const f = fixture({ selected: 's1' });
    await flush();
    f.fake.answer('check_attachment_paths', [{ path: localFile.path, status: 'missing' }]);
    f.prompt.setPromptNodes([{ type: 'attachment-reference', attachmentId: localFile.id, occurrenceId: 'r' }]);
    f.prompt.setAttachments([localFile]);
    await f.prompt.sendPrompt();
    expect(f.toast).toHaveBeenCalledWith(t.kAttachmentsMissing);
    expect([f.prompt.promptNodes(), f.prompt.attachments()]).toEqual([[], []]);
    expect(f.client.session.promptAsync).not.toHaveBeenCalled();
    f.dispose();
  });

  it('sends the rest when a missing attachment came with text; an unreadable one is sent', async () => {
    const f = fixture({ selected: 's1' });
    await flush();
    const unreadable: Attachment = { ...localFile, id: 'u', path: '/locked.pdf', name: 'locked.pdf' };
    f.fake.answer('check_attachment_paths', [
      { path: localFile.path, status: 'missing' },
      { path: '/locked.pdf', status: 'unreadable' },
    ]);
    f.prompt.setPromptNodes([text('look')]);
    f.prompt.setAttachments([localFile, unreadable]);
    await f.prompt.sendPrompt();
    const [input] = (f.client.session.promptAsync as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(input.parts).toEqual([{ type: 'text', text: 'look' }, { type: 'file', path: '/locked.pdf' }]);
    f.dispose();
  });
});

describe('drafts', () => {
  afterEach(() => vi.useRealTimers());

  it('restores text and attachments when coming back to a task, and only text after a restart', async () => {
    vi.useFakeTimers();
    const storage = memoryStorage();
    const f = fixture({ storage, selected: 'a' });
    f.prompt.setPromptNodes([text('for a '), { type: 'attachment-reference', attachmentId: localFile.id, occurrenceId: 'r1' }]);
    f.prompt.setAttachments([localFile]);
    await vi.advanceTimersByTimeAsync(kDraftSaveDelayMs);
    f.setSelected('b');
    expect([f.prompt.promptNodes(), f.prompt.attachments()]).toEqual([[], []]);
    f.prompt.setPromptNodes([text('for b')]);
    f.setSelected('a');
    expect(f.prompt.promptNodes()).toEqual([text('for a '), { type: 'attachment-reference', attachmentId: localFile.id, occurrenceId: 'r1' }]);
    expect(f.prompt.attachments()).toEqual([localFile]);
    f.setSelected('b');
    expect(f.prompt.prompt()).toBe('for b');
    await vi.advanceTimersByTimeAsync(kDraftSaveDelayMs);
    f.dispose();

    const restarted = fixture({ storage, selected: 'a' });
    expect([restarted.prompt.promptNodes(), restarted.prompt.attachments()]).toEqual([[text('for a ')], []]);
    restarted.setSelected('b');
    expect(restarted.prompt.prompt()).toBe('for b');
    restarted.dispose();
  });

  it('stores the text half a second after the last change and removes a blank one', async () => {
    vi.useFakeTimers();
    const f = fixture({ selected: 'a' });
    f.prompt.setPrompt('x');
    await vi.advanceTimersByTimeAsync(300);
    f.prompt.setPrompt('xy');
    await vi.advanceTimersByTimeAsync(kDraftSaveDelayMs - 1);
    expect(f.storage.data.has(kSessionDraftsKey)).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(JSON.parse(f.storage.data.get(kSessionDraftsKey) as string)).toEqual({ a: 'xy' });
    f.prompt.setPrompt('   ');
    await vi.advanceTimersByTimeAsync(kDraftSaveDelayMs);
    expect(JSON.parse(f.storage.data.get(kSessionDraftsKey) as string)).toEqual({});
    f.dispose();
  });

  it('forgets the draft of a deleted task', () => {
    const storage = memoryStorage({ [kSessionDraftsKey]: JSON.stringify({ gone: 'text', kept: 'text' }) });
    const f = fixture({ storage });
    f.prompt.forgetDraft('gone');
    expect(JSON.parse(storage.data.get(kSessionDraftsKey) as string)).toEqual({ kept: 'text' });
    f.dispose();
  });

  it('drops attachments found missing when their task is opened again', async () => {
    const f = fixture({ selected: 'a' });
    f.prompt.setAttachments([localFile]);
    f.setSelected('b');
    f.fake.answer('check_attachment_paths', [{ path: localFile.path, status: 'missing' }]);
    f.setSelected('a');
    await flush();
    expect(f.prompt.attachments()).toEqual([]);
    expect(f.toast).toHaveBeenCalledWith(t.kAttachmentsMissing);
    f.dispose();
  });
});

describe('stopping a task', () => {
  const user = (id: string): MessageEntry => ({ info: blankMessageInfo(id, 's1', 'user', 1), parts: [] });
  const assistant = (id: string): MessageEntry => ({ info: blankMessageInfo(id, 's1', 'assistant', 2), parts: [] });

  it('adds the summary to the last answer with the agent\'s own id, once', () => {
    const list = withAbortSummary([user('u1'), assistant('msg_42')], 's1', 9);
    expect(list[1].parts).toEqual([{ id: 'part_abort_42', sessionID: 's1', messageID: 'msg_42', type: 'abort-summary', text: t.kAbortSummaryText }]);
    expect(withAbortSummary(list, 's1', 10)).toBe(list);
    const fresh = withAbortSummary([assistant('a0'), user('u1')], 's1', 9);
    expect(fresh[2].info.id).toBe('msg_abort_9');
    expect(fresh[2].parts[0].id).toBe('part_abort_abort_9');
  });

  it('asks the agent to interrupt unless the expert runtime owned the task', async () => {
    const f = fixture({ selected: 's1' });
    await f.prompt.abortSession();
    expect(f.client.session.abort).toHaveBeenCalledWith({ sessionID: 's1' });
    expect(f.session.dismissPendingPermissionsForSession).toHaveBeenLastCalledWith('s1', {});
    f.experts.cancel = vi.fn(async () => true);
    await f.prompt.abortSession();
    expect(f.client.session.abort).toHaveBeenCalledTimes(1);
    expect(f.session.dismissPendingPermissionsForSession).toHaveBeenLastCalledWith('s1', { notifyHost: false });
    f.dispose();
  });
});
