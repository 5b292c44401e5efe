// A conversation's whole road in the real application, driven from the page through the bridge
// with the stand-in agent: create, send, watch the streamed events, answer the approval, list,
// reopen, read the history, delete; Quit leaves no agent behind. Its own home and keyring.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { PrivateApp, agentChildrenOf, isAlive, waitFor } from './harness.mjs';

describe('a conversation from the page', () => {
  const session = new PrivateApp('conversation');
  const { home } = session;
  let app;
  let conversation;

  // The page's events of one kind, as its bridge listener received them.
  const eventsOf = async (name, predicate = () => true) =>
    (await app.received(name)).filter(predicate);
  const ok = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };

  before(async () => {
    app = await session.start();
    await ok('auth_store_token', {
      accessToken: 'at-e2e', refreshToken: 'rt-e2e', expiresAt: 4102444800, sdkAccessKey: `sk-e2e-${process.pid}`,
    });
    await ok('vestomar_prepare_expert_skills', { experts: [] });
    await app.listenInPage('vestomar-event');
    await app.listenInPage('vestomar-approval');
    await ok('vestomar_start');
  });
  after(() => session.stop());

  test('a new conversation runs in a managed session directory', async () => {
    assert.deepEqual(await ok('vestomar_health'), { healthy: true, version: 'vestomar-cli/0.8.12 (Dravnel stand-in)' });
    conversation = await ok('vestomar_new_session', { directory: null });
    assert.ok(conversation.conversationId);
    assert.equal(conversation.cwd, conversation.directory);
    assert.ok(conversation.cwd.startsWith(`${home}/Dravnel/workspace/session-directories/session-`));
    assert.equal(conversation.workspacePath, null);
    assert.ok(existsSync(`${conversation.cwd}/.dravnel-session.json`));
  });

  test('a message streams its events and its approval is answered from the page', async () => {
    const id = conversation.conversationId;
    assert.equal(await ok('vestomar_send_message', {
      sessionId: id, parts: [{ type: 'text', text: '/exec' }], layout: { nodes: [{ kind: 'text' }] },
    }), null);
    const [approval] = await waitFor(async () => {
      const asked = await eventsOf('vestomar-approval');
      return asked.length > 0 && asked;
    }, 10000, 'the approval request');
    assert.equal(approval.method, 'execCommandApproval');
    assert.equal(approval.params.conversationId, id);
    assert.deepEqual(await ok('vestomar_list_approvals'), [approval]);
    assert.equal(await ok('vestomar_respond_approval', { requestId: approval.id, decision: 'approved' }), null);

    await waitFor(() => eventsOf('vestomar-event', (e) => e.conversationId === id && e.msg.type === 'task_complete')
      .then((done) => done.length > 0), 10000, 'the end of the turn');
    const types = (await eventsOf('vestomar-event', (e) => e.conversationId === id)).map((e) => e.msg.type);
    assert.equal(types[0], 'task_started');
    assert.ok(types.includes('exec_command_end'), 'the approved step ran on');
    assert.ok(types.includes('agent_message'));
    assert.deepEqual(await ok('vestomar_list_approvals'), []);
  });

  test('a fast stream reaches the page whole and in order across many batches', async () => {
    // 1,000 deltas at 2,000 per second: far more than one batch, each numbered by the agent.
    const id = conversation.conversationId;
    const numbered = () => eventsOf('vestomar-event', (e) => e.conversationId === id && typeof e.msg.seq === 'number');
    await ok('vestomar_send_message', { sessionId: id, parts: [{ type: 'text', text: '/stamped 2000 1000' }], layout: { nodes: [] } });
    await waitFor(async () => (await numbered()).length >= 1000, 20000, 'the numbered deltas');
    const seqs = (await numbered()).map((e) => e.msg.seq);
    assert.deepEqual(seqs, Array.from({ length: 1000 }, (_, i) => i));
  });

  test('the list shows it, it reopens, and its history holds the decision and the layout', async () => {
    const listed = await ok('vestomar_list_sessions');
    const item = listed.items.find((i) => i.conversationId === conversation.conversationId);
    assert.ok(item, 'listed');
    assert.equal(item.directory, conversation.cwd);
    assert.equal(typeof item.lastUserMessageAt, 'string');

    const reopened = await ok('vestomar_activate_session', { path: conversation.rolloutPath, directory: null });
    assert.equal(reopened.conversationId, conversation.conversationId);
    assert.equal(reopened.directory, conversation.cwd);

    const history = await ok('vestomar_load_rollout_history', { path: conversation.rolloutPath });
    assert.ok(history.some((h) => h.type === 'approval_decision' && h.payload.decision === 'approved'));
    assert.ok(history.some((h) => h.type === 'dravnel_user_message_layout' && h.nodes.length === 1));
  });

  test('deleting removes it everywhere, its title included, and tells the page', async () => {
    const id = conversation.conversationId;
    await ok('session_title_record_prompt', { sessionId: id, text: 'a prompt' });
    assert.ok(id in (await ok('session_title_list')).sessions);
    assert.equal(await ok('vestomar_delete_session', {
      sessionId: id, rolloutPath: conversation.rolloutPath, directory: null,
    }), true);
    await waitFor(() => eventsOf('vestomar-event', (e) => e.conversationId === id && e.msg.type === 'session_deleted')
      .then((deleted) => deleted.length === 1), 10000, 'the session_deleted event');
    assert.equal(existsSync(conversation.cwd), false);
    const listed = await ok('vestomar_list_sessions');
    assert.equal(listed.items.some((i) => i.conversationId === id), false);
    assert.equal(id in (await ok('session_title_list')).sessions, false, 'the title entry went too');
  });

  test('Quit ends the application and its agent', async () => {
    const agents = agentChildrenOf(app.pid);
    assert.equal(agents.length, 1);
    app.pressQuit();
    await waitFor(() => !isAlive(app.pid), 15000, 'the application to exit');
    assert.equal(isAlive(agents[0]), false, 'no agent process is left');
    app.pid = undefined;
  });
});
