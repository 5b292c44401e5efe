// Smoke paths of the real application: its window, web view and bridge under Xvfb, driven through
// WebKitWebDriver. The suite runs in order: later tests rely on the data the first session stored.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  AppSession, BIN, HOME, agentChildrenOf, appEnv, childrenOf, isAlive, sleep, waitFor, xdotool,
} from './harness.mjs';

// Texts the native side answers with (src/app/shell, src/config/capabilities.h).
const notFound = (name) => `Command ${name} not found`;
const notAllowed = (key) => `Command ${key} not allowed by ACL`;

const storedValue = `kept-${process.pid}-${Date.now()}`;

describe('first session', () => {
  let app;
  before(async () => {
    app = await AppSession.start();
  });
  after(async () => {
    await app?.quit();
  });

  test('the page boots from the app scheme in a secure context', async () => {
    const page = await app.web.executeScript(
      'return {href: location.href, secure: window.isSecureContext, subtle: typeof crypto.subtle, uuid: typeof crypto.randomUUID}');
    assert.match(page.href, /^app:\/\/localhost\//);
    assert.deepEqual([page.secure, page.subtle, page.uuid], [true, 'object', 'function']);
    // The entry module, loaded from the scheme, renders the interface into #root.
    await waitFor(async () => app.web.executeScript(
      'const root = document.getElementById("root"); return !!root && root.childElementCount > 0'),
    10000, 'the interface to render');
    // Two animation frames: what was rendered has been painted before the picture is taken.
    await app.web.executeAsyncScript(
      'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    await app.screenshot('main-window.png');
    app.desktopScreenshot('main-window-desktop.png');
  });

  test('invoke resolves with the value and rejects with the failure text', async () => {
    const cases = [
      { name: 'extension value', cmd: 'plugin:app|version', args: {}, want: { ok: true, value: '0.11.1' } },
      { name: 'unknown command', cmd: 'no_such_command', args: {}, want: { ok: false, error: notFound('no_such_command') } },
      { name: 'unlisted extension command', cmd: 'plugin:fs|read_dir', args: { path: HOME }, want: { ok: false, error: notAllowed('plugin:fs|read_dir') } },
      { name: 'opener outside its scope', cmd: 'plugin:opener|open_url', args: { url: 'file:///etc/passwd' }, want: { ok: false, error: 'Not allowed to open url file:///etc/passwd' } },
    ];
    for (const c of cases) {
      assert.deepEqual(await app.invoke(c.cmd, c.args), c.want, c.name);
    }
  });

  test('binary results arrive as bytes', async () => {
    const file = path.join(HOME, 'bytes.bin');
    writeFileSync(file, Buffer.from([0, 1, 2, 254, 255]));
    assert.deepEqual(await app.invoke('plugin:fs|read_file', { path: file }), { ok: true, value: [0, 1, 2, 254, 255] });
  });

  test('attachment images load through the asset scheme and other files do not', async () => {
    const icon = readFileSync(new URL('../../src/config/resources/icons/32x32.png', import.meta.url));
    const inside = path.join(HOME, '.dravnel/attachments/owner/icon.png');
    const outside = path.join(HOME, 'private.png');
    mkdirSync(path.dirname(inside), { recursive: true });
    writeFileSync(inside, icon);
    writeFileSync(outside, icon);
    const load = (file) => app.web.executeAsyncScript(`
      const [file, done] = arguments;
      const img = new Image();
      img.onload = () => done(img.naturalWidth);
      img.onerror = () => done('error');
      img.src = 'asset://localhost/' + encodeURIComponent(file);`, file);
    assert.equal(await load(inside), 32);
    assert.equal(await load(outside), 'error');
  });

  test('an event emitted on the back end reaches a listener in the page', async () => {
    await app.listenInPage('e2e-ping');
    await app.web.executeScript(`
      window.__DRAVNEL_BRIDGE__.invoke('plugin:event|emit', {event: 'e2e-ping', payload: {n: 1}});`);
    const deadline = Date.now() + 5000;
    let seen = [];
    while (Date.now() < deadline && seen.length === 0) {
      seen = await app.received('e2e-ping');
      if (seen.length === 0) await new Promise((r) => setTimeout(r, 20));
    }
    assert.deepEqual(seen, [{ n: 1 }]);
  });

  test('a global shortcut is grabbed and released on the X11 display', async () => {
    assert.deepEqual(await app.invoke('plugin:global-shortcut|register', { shortcut: 'Alt+F9' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:global-shortcut|is_registered', { shortcut: 'alt+f9' }), { ok: true, value: true });
    assert.deepEqual(await app.invoke('plugin:global-shortcut|unregister', { shortcut: 'Alt+F9' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:global-shortcut|is_registered', { shortcut: 'Alt+F9' }), { ok: true, value: false });
  });

  test('the sign-in layout right after the main layout leaves a small fixed window', async () => {
    // The page's own order of calls, each awaited: the main window, then straight back.
    const sizes = await app.web.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const call = (cmd, args) => window.__DRAVNEL_BRIDGE__.invoke(cmd, {label: 'main', ...args});
      (async () => {
        await call('plugin:window|set_resizable', {value: true});
        await call('plugin:window|set_size', {width: 1200, height: 720});
        await call('plugin:window|set_min_size', {width: 760, height: 540});
        await call('plugin:window|set_min_size', {width: 640, height: 680});
        await call('plugin:window|set_size', {width: 640, height: 680});
        await call('plugin:window|set_resizable', {value: false});
      })().then(() => done('ok'), (e) => done(String(e)));`);
    assert.equal(sizes, 'ok');
    await waitFor(async () => {
      const [size, resizable] = await Promise.all([app.invoke('plugin:window|inner_size'), app.invoke('plugin:window|is_resizable')]);
      return size.value.width === 640 && size.value.height === 680 && resizable.value === false;
    }, 5000, 'the 640 x 680 fixed window');
    // And it stays so once the desktop has answered every request.
    await sleep(500);
    assert.deepEqual((await app.invoke('plugin:window|inner_size')).value, { width: 640, height: 680 });
  });

  test('center puts the window in the middle of the screen', async () => {
    const window = xdotool('search', '--onlyvisible', '--name', '^Dravnel$').split('\n')[0];
    xdotool('windowmove', '--sync', window, '0', '0');
    assert.deepEqual(await app.invoke('plugin:window|center', { label: 'main' }), { ok: true, value: null });
    const [screen, size] = await Promise.all([app.invoke('plugin:window|current_monitor'), app.invoke('plugin:window|outer_size')]);
    const want = {
      x: Math.floor((screen.value.size.width - size.value.width) / 2),
      y: Math.floor((screen.value.size.height - size.value.height) / 2),
    };
    await waitFor(async () => {
      const at = (await app.invoke('plugin:window|outer_position')).value;
      return Math.abs(at.x - want.x) <= 1 && Math.abs(at.y - want.y) <= 1;
    }, 5000, `the window at ${JSON.stringify(want)}`);
  });

  test('the bridge keeps answering after the page reloads', async () => {
    await app.web.executeScript('location.reload()');
    await app.waitForPage();
    // Time for the engine to collect and remake the handler's script object.
    await sleep(2500);
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.11.1' });
  });

  test('local storage written now is kept for the next start', async () => {
    await app.web.executeScript('localStorage.setItem("dravnel.e2e", arguments[0])', storedValue);
  });
});

describe('second session', () => {
  let app;
  before(async () => {
    app = await AppSession.start();
  });
  after(async () => {
    await app?.quit();
  });

  test('local storage survived the restart', async () => {
    assert.equal(await app.web.executeScript('return localStorage.getItem("dravnel.e2e")'), storedValue);
  });

  test('close hides the window and a second launch shows it again', async () => {
    await app.waitForSignInLayout();
    const window = xdotool('search', '--onlyvisible', '--name', '^Dravnel$').split('\n')[0];
    const geometry = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', window).split('\n').map((l) => l.split('=')));
    // The overlaid close button: first of the three title buttons at the top right.
    const width = Number(geometry.WIDTH);
    xdotool('mousemove', String(Number(geometry.X) + width - 8 - 3 * 34 + 12), String(Number(geometry.Y) + 4 + 12), 'click', '1');
    await waitFor(async () => (await app.invoke('plugin:window|is_visible')).value === false, 5000, 'the window to hide');
    assert.ok(isAlive(app.pid), 'closing did not end the application');

    const second = spawnSync(BIN, ['dravnel://session/e2e'], { env: appEnv(), timeout: 20000 });
    assert.equal(second.status, 0, `second launch: ${second.stderr}`);
    await waitFor(async () => (await app.invoke('plugin:window|is_visible')).value === true, 5000, 'the window to come back');
  });

  test('Quit ends the application and leaves no child process', async () => {
    const children = childrenOf(app.pid);
    const agents = agentChildrenOf(app.pid);
    assert.ok(children.length > 0, 'the web view runs in child processes');
    app.pressQuit();
    await waitFor(() => !isAlive(app.pid), 15000, 'the application to exit');
    assert.deepEqual(agents.filter(isAlive), [], 'an agent it started ends before it does');
    await waitFor(() => children.every((pid) => !isAlive(pid)), 10000, 'its children to end');
    app.pid = undefined;
  });
});

describe('single instance', () => {
  const visibleWindows = () => {
    try {
      return xdotool('search', '--onlyvisible', '--name', '^Dravnel$').split('\n').filter(Boolean);
    } catch {
      return [];  // xdotool fails when it finds none
    }
  };

  test('a launch while the running instance answers nothing waits for it and takes over', async () => {
    // A quitting instance holds the application's name while it shuts down and answers nothing
    // any more. A stopped instance is that state held still; killing it ends it.
    const start = () => spawn(BIN, [], { env: appEnv(), stdio: ['ignore', 'ignore', 'pipe'] });
    const first = start();
    const firstExit = new Promise((resolve) => first.on('exit', resolve));
    let second;
    try {
      await waitFor(() => visibleWindows().length === 1, 15000, 'the first window');
      first.kill('SIGSTOP');
      second = start();
      let stderr = '';
      second.stderr.on('data', (chunk) => { stderr += chunk; });
      const secondExit = new Promise((resolve) => second.on('exit', (code) => resolve(code)));
      await sleep(1500);  // the new launch is now waiting on the stopped instance
      first.kill('SIGKILL');
      await firstExit;
      const outcome = await Promise.race([
        secondExit.then((code) => `ended with ${code}: ${stderr}`),
        waitFor(() => visibleWindows().length === 1, 15000, 'the new window').then(() => 'shown'),
      ]);
      assert.equal(outcome, 'shown');
      second.kill('SIGTERM');
      assert.equal(await secondExit, 0);
    } finally {
      for (const child of [first, second]) {
        if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    }
  });
});

describe('start-up failures', () => {
  test('without a display the application stops with the build failure', () => {
    const env = appEnv();
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(BIN, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /^error while building Dravnel: cannot open the display$/m);
  });
});
