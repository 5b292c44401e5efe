// The agent's road in the real application: the page stores a sign-in record in the desktop's
// keychain (a real Secret Service), prepares the Skills and starts the agent; the stand-in beside
// the executable announces a demo conversation, whose event reaches a listener in the page; Quit
// ends the agent with the application. Its own home and keyring, so no other test sees the record.
import assert from 'node:assert/strict';
import { readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, PrivateApp, agentChildrenOf, isAlive, waitFor } from './harness.mjs';

const kAccessKey = `sk-e2e-${process.pid}`;
// Long enough for the back end to subscribe to the agent's events once initialize is answered.
const kDemoEventDelayMs = '500';

describe('agent start from the page', () => {
  const session = new PrivateApp('agent', { VESTOMAR_SIM_DEMO_EVENT: kDemoEventDelayMs });
  const { home } = session;
  let app;
  let agent;
  before(async () => {
    app = await session.start();
  });
  after(() => session.stop());

  test('the sign-in record goes to the keychain and comes back', async () => {
    const stored = await app.invoke('auth_store_token', {
      accessToken: 'at-e2e', refreshToken: 'rt-e2e', expiresAt: 4102444800, sdkAccessKey: ` ${kAccessKey} `,
    });
    assert.deepEqual(stored, { ok: true, value: null });
    assert.deepEqual(await app.invoke('auth_restore_token'), {
      ok: true,
      value: { access_token: 'at-e2e', refresh_token: 'rt-e2e', expires_at: 4102444800, sdk_access_key: kAccessKey },
    });
  });

  test('vestomar_start runs the agent and its event reaches a page listener', async () => {
    await app.listenInPage('vestomar-event');
    assert.deepEqual(await app.invoke('vestomar_prepare_expert_skills', { experts: [] }), { ok: true, value: [] });
    assert.deepEqual(await app.invoke('vestomar_start'), { ok: true, value: null });

    const agents = agentChildrenOf(app.pid);
    assert.equal(agents.length, 1, 'one agent child of this instance');
    [agent] = agents;
    assert.equal(readlinkSync(`/proc/${agent}/exe`), path.join(path.dirname(BIN), 'vestomar'),
      'the stand-in beside the executable');
    const environ = readFileSync(`/proc/${agent}/environ`, 'utf8').split('\0');
    assert.ok(environ.includes(`VESTOMAR_SDK_ACCESS_KEY=${kAccessKey}`), 'the agent runs with the stored key');
    assert.ok(environ.includes(`VESTOMAR_HOME=${path.join(home, '.dravnel')}`));

    const [event] = await waitFor(async () => {
      const received = await app.received('vestomar-event');
      return received.length > 0 && received;
    }, 10000, 'the demo event in the page');
    assert.equal(event.msg.type, 'session_configured');
    assert.equal(event.turnId, '');
    assert.equal(event.msg.session_id, event.conversationId);
    assert.ok(event.conversationId.length > 0);
    assert.ok(event.msg.rollout_path.startsWith(path.join(home, '.dravnel') + path.sep),
      'the announced conversation lives in the agent home');
  });

  test('an agent that dies on its own is told to the page at once, and a new start runs another', async (t) => {
    if (!agent) return t.skip('no agent was started');
    await app.listenInPage('vestomar-disconnected');
    const killed = agent;
    process.kill(killed, 'SIGKILL');
    const [told] = await waitFor(async () => {
      const received = await app.received('vestomar-disconnected');
      return received.length > 0 && received;
    }, 10000, 'the disconnect in the page');
    assert.deepEqual(told, { code: null, signal: 9 });
    assert.deepEqual(await app.invoke('vestomar_health'),
      { ok: true, value: { healthy: false, version: 'vestomar-native', reason: 'disconnected' } });

    agent = undefined;
    assert.deepEqual(await app.invoke('vestomar_start'), { ok: true, value: null });
    [agent] = await waitFor(() => {
      const agents = agentChildrenOf(app.pid).filter((pid) => pid !== killed);
      return agents.length === 1 && agents;
    }, 10000, 'the new agent');
  });

  test('Quit ends the application and its agent', async (t) => {
    if (!agent) return t.skip('no agent was started');
    app.pressQuit();
    await waitFor(() => !isAlive(app.pid), 15000, 'the application to exit');
    assert.equal(isAlive(agent), false, 'no agent process is left');
    app.pid = undefined;
  });
});
