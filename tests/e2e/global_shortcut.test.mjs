// Global shortcuts pressed for real: XTEST key presses (xdotool) on the test X server reach the
// application's key grabs, the page hears "global-shortcut://pressed", and the quick-wake shortcut
// brings the hidden window back once the user is signed in. A second X client (x-key-holder) stands
// for another application that owns a key.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BIN, PrivateApp, signInOffline, sleep, startWithEmptyCatalog, waitFor, xdotool } from './harness.mjs';

const kPressed = 'global-shortcut://pressed';
const kHolder = path.join(path.dirname(BIN), 'x-key-holder');

// X11 modifier bits as the key holder takes them.
const kLock = 2;
const kMod1 = 8;  // Alt
const kNumLock = 16;  // Mod2
const kLockVariants = (mask) => [mask, mask | kLock, mask | kNumLock, mask | kLock | kNumLock];

// Another X client grabbing `keysym` with each mask; release() ends it and so its grabs.
async function holdKey(keysym, masks) {
  const child = spawn(kHolder, [keysym, ...masks.map(String)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const ended = once(child, 'exit');
  let out = '';
  const answer = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve(out.trim());
    });
    ended.then(([code]) => reject(new Error(`x-key-holder ended with ${code}: ${out}`)));
  });
  return {
    answer,
    async release() {
      child.stdin.end();
      await ended;
    },
  };
}

// Whether another client could take every lock variant of `keysym` with `mask` right now.
async function freeForOthers(keysym, mask) {
  const holder = await holdKey(keysym, kLockVariants(mask));
  await holder.release();
  return holder.answer;
}

