// An expert task's whole road in the real application, driven from the page through the bridge
// with the stand-in agent: the catalog is prepared, the conversation is handed over to expert
// instructions, the agent recommends another expert, the offer is recorded and accepted, the
// continuation runs as that expert, and after a restart of the application the task is found again
// (history, definition, replay and recovery). Its own home and keyring.
//
// Then the same in the window, as a user does it with both stand-ins: the introduction, an expert
// picked through the composer's "+" menu, the switch offer card accepted, the task headed by the
// expert that ran; a second offer left waiting while the application restarts comes back with the
// seconds it has left; one left to its timer is declined; "启用" on the catalog opened from the
// sidebar starts a new task with that expert. Screenshots of each screen go to the test artifacts.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { AppSession, PrivateApp, isAlive, sleep, waitFor } from './harness.mjs';
import { apiBase, standInSkip, standInTokens, startStandIn } from './stand_in_service.mjs';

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

describe('an expert task in the window', { skip: standInSkip }, () => {
  const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/expert-service');
  const session = new PrivateApp('experts-window');
  let service;
  let app;
  let conversationId;
  const firstRequest = '请数据分析专员分析这份销售数据';
  const secondRequest = '再请PPT 设计师把结论做成汇报';
  const thirdRequest = '最后请数据分析专员核对一遍数字';

  const script = (body, ...args) => app.web.executeScript(body, ...args);
  const exists = (css) => script('return document.querySelector(arguments[0]) !== null', css);
  const texts = (css) => script('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css);
  const clickText = (css, label) =>
    script(
      `const [css, label] = arguments;
       const target = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === label);
       target?.click();
       return !!target;`, css, label);
  // What the user messages say (their text parts, without the bubble's controls).
  const userTexts = () => texts('.message.user .user-text');
  const click = (css) => script('const e = document.querySelector(arguments[0]); e?.click(); return !!e;', css);
  const mainViewReady = async () => {
    await waitFor(() => exists('.page-session .task-sidebar'), 30000, 'the session page');
    await waitFor(async () => !(await exists('.preparation-panel')) && (await app.invoke('vestomar_health')).value?.healthy === true,
      30000, 'the prepared catalog and the agent');
  };
  const restart = async () => {
    const previous = app.pid;
    await app.quit();
    await waitFor(() => !isAlive(previous), 15000, 'the application to exit');
    app = await AppSession.start({ env: session.env });
    session.app = app;
    await mainViewReady();
  };
  const openConversation = async () => {
    if (await exists('.task-sidebar.collapsed')) await click('.sidebar-toggle');
    await waitFor(() => click(`.task-row[data-task-id="${conversationId}"]`), 15000, 'the task row');
    await waitFor(() => exists('.message.user'), 15000, 'the messages of the task');
  };
  const send = async (editorCss, request) => {
    const editor = await app.web.findElement(By.css(editorCss));
    await editor.click();
    await editor.sendKeys(request);
    await waitFor(() => click('.send-button:not(:disabled)'), 5000, 'the send button');
  };

  before(async () => {
    service = await startStandIn(['--folder', fixture]);
    await fetch(`${apiBase.origin}/__stub/reset`, { method: 'POST', body: '{}' });
    app = await session.start();
    const tokens = await standInTokens('13900000018');
    const stored = await app.invoke('auth_store_token', {
      accessToken: tokens.access_token, refreshToken: tokens.refresh_token, expiresAt: tokens.expires_at,
      sdkAccessKey: tokens.sdk_access_key, expertFeatureConfirmed: false,
    });
    assert.equal(stored.ok, true, stored.error);
    await restart();
  });
  after(async () => {
    try {
      await session.stop();
    } finally {
      service?.kill('SIGTERM');
    }
  });

  test('the introduction is shown once and acknowledged through the service', async () => {
    await waitFor(() => exists('.expert-intro'), 15000, 'the introduction');
    assert.deepEqual(await texts('#expert-intro-title'), ['专家上线，专业的事交给专家']);
    await sleep(300);
    await app.screenshot('experts-intro.png');
    assert.equal(await click('.expert-intro [aria-label="关闭专家介绍"]'), true);
    await waitFor(async () => !(await exists('.expert-intro')), 10000, 'the introduction to close');
    const requests = await (await fetch(`${apiBase.origin}/__stub/requests`)).json();
    assert.ok(JSON.stringify(requests).includes('/api/users/expert-feature-confirmation'), 'the acknowledgement was posted');
  });

  test('an expert picked through the "+" menu shows as the capsule', async () => {
    await waitFor(() => click('.composer-welcome [aria-label="添加文件或选择专家"]'), 10000, 'the "+" button');
    assert.equal(await click('.composer-add-experts > button'), true);
    await waitFor(async () => (await texts('.composer-add-submenu .composer-add-expert')).length > 0, 10000, 'the expert submenu');
    assert.deepEqual((await texts('.composer-add-submenu [role="menuitem"]')).slice(-1), ['查看更多专家']);
    await sleep(300);
    await app.screenshot('experts-plus-menu.png');
    assert.equal(await clickText('.composer-add-submenu .composer-add-expert', 'PPT 设计师'), true);
    await waitFor(async () => (await texts('.composer-welcome .expert-capsule-name')).join() === 'PPT 设计师', 5000, 'the capsule');
    assert.equal(await exists('.composer-add-menu'), false, 'the menu closed');
    assert.equal(await script('return document.activeElement?.classList.contains("prompt-editor")'), true, 'the editor has the focus');
    await app.screenshot('experts-capsule.png');
  });

  test('the agent recommends another expert; the switch card is accepted and the task runs as that expert', async () => {
    await send('.composer-welcome .prompt-editor', firstRequest);
    conversationId = await waitFor(async () => (await script('return document.querySelector(".page-session").dataset.selected')) || false,
      15000, 'the new conversation');
    await waitFor(() => exists('.expert-offer'), 30000, 'the offer card');
    assert.equal(await script('return document.querySelector(".expert-offer").getAttribute("aria-label")'), '专家切换');
    assert.deepEqual(await texts('.expert-offer-name'), ['数据分析专员']);
    assert.match((await texts('.expert-offer-decline'))[0], /^暂不 \((30|29|2\d)s\)$/);
    await sleep(300);
    await app.screenshot('experts-offer.png');
    assert.equal(await click('.expert-offer-accept'), true);
    await waitFor(async () => (await texts('.message.assistant')).some((t) => t.includes('「数据分析专员」已接手这个任务')), 30000, 'the expert\'s answer');
    assert.equal(await exists('.expert-offer'), false);
    assert.deepEqual(await texts('.message.assistant .expert-heading-name'), ['数据分析专员']);
    assert.deepEqual(await userTexts(), [firstRequest], 'one user message with the typed words');
    assert.equal((await script('return document.body.textContent')).includes('expert_call'), false);
    await sleep(300);
    await app.screenshot('experts-accepted.png');
  });

  test('after a restart the task shows the same, and an offer left waiting comes back with its time left', async () => {
    await restart();
    await openConversation();
    assert.deepEqual(await userTexts(), [firstRequest]);
    assert.deepEqual(await texts('.message.assistant .expert-heading-name'), ['数据分析专员']);
    await waitFor(async () => (await texts('.composer-floating .expert-capsule-name')).join() === '数据分析专员', 10000,
      'the expert inherited from the task');
    await app.screenshot('experts-replayed.png');

    await send('.composer-floating .prompt-editor', secondRequest);
    await waitFor(() => exists('.expert-offer'), 30000, 'the second offer card');
    assert.deepEqual(await texts('.expert-offer-name'), ['PPT 设计师']);
    await restart();
    await openConversation();
    await waitFor(() => exists('.expert-offer'), 15000, 'the restored offer card');
    const left = Number((await texts('.expert-offer-decline'))[0].match(/\((\d+)s\)/)[1]);
    assert.ok(left > 0 && left < 30, `seconds left: ${left}`);
    await app.screenshot('experts-offer-restored.png');
    assert.equal(await click('.expert-offer-accept'), true);
    await waitFor(async () => (await texts('.message.assistant')).some((t) => t.includes('「PPT 设计师」已接手这个任务')), 30000,
      'the continuation after the restored offer');
    assert.deepEqual(await userTexts(), [firstRequest, secondRequest]);
    assert.deepEqual(await texts('.message.assistant .expert-heading-name'), ['数据分析专员', 'PPT 设计师']);
    await sleep(300);
    await app.screenshot('experts-restored-continued.png');
  });

  test('an offer whose 30 seconds run out is declined and the task goes on with the selected expert', async () => {
    await send('.composer-floating .prompt-editor', thirdRequest);
    await waitFor(() => exists('.expert-offer'), 30000, 'the third offer card');
    assert.deepEqual(await texts('.expert-offer-name'), ['数据分析专员']);
    await waitFor(async () => (await texts('.expert-offer-decline')).join() === '暂不 (0s)' || !(await exists('.expert-offer')),
      40000, 'the countdown to end');
    await waitFor(async () => (await texts('.message.assistant')).some((t) => t.includes(`「PPT 设计师」已接手这个任务：${thirdRequest}`)),
      30000, 'the continuation with the selected expert');
    assert.equal(await exists('.expert-offer'), false);
    assert.deepEqual(await texts('.message.assistant .expert-heading-name'), ['数据分析专员', 'PPT 设计师', 'PPT 设计师']);
    await sleep(300);
    await app.screenshot('experts-timed-out.png');
  });

  test('"启用" on the catalog opened from the sidebar starts a new task with that expert', async () => {
    assert.equal(await clickText('.task-sidebar .sidebar-nav', '专家'), true);
    await waitFor(() => exists('.expert-page .expert-card'), 10000, 'the catalog page');
    assert.equal(await exists('.task-sidebar:not(.collapsed)'), true, 'the catalog stands beside the sidebar');
    await sleep(300);
    await app.screenshot('experts-catalog.png');
    assert.equal(await click('.expert-page [aria-label="启用数据分析专员"]'), true);
    await waitFor(() => exists('.composer-welcome'), 10000, 'the welcome page of a new task');
    assert.equal(await exists('.expert-page'), false);
    assert.deepEqual(await texts('.composer-welcome .expert-capsule-name'), ['数据分析专员']);
    await waitFor(() => script('return document.activeElement?.classList.contains("prompt-editor")'), 5000, 'the focused editor');
    assert.equal((await texts(`.task-row[data-task-id="${conversationId}"]`)).length, 1, 'the conversation stays listed');
  });
});
