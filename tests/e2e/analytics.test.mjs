// Usage events from the real window reach the analytics intake of the stand-in service (the
// endpoint of the deployment a test build is made with): the start page view, and for one
// conversation round sent from the composer its send and execution events, each with the
// installation's common properties, sent as text, and carrying no token, key or message text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { PrivateApp, signInOffline, sleep, startWithEmptyCatalog, waitFor } from './harness.mjs';
import { apiBase, standInSkip, startStandIn } from './stand_in_service.mjs';

const kMessage = 'analytics round e2e 73915';

async function standIn(pathName, init) {
  const response = await fetch(apiBase.origin + pathName, init);
  assert.ok(response.ok, `${pathName} answered ${response.status}`);
  return response.status === 204 ? null : response.json();
}

describe('usage events at the stand-in intake', { skip: standInSkip }, () => {
  const session = new PrivateApp('analytics');
  let service;
  let app;
  let tokens;
  before(async () => {
    service = await startStandIn();
    await standIn('/__stub/reset', { method: 'POST', body: '{}' });
    tokens = await standIn('/api/auth/tokens', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ mobile_phone: '13800000000', otp: '123456', channel: 1 }),
    });
    app = await session.start();
    // An account that has seen the experts' introduction already, so no dialog stands over the composer.
    await signInOffline(app, {
      accessToken: tokens.access_token, refreshToken: tokens.refresh_token, expiresAt: tokens.expires_at, sdkAccessKey: tokens.sdk_access_key,
      expertFeatureConfirmed: true,
    });
    assert.equal(await startWithEmptyCatalog(app), true, 'the agent runs');
  });
  after(async () => {
    try {
      await session.stop();
    } finally {
      service?.kill('SIGTERM');
    }
  });

  const events = () => standIn('/__stub/events');
  const named = async (name) => (await events()).filter((e) => e.n === name);

  test('the start page view arrives with the common properties, as text', async () => {
    const [view] = await waitFor(async () => {
      const views = (await named('pageview')).filter((e) => e.p?.source === 'app_start');
      return views.length > 0 && views;
    }, 20000, 'the start page view');
    assert.equal(view.v, 34);
    assert.equal(view.i, false);
    assert.equal(view.u, 'http://127.0.0.1:47830/app');
    assert.equal(view.d, '127.0.0.1');
    assert.equal(view.p.app_surface, 'desktop');
    assert.equal(view.p.analytics_environment, 'production');
    assert.equal(view.p.platform, 'desktop_app');
    assert.equal(view.p.os_type, 'unknown');
    assert.equal(view.p.app_version, '0.11.1');
    assert.match(view.p.device_id, /^[0-9a-f-]{36}$/);
    assert.ok(!Number.isNaN(Date.parse(view.p.timestamp)));
    for (const value of Object.values(view.p)) assert.equal(typeof value, 'string');
    const posts = (await standIn('/__stub/requests')).filter((r) => r.path === '/api/event');
    assert.ok(posts.length > 0 && posts.every((r) => r.content_type.startsWith('text/plain')), 'posted as text, without a preflight');
  });

  test('a conversation round sends its execution events', async () => {
    await waitFor(() => app.web.executeScript('return document.querySelector(".composer-welcome .prompt-editor") !== null'), 30000, 'the welcome composer');
    const editor = await app.web.findElement(By.css('.composer-welcome .prompt-editor'));
    await editor.click();
    await editor.sendKeys(kMessage);
    await (await app.web.findElement(By.css('.send-button'))).click();
    const selected = await waitFor(async () => {
      const id = await app.web.executeScript('return document.querySelector(".page-session")?.dataset.selected ?? ""');
      return id !== '' && id;
    }, 15000, 'the new conversation selected');

    const finished = await waitFor(async () => {
      const ends = (await named('执行终态')).filter((e) => e.p.session_id === selected);
      return ends.length > 0 && ends[0];
    }, 30000, 'the end of the round at the intake');
    await sleep(500);
    const [started] = (await named('任务执行开始')).filter((e) => e.p.session_id === selected);
    assert.ok(started, 'execution_started');
    assert.equal(started.i, false);
    assert.equal(started.p.task_type, 'initial');
    assert.equal(started.p.workspace_status, 'default');
    assert.equal(started.p.has_attachment, 'false');
    assert.equal(started.p.attachment_count, '0');
    assert.equal(finished.p.execution_status, 'success');
    assert.match(finished.p.duration, /^\d+$/);
    const succeeded = (await named('任务执行成功')).filter((e) => e.p.session_id === selected);
    assert.equal(succeeded.length, 1);
    assert.equal(succeeded[0].p.device_id, started.p.device_id);
    // The stand-in agent's demo round runs one command.
    const tools = (await named('工具执行状态更新')).filter((e) => e.p.session_id === selected);
    assert.ok(tools.some((e) => e.p.new_status === 'completed' && e.p.tool_id), 'a tool step reported as completed');
    // The send itself: the text's length, never the text.
    const [sent] = await named('消息发送');
    assert.equal(sent.i, undefined, 'an interaction');
    assert.equal(sent.p.input_length, String(kMessage.length));
    assert.equal(sent.p.input_variant, 'welcome');
    assert.equal(sent.p.workspace_status, 'default');
    const [query] = await named('Query 发送');
    assert.equal(query.p.input_source, 'home_composer');
    assert.equal(query.p.is_initial_input, 'true');
    await app.screenshot('analytics-round.png');

    const everything = JSON.stringify(await events());
    for (const secret of [tokens.access_token, tokens.refresh_token, tokens.sdk_access_key, 'stub-model-key', kMessage]) {
      assert.ok(!everything.includes(secret), `no event carries ${secret}`);
    }
  });
});
