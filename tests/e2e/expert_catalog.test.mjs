// Start-up preparation in the real window against both stand-ins: on a fresh home (no installed
// catalog) the page fetches the expert catalog from the stand-in service, hands it to the back
// end, which installs it, and only then starts the agent; the preparation panel goes away.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { AppSession, PrivateApp, agentChildrenOf, isAlive, sleep, waitFor } from './harness.mjs';
import { apiBase, standInSkip, standInTokens, startStandIn } from './stand_in_service.mjs';

const fixture = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/expert-service');
const served = JSON.parse(readFileSync(path.join(fixture, 'experts.json'), 'utf8')).experts;

describe('expert catalog preparation from the service', { skip: standInSkip }, () => {
  const session = new PrivateApp('experts');
  let service;
  before(async () => {
    service = await startStandIn(['--folder', fixture]);
    await fetch(`${apiBase.origin}/__stub/reset`, { method: 'POST', body: '{}' });
    await session.start();
  });
  after(async () => {
    try {
      await session.stop();
    } finally {
      service?.kill('SIGTERM');
    }
  });

  test('a signed-in start prepares the served catalog and starts the agent', async () => {
    const tokens = await standInTokens('13900000017');
    const stored = await session.app.invoke('auth_store_token', {
      accessToken: tokens.access_token, refreshToken: tokens.refresh_token, expiresAt: tokens.expires_at, sdkAccessKey: tokens.sdk_access_key,
    });
    assert.equal(stored.ok, true);
    // The next start finds the sign-in record and runs the whole start-up.
    const first = session.app.pid;
    await session.app.quit();
    await waitFor(() => !isAlive(first), 15000, 'the first application to exit');
    session.app = await AppSession.start({ env: session.env });
    const { app } = session;

    await waitFor(() => app.web.executeScript('return document.querySelector(".main-view") !== null'), 30000, 'the main view');
    await waitFor(() => agentChildrenOf(app.pid).length === 1, 30000, 'the agent to start');
    assert.equal(await app.web.executeScript('return document.querySelector(".preparation-panel") === null'), true,
      'no preparation panel once the agent runs');

    // What the back end installed for the agent is the served catalog, mapped to expert records.
    const file = path.join(session.home, '.dravnel', '.vestomar', 'skills', '.dravnel-experts.catalog.json');
    const onDisk = JSON.parse(readFileSync(file, 'utf8'));
    const installed = Array.isArray(onDisk) ? onDisk : onDisk.experts;
    assert.deepEqual(installed.map((e) => [e.id, e.name, e.example_prompts.map((p) => p.id)]),
      served.map((e) => [e.name, e.display_name, e.prompt_examples.map((_p, i) => `prompt-${i}`)]));
    await sleep(400);
    await app.screenshot('experts-prepared.png');
  });
});
