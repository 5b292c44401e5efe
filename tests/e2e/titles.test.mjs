// Conversation titles and reactions in the real application: the page records a prompt and asks
// for a title; the stand-in agent answers in a throw-away conversation whose title reaches a page
// listener and the title store, leaving no job folder behind. A like survives a restart of the
// application.
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, PrivateApp, waitFor } from './harness.mjs';

const kTitleEvents = [
  'session-title-generation-queued',
  'session-title-generation-started',
  'session-title-updated',
  'session-title-generation-failed',
];

// Every title event in one list, in the order the page heard them.
async function listenToTitleEvents(app) {
  const registered = await app.web.executeScript(`
    const [events] = arguments;
    const page = window.__DRAVNEL_BRIDGE__;
    if (!page || typeof page.listen !== 'function') return false;
    window.__e2eTitleEvents = [];
    for (const event of events) page.listen(event, (payload) => window.__e2eTitleEvents.push({ event, payload }));
    return true;`, kTitleEvents);
  assert.ok(registered, 'the page bridge takes the title listeners');
}

const titleEvents = (app) => app.web.executeScript('return window.__e2eTitleEvents ?? []');

async function value(app, cmd, args) {
  const answer = await app.invoke(cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
  return answer.value;
}

describe('titles and reactions from the page', () => {
  const session = new PrivateApp('titles');
  const dataDir = path.join(session.home, '.local/share/Dravnel');
  let app;
  before(async () => {
    app = await session.start();
  });
  after(() => session.stop());

  test('a recorded prompt gets a generated title that reaches the page and the store', async () => {
    await value(app, 'auth_store_token', {
      accessToken: 'at-e2e', refreshToken: 'rt-e2e', expiresAt: 4102444800, sdkAccessKey: `sk-e2e-${process.pid}`,
    });
    await value(app, 'vestomar_prepare_expert_skills', { experts: [] });
    assert.equal(await value(app, 'vestomar_start'), null);
    await listenToTitleEvents(app);

    const id = 'e2e-title-conversation';
    const recorded = await value(app, 'session_title_record_prompt', { sessionId: id, text: '  /title quoted\n季度销售报表 ' });
    assert.deepEqual(recorded, {
      shouldGenerate: true, promptTextCount: 1, promptTextsForTitle: ['/title quoted 季度销售报表'], generationSeq: 1,
    });
    assert.equal(await value(app, 'vestomar_generate_session_title', {
      sessionId: id, promptTexts: recorded.promptTextsForTitle, promptTextCount: 1, generationSeq: 1,
    }), null);

    const events = await waitFor(async () => {
      const heard = await titleEvents(app);
      return heard.some((e) => e.event === 'session-title-updated') && heard;
    }, 20000, 'session-title-updated in the page');
    const job = { generationSeq: 1, promptTextCount: 1, sessionId: id };
    assert.deepEqual(events, [
      { event: 'session-title-generation-queued', payload: job },
      { event: 'session-title-generation-started', payload: job },
      { event: 'session-title-updated', payload: { ...job, title: '季度销售报表' } },
    ]);

    const stored = (await value(app, 'session_title_list')).sessions[id];
    assert.equal(stored.title, '季度销售报表');
    assert.equal(stored.source, 'auto');
    assert.equal(stored.lastTitlePromptCount, 1);
    assert.equal(statSync(path.join(dataDir, 'session-metadata.json')).mode & 0o777, 0o600);
    await waitFor(() => readdirSync(path.join(dataDir, 'session-title-jobs')).length === 0, 5000,
      'the job folder to be removed');
  });

  test('a job whose answer holds no title tells the page it failed', async () => {
    const id = 'e2e-empty-title';
    const recorded = await value(app, 'session_title_record_prompt', { sessionId: id, text: '/title empty' });
    await value(app, 'vestomar_generate_session_title', {
      sessionId: id, promptTexts: recorded.promptTextsForTitle, promptTextCount: 1, generationSeq: 1,
    });
    const failed = await waitFor(async () => (await titleEvents(app)).find(
      (e) => e.event === 'session-title-generation-failed' && e.payload.sessionId === id), 20000, 'the failed event');
    assert.deepEqual(failed.payload, { generationSeq: 1, promptTextCount: 1, sessionId: id });
    assert.equal((await value(app, 'session_title_list')).sessions[id].title, '');
  });

  test('a like survives a restart of the application', async () => {
    assert.equal(await value(app, 'assistant_reaction_set', { sessionId: ' e2e-title-conversation ', messageId: 'm-1', reaction: 'like' }), null);
    const refused = await app.invoke('assistant_reaction_set', { sessionId: 'x', messageId: 'm', reaction: 'love' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /unknown variant `love`/);

    await app.quit();
    app = await AppSession.start({ env: session.env });
    session.app = app;
    const reactions = await value(app, 'assistant_reaction_list');
    assert.equal(reactions.sessions['e2e-title-conversation'].messages['m-1'].reaction, 'like');
    assert.equal(statSync(path.join(dataDir, 'assistant-reactions.json')).mode & 0o777, 0o600);
    assert.equal((await value(app, 'session_title_list')).sessions['e2e-title-conversation'].title, '季度销售报表');
  });
});
