// An expert task's whole road in the real application, driven from the page through the bridge
// with the stand-in agent: the catalog is prepared, the conversation is handed over to expert
// instructions, the agent recommends another expert, the offer is recorded and accepted, the
// continuation runs as that expert, and after a restart of the application the task is found again
// (history, definition, replay and recovery). Its own home and keyring.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { AppSession, PrivateApp, waitFor } from './harness.mjs';

// The catalog as the interface hands it over after mapping the service's entries.
const expert = (id, name) => ({
  skill_package_urls: [], id, version: '1.0.0', name, icon_url: '', tags: ['演示'],
  description: `${name}的说明`, role_instructions: `You are ${name}.`, model: null,
  example_prompts: [{ id: 'prompt-0', text: '试试这样问' }],
});
const catalog = [expert('ppt-designer', 'PPT 设计师'), expert('data-analyst', '数据分析专员')];
const block = (tag, body) => `<${tag}>\n${body}\n</${tag}>`;
const expertsBlock = block('dravnel_experts_instructions', `Evaluate the experts.\n${JSON.stringify({
  selected_expert: null,
  experts: catalog.map((e) => ({ name: e.id, display_name: e.name, version: e.version, description: e.description, skills: [] })),
}).replaceAll('<', '\\u003c')}`);
const noExpertBlock = block('dravnel_active_expert', 'name: (none)');
const analystBlock = block('dravnel_active_expert', 'name: data-analyst\ndisplay_name: 数据分析专员\n\nYou are 数据分析专员.');
const request = '请数据分析专员分析这份销售数据';
const recommendation = '<expert_call name="data-analyst"><reason>这个任务更适合「数据分析专员」来完成。</reason></expert_call>';

describe('an expert task from the page', () => {
  const session = new PrivateApp('experts');
  let app;
  let conversation;
  let sessionId;

  const ok = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };
  const eventsOf = async (predicate) => (await app.received('vestomar-event')).filter(predicate);
  const taskEnds = async () => (await eventsOf((e) => e.conversationId === sessionId && e.msg.type === 'task_complete')).length;
  const waitTaskEnds = (count) => waitFor(async () => (await taskEnds()) >= count, 15000, `task end ${count}`);
  const display = (text) => ({ parts: [{ type: 'text', text }], layout: { nodes: [{ type: 'text', text }] } });
  const configure = (args) => ok('vestomar_configure_expert_session', { sessionId, account: '13800000000', ...args });

  const startAgent = async () => {
    assert.deepEqual(await ok('vestomar_prepare_expert_skills', { experts: catalog }), catalog);
    await app.listenInPage('vestomar-event');
    await ok('vestomar_start');
  };

  before(async () => {
    app = await session.start();
    await ok('auth_store_token', {
      accessToken: 'at-e2e', refreshToken: 'rt-e2e', expiresAt: 4102444800, sdkAccessKey: `sk-e2e-${process.pid}`,
    });
    await startAgent();
  });
  after(() => session.stop());

  test('the first attempt ends with a recommendation that is recorded as the offer', async () => {
    conversation = await ok('vestomar_new_session', { directory: null });
    sessionId = conversation.conversationId;
    assert.equal(await configure({
      configurationId: 'cfg-1', logicalTurnId: 'turn-1', continuation: false, expert: null,
      instructions: `${expertsBlock}\n\n${noExpertBlock}`,
    }), null);
    assert.equal(await ok('vestomar_send_message', {
      sessionId, parts: [{ type: 'text', text: request }], layout: null,
      expertConfigurationId: 'cfg-1', expertDisplay: display(request),
    }), null);
    await waitTaskEnds(1);
    const messages = await eventsOf((e) => e.conversationId === sessionId && e.msg.type === 'agent_message');
    assert.equal(messages.at(-1).msg.message, recommendation);
    assert.equal(messages.at(-1).expertContext.configurationId, 'cfg-1');

    const offer = {
      requestId: 'req-1', originalQuestion: recommendation, kind: 'recommend', expiresAt: Date.now() + 30000,
      target: catalog[1], selected: null, inputs: [display(request)],
    };
    assert.equal(await ok('vestomar_record_expert_offer', { sessionId, logicalTurnId: 'turn-1', offer }), null);
    assert.equal((await ok('vestomar_expert_recovery', { sessionId })).status, 'awaiting_choice');
    const refused = await app.invoke('vestomar_record_expert_offer', {
      sessionId, logicalTurnId: 'turn-1', offer: { ...offer, requestId: 'req-2' },
    });
    assert.deepEqual(refused, { ok: false, error: 'Expert choice cannot be replaced' });
  });

  test('accepting it continues the same task as the recommended expert', async () => {
    const decision = await ok('vestomar_decide_expert_question', {
      sessionId, logicalTurnId: 'turn-1', requestId: 'req-1', accepted: true, appendedInputs: null,
    });
    assert.equal(decision.accepted, true);
    assert.equal(decision.requestedAccepted, true);
    assert.equal((await ok('vestomar_expert_recovery', { sessionId })).status, 'decision_pending');

    assert.equal(await configure({
      configurationId: 'cfg-2', logicalTurnId: 'turn-1', continuation: true, expert: catalog[1],
      instructions: analystBlock,
    }), null);
    const header = `<dravnel_expert_continuation>${JSON.stringify({
      decision: 'accepted', active_expert: 'data-analyst', display_name: '数据分析专员', version: '1.0.0', locked: true,
    })}</dravnel_expert_continuation>\nDravnel has resolved the expert recommendation.`;
    assert.equal(await ok('vestomar_send_message', {
      sessionId, parts: [{ type: 'text', text: header }, { type: 'text', text: request }], layout: null,
      expertConfigurationId: 'cfg-2', expertDisplay: display(request),
    }), null);
    await waitTaskEnds(2);
    const events = await eventsOf((e) => e.conversationId === sessionId && e.expertContext?.configurationId === 'cfg-2');
    assert.ok(events.some((e) => e.msg.type === 'plan_update'), 'the expert works');
    assert.equal(events.filter((e) => e.msg.type === 'agent_message').at(-1).msg.message,
      `「数据分析专员」已接手这个任务：${request}`);
    assert.equal((await ok('vestomar_expert_recovery', { sessionId })).status, 'completed');
  });

  test('after a restart the expert task is found again', async () => {
    await app.quit();
    app = await AppSession.start({ env: session.env });
    session.app = app;
    await startAgent();
    const refused = await app.invoke('vestomar_expert_recovery', { sessionId });
    assert.deepEqual(refused, { ok: false, error: 'Conversation history path is missing; reload the session list' });
    await ok('vestomar_activate_session', { path: conversation.rolloutPath, directory: null });

    const history = await ok('vestomar_expert_history', { sessionId });
    assert.equal(history.attempts.length, 2);
    assert.deepEqual(history.policy, { rejectedExpertIds: [], consecutiveRejections: 0, stopped: false });
    assert.deepEqual(await ok('vestomar_expert_definition', { sessionId }), catalog[1]);
    const recovery = await ok('vestomar_expert_recovery', { sessionId });
    assert.equal(recovery.status, 'completed');
    assert.equal(recovery.attempt.context.expert.id, 'data-analyst');
    const replay = await ok('vestomar_expert_replay', { sessionId });
    assert.equal(replay.segments.length, 3);
    assert.equal(replay.segments[1].attempt.choice.callId, 'xml:req-1');
    assert.deepEqual(replay.segments[1].attempt.choice.offer.inputs, [display(request)]);
    assert.ok(replay.segments[2].events.some((e) => e.type === 'plan_update'));
  });
});