describe('global shortcuts pressed on the X display', () => {
  const owner = new PrivateApp('global-shortcut');
  let app;
  // A shortcut that stays registered: a press of it after a press that must do nothing shows,
  // by the order of the page's events, that the first one sent nothing.
  const marker = 'Alt+F12';

  const invoke = (cmd, args) => app.invoke(cmd, args);
  const register = (shortcut) => invoke('plugin:global-shortcut|register', { shortcut });
  const unregister = (shortcut) => invoke('plugin:global-shortcut|unregister', { shortcut });
  const pressed = async () => (await app.received(kPressed)).map((e) => `${e.shortcut}:${e.state}`);

  // Presses `keys` and then the marker, and answers the events the page heard for the pair.
  async function press(keys) {
    const before = (await pressed()).length;
    xdotool('key', keys);
    xdotool('key', 'alt+F12');
    await waitFor(async () => (await pressed()).slice(before).includes(`${marker}:Pressed`), 5000, `the press of ${keys}`);
    return (await pressed()).slice(before);
  }

  before(async () => {
    app = await owner.start();
    await app.waitForSignInLayout();
    await app.listenInPage(kPressed);
    assert.deepEqual(await register(marker), { ok: true, value: null });
  });
  after(async () => {
    await owner.stop();
  });

  test('a press reaches the page with the shortcut as registered, whatever lock keys are on', async () => {
    // As the settings page captures them: Shift with a key that has a shifted character, arrows and
    // punctuation among them.
    const cases = [
      { shortcut: 'Alt+F9', keys: 'alt+F9' },
      { shortcut: 'Control+Shift+K', keys: 'ctrl+shift+k' },
      { shortcut: 'CommandOrControl+Alt+8', keys: 'ctrl+alt+8' },
      { shortcut: 'Super+F8', keys: 'super+F8' },
      { shortcut: 'Control+Alt+ArrowUp', keys: 'ctrl+alt+Up' },
      { shortcut: 'Control+Shift+\\', keys: 'ctrl+shift+backslash' },
      { shortcut: 'Alt+=', keys: 'alt+equal' },
    ];
    for (const { shortcut } of cases) assert.deepEqual(await register(shortcut), { ok: true, value: null }, shortcut);
    for (const locks of [[], ['Num_Lock'], ['Caps_Lock'], ['Num_Lock', 'Caps_Lock']]) {
      for (const lock of locks) xdotool('key', lock);
      try {
        for (const { shortcut, keys } of cases) {
          assert.deepEqual(await press(keys), [`${shortcut}:Pressed`, `${marker}:Pressed`], `${shortcut} with [${locks}]`);
        }
      } finally {
        for (const lock of locks) xdotool('key', lock);
      }
    }
    for (const { shortcut } of cases) assert.deepEqual(await unregister(shortcut), { ok: true, value: null }, shortcut);
  });

  test('after unregistering, a press does nothing and the key is free for other applications', async () => {
    assert.deepEqual(await register('Alt+F9'), { ok: true, value: null });
    assert.deepEqual(await unregister('Alt+F9'), { ok: true, value: null });
    assert.deepEqual(await invoke('plugin:global-shortcut|is_registered', { shortcut: 'Alt+F9' }), { ok: true, value: false });
    assert.deepEqual(await press('alt+F9'), [`${marker}:Pressed`]);
    assert.equal(await freeForOthers('F9', kMod1), 'held');
  });

  test('a key another application holds is refused with a clear error, and nothing of it stays grabbed', async () => {
    const other = await holdKey('F10', [kMod1]);
    assert.equal(other.answer, 'held');
    try {
      assert.deepEqual(await register('Alt+F10'), {
        ok: false, error: 'failed to register shortcut Alt+F10: the key is taken by another application',
      });
      assert.deepEqual(await invoke('plugin:global-shortcut|is_registered', { shortcut: 'Alt+F10' }), { ok: true, value: false });
    } finally {
      await other.release();
    }
    // The failed attempt left none of its lock variants behind.
    assert.equal(await freeForOthers('F10', kMod1), 'held');
    // Once the other application let go, the key can be had.
    assert.deepEqual(await register('Alt+F10'), { ok: true, value: null });
    assert.deepEqual(await press('alt+F10'), ['Alt+F10:Pressed', `${marker}:Pressed`]);
    assert.deepEqual(await unregister('Alt+F10'), { ok: true, value: null });
  });

  test('the quick-wake shortcut brings the hidden window back only while signed in', async () => {
    const isVisible = async () => (await invoke('plugin:window|is_visible')).value;
    const hide = async () => {
      const window = xdotool('search', '--onlyvisible', '--name', '^Dravnel$').split('\n')[0];
      xdotool('windowfocus', '--sync', window);
      xdotool('key', '--clearmodifiers', 'ctrl+w');
      await waitFor(async () => (await isVisible()) === false, 5000, 'the window to hide');
    };
    // The stored shortcut is the one the page registers as it starts.
    assert.deepEqual(await invoke('set_quick_wake_shortcut', { shortcut: 'Control+Alt+K' }), { ok: true, value: null });
    await app.web.executeScript('location.reload()');
    await app.waitForSignInLayout();
    await app.listenInPage(kPressed);
    await waitFor(async () => (await invoke('plugin:global-shortcut|is_registered', { shortcut: 'Control+Alt+K' })).value,
      10000, 'the page to register the stored shortcut');

    // Signed out: the page hears the press and leaves the window hidden.
    await hide();
    assert.deepEqual(await press('ctrl+alt+k'), ['Control+Alt+K:Pressed', `${marker}:Pressed`]);
    await sleep(500);
    assert.equal(await isVisible(), false);

    await signInOffline(app);
    // Without the stand-in service the catalog is empty, so the main view shows instead of the start-up failure.
    assert.equal(await startWithEmptyCatalog(app), true, 'the agent runs with an empty expert catalog');
    await app.listenInPage(kPressed);
    await waitFor(async () => (await invoke('plugin:global-shortcut|is_registered', { shortcut: 'Control+Alt+K' })).value,
      10000, 'the page to register the stored shortcut');
    await waitFor(isVisible, 10000, 'the main window');
    await sleep(500);
    await hide();
    xdotool('key', 'ctrl+alt+k');
    await waitFor(isVisible, 5000, 'the window to come back');
    await waitFor(async () => (await invoke('plugin:window|is_focused')).value, 5000, 'the window to take the focus');
    await app.screenshot('global-shortcut-woken.png');
  });
});
