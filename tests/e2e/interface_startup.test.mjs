// The web interface's own start-up in the real application: with no stored sign-in the page reaches
// its sign-in layout, and what the page writes to its console lands in the application's log file
// at the level it was written (console.log is trace and stays out of the file).
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, HOME, waitFor } from './harness.mjs';

const logFile = path.join(HOME, '.local/state', 'cn.dravnel', 'logs', 'dravnel.log');
const logText = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');

// The sign-in window of the interface: 640 × 680 logical pixels, fixed size.
const kSignInSize = { width: 640, height: 680 };

describe('interface start-up', () => {
  let app;
  before(async () => {
    app = await AppSession.start();
  });
  after(async () => {
    await app?.quit();
  });

  test('without a stored sign-in the page shows the sign-in page in the sign-in window', async () => {
    await waitFor(
      () => app.web.executeScript('return document.querySelector("#root .page-sign-in") !== null'),
      20000, 'the sign-in page');
    await waitFor(async () => {
      const [size, resizable] = await Promise.all([app.invoke('plugin:window|inner_size'), app.invoke('plugin:window|is_resizable')]);
      return size.ok && size.value.width === kSignInSize.width && size.value.height === kSignInSize.height
        && resizable.ok && resizable.value === false;
    }, 10000, 'the sign-in window geometry');
    await app.screenshot('interface-sign-in.png');
  });

  test('a console line of the page reaches the log file, a trace line does not', async () => {
    const mark = `${process.pid}-${Date.now()}`;
    const traced = `[e2e] traced ${mark}`;
    const warned = `[e2e] warned ${mark}`;
    await app.web.executeScript('console.log(arguments[0]); console.warn(arguments[1]);', traced, warned);
    await waitFor(() => logText().includes(warned), 10000, 'the console line in the log file');
    assert.ok(!logText().includes(traced), 'console.log is forwarded at trace level, below what the file keeps');
  });
});
