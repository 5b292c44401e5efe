// Application updates in the real window against the stand-in service and its release feed. The
// application runs from a self-contained install folder (a copy of the build's program and agent
// stand-in, with the installation marker). A minimum version above this application refuses the
// first send: the composer is emptied and the forced-update card takes the welcome page's place. A
// release whose signature fails is never installed: the card ends on the web-site offer. A signed
// release replaces the install folder, and the application restarts into it.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { AppSession, BIN, PrivateApp, isAlive, sleep, startKeyring, waitFor } from './harness.mjs';
import { apiBase, standInSkip, startStandIn } from './stand_in_service.mjs';

// Only test builds take the stand-in's release key; elsewhere the deployment's key refuses its releases.
const hooks = process.env.DRAVNEL_TEST_HOOKS === 'ON';
const notice = '当前版本过旧，无法进行对话。请升级到最新版本后继续使用。更新完成后应用将自动重启。';

async function control(pathName, body = {}) {
  const response = await fetch(apiBase.origin + pathName, { method: 'POST', body: JSON.stringify(body) });
  assert.ok(response.ok, `${pathName} answered ${response.status}`);
}
async function requestedPaths() {
  return (await (await fetch(`${apiBase.origin}/__stub/requests`)).json()).map((r) => r.path);
}

// <folder>/bin/{dravnel, vestomar} and the marker: an installation the updater may replace.
function installCopy(folder) {
  mkdirSync(path.join(folder, 'bin'), { recursive: true });
  for (const name of ['dravnel', 'vestomar']) copyFileSync(path.join(path.dirname(BIN), name), path.join(folder, 'bin', name));
  writeFileSync(path.join(folder, '.dravnel-install'), '');
}

// The process running `binary` (the harness only knows the build's own program).
function pidOf(binary) {
  for (const entry of readdirSync('/proc')) {
    try {
      if (/^\d+$/.test(entry) && readlinkSync(`/proc/${entry}/exe`) === binary) return Number(entry);
    } catch {
      // gone or not ours to read
    }
  }
  return undefined;
}

