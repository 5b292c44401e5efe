// Deep links to a conversation: a second launch hands its "dravnel://session/<id>" link to the
// running application, whose page receives the decoded id as "notification-clicked" and whose
// hidden window comes back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { AppSession, BIN, appEnv, waitFor, xdotool } from './harness.mjs';

const kClicked = 'notification-clicked';

function launchAgain(...args) {
  const run = spawnSync(BIN, args, { env: appEnv(), encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 0, `second launch ${args.join(' ')}: ${run.stderr}`);
}

describe('deep links', () => {
  let app;
  before(async () => {
    app = await AppSession.start();
  });
  after(async () => {
    await app?.quit();
  });

  const isVisible = async () => (await app.invoke('plugin:window|is_visible')).value;

  test('a second launch with a session link opens the conversation in the running window', async () => {
    await app.listenInPage(kClicked);
    // The page marks itself ready as it starts; asking again leaves it ready with nothing pending.
    assert.equal((await app.invoke('notification_navigation_ready')).ok, true);

    await app.waitForSignInLayout();
    const window = xdotool('search', '--onlyvisible', '--name', '^Dravnel$').split('\n')[0];
    xdotool('windowfocus', '--sync', window);
    xdotool('key', '--clearmodifiers', 'ctrl+w');
    await waitFor(async () => (await isVisible()) === false, 5000, 'the window to hide');

    // A link with a literal slash in the id is refused; events keep their order, so the valid
    // link after it shows that the refused one sent nothing.
    launchAgain('dravnel://session/abc/def');
    launchAgain('dravnel://session/abc%2Fdef');
    await waitFor(async () => (await app.received(kClicked)).length > 0, 10000, 'the page to hear the link');
    assert.deepEqual(await app.received(kClicked), ['abc/def']);
    await waitFor(isVisible, 5000, 'the window to come back');
  });
});