describe('application updates and the version gate', { skip: standInSkip || (!hooks && 'a build without test hooks') }, () => {
  let service;
  let session;
  let installFolder;
  let app;
  before(async () => {
    service = await startStandIn();
    await control('/__stub/reset');
    await control('/__stub/app-update', { mode: 'force', signature: 'bad' });
    const key = await waitFor(() => service.output().match(/app update public key: (\S+)/)?.[1], 10000, 'the release key');
    session = new PrivateApp('updates', {
      DRAVNEL_UPDATER_SETTINGS: JSON.stringify({ endpoints: [`${apiBase.origin}/stable/latest.json`], pubkey: key }),
    });
    installFolder = path.join(session.home, 'Dravnel');
    installCopy(installFolder);
    const binary = path.join(installFolder, 'bin/dravnel');
    session.keyring = await startKeyring(session.env);
    session.app = await AppSession.start({ binary, env: session.env });
    session.app.pid = pidOf(binary);
    // Signed in through the stand-in, so the next start runs the whole signed-in start-up.
    const tokens = await (await fetch(`${apiBase.origin}/api/auth/tokens`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ mobile_phone: '13900000018', otp: '123456', channel: 1 }),
    })).json();
    // The account has seen the experts' introduction, so no dialog stands over the composer.
    const stored = await session.app.invoke('auth_store_token', {
      accessToken: tokens.access_token, refreshToken: tokens.refresh_token, expiresAt: tokens.expires_at, sdkAccessKey: tokens.sdk_access_key,
      expertFeatureConfirmed: true,
    });
    assert.equal(stored.ok, true);
    const first = session.app.pid;
    await session.app.quit();
    await waitFor(() => !isAlive(first), 15000, 'the first application to exit');
    session.app = await AppSession.start({ binary, env: session.env });
    session.app.pid = pidOf(binary);
    app = session.app;
    assert.ok(app.pid, 'the installed copy runs');
  });
  after(async () => {
    try {
      await session?.stop();
    } finally {
      service?.kill('SIGTERM');
    }
  });

  const exists = (css) => app.web.executeScript('return document.querySelector(arguments[0]) !== null', css);
  const text = (css) => app.web.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const phase = () => app.web.executeScript('return document.querySelector(".force-update-card")?.dataset.phase ?? null');
  const settledScreenshot = async (name) => {
    await sleep(400);
    return app.screenshot(name);
  };
  async function sendFromWelcome(message) {
    await waitFor(() => exists('.page-session .composer-welcome .prompt-editor'), 30000, 'the welcome composer');
    await waitFor(async () => (await requestedPaths()).includes('/api/client/config'), 10000, 'the minimum version read');
    await (await app.web.findElement(By.css('.composer-welcome .prompt-editor'))).sendKeys(message);
    await settledScreenshot('update-before-send.png');
    await (await app.web.findElement(By.css('.send-button'))).click();
    await waitFor(() => exists('.force-update-card'), 10000, 'the forced-update card');
  }

  test('a version below the service\'s minimum refuses the first send and empties the composer', async () => {
    await sendFromWelcome('写一份本周工作周报');
    assert.equal(await text('.force-update-notice'), notice);
    assert.equal(await text('.force-update-card button'), '开始更新');
    assert.equal(await exists('.composer-welcome'), false, 'the card took the welcome page\'s place');
    assert.equal((await text('.prompt-editor'))?.trim(), '', 'what was typed is gone');
    assert.equal(await app.web.executeScript('return document.querySelector(".prompt-editor").getAttribute("aria-readonly")'), 'true');
    const listed = await app.invoke('vestomar_list_sessions');
    assert.deepEqual(listed.ok ? (listed.value.items ?? []) : [], [], 'nothing reached the agent');
    await settledScreenshot('update-gate-refused.png');
  });

  test('a release whose signature fails is never installed; the card offers the web site', async () => {
    const before = readdirSync(installFolder, { recursive: true }).sort();
    const archives = async () => (await requestedPaths()).filter((p) => p === '/stable/dravnel-9.0.0.tar.gz').length;
    const fetchedBefore = await archives();
    await (await app.web.findElement(By.css('.force-update-card button'))).click();
    await waitFor(async () => (await phase()) === 'failed', 30000, 'the forced update to end');
    assert.equal(await text('.force-update-card button'), '前往官网下载');
    assert.match(await text('.force-update-failure'), /^The update's signature was refused: /, 'the card says why');
    assert.equal((await archives()) - fetchedBefore, 3, 'three attempts, each downloading the release');
    assert.deepEqual(readdirSync(installFolder, { recursive: true }).sort(), before);
    assert.equal(readFileSync(path.join(installFolder, 'bin/dravnel')).equals(readFileSync(BIN)), true);
    await settledScreenshot('update-card-failed.png');

    const check = await app.invoke('plugin:updater|check', { timeout: 8000 });
    const download = await app.invoke('plugin:updater|download', { rid: check.value.rid });
    assert.match(download.error, /^The update's signature was refused: /);
    assert.equal((await app.invoke('plugin:updater|install', { rid: check.value.rid })).error, 'The update has not been downloaded yet');
  });

  test('a signed release replaces the install folder and the application restarts into it', async () => {
    await control('/__stub/app-update', { mode: 'force' });
    // The failed phase is final for the page's life: a new page starts over.
    await app.web.executeScript('location.reload()');
    await app.waitForPage();
    await sendFromWelcome('再试一次');
    await settledScreenshot('update-card-offered.png');
    const pid = app.pid;
    await (await app.web.findElement(By.css('.force-update-card button'))).click();
    // The new release is a small script that says its version and ends: the restart ran it.
    await waitFor(() => !isAlive(pid), 30000, 'the restarted application to end');
    assert.equal(readFileSync(path.join(installFolder, 'bin/dravnel'), 'utf8'), '#!/bin/sh\necho dravnel 9.0.0\n');
    assert.ok(existsSync(path.join(installFolder, '.dravnel-install')));
    assert.ok(!existsSync(path.join(installFolder, 'bin/vestomar')), 'nothing of the old tree is left');
    assert.deepEqual(readdirSync(session.home).filter((name) => name.includes('.update-')), [], 'no staging folder left');
  });
});
