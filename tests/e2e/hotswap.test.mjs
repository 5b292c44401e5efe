// Front-end hot swap in the real application against the stand-in update service: a signed bundle
// is downloaded, activated, shown and confirmed by its own page, and served again after a restart;
// a bundle whose page never confirms is rolled back at the next start, the built-in page returns
// and the same bundle is not applied again. Needs a build with DRAVNEL_TEST_HOOKS, which lets the
// test hand the application the service's address and the key made for this run.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, describe, test } from 'node:test';
import { AppSession, BIN, homeEnv, privateHome, waitFor } from './harness.mjs';

const hooks = process.env.DRAVNEL_TEST_HOOKS === 'ON';
const webDist = BIN ? path.resolve(path.dirname(BIN), '..', 'web-dist') : '';
const kMarker = 'e2e-bundle-marker';

// The stand-in service serving `bundles` (sequence -> function filling a folder) as signed updates.
async function startService(bundles) {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'dravnel-e2e-updates-'));
  for (const [sequence, fill] of Object.entries(bundles)) {
    const dir = path.join(folder, 'updates', sequence);
    mkdirSync(dir, { recursive: true });
    fill(dir);
  }
  const child = spawn(path.join(path.dirname(BIN), 'service-sim'), ['--folder', folder], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const seen = {};
  for await (const line of lines) {
    const listening = line.match(/^listening on (http:\/\/127\.0\.0\.1:\d+)/);
    if (listening) seen.url = listening[1];
    const key = line.match(/^update public key: (\S+)/);
    if (key) seen.pubkey = key[1];
    if (seen.url && seen.pubkey) break;
  }
  return { ...seen, stop: () => child.kill('SIGTERM') };
}

function appEnvFor(home, service) {
  return homeEnv(home, {
    DRAVNEL_HOTSWAP_SETTINGS: JSON.stringify({
      endpoint: `${service.url}/api/updates/{{current_sequence}}`,
      pubkey: service.pubkey,
      require_https: false,
      channel: 'e2e',
    }),
  });
}

async function markerText(app) {
  try {
    return await app.web.executeScript(`return document.getElementById('${kMarker}')?.textContent ?? null`);
  } catch {
    return null;  // the page is reloading
  }
}

const storeDir = (home) => path.join(home, '.local/share', 'cn.dravnel', 'hotswap');
const logText = (home) => {
  const file = path.join(home, '.local/state', 'cn.dravnel', 'logs', 'dravnel.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};

describe('front-end hot swap', { skip: !hooks && 'the application was built without DRAVNEL_TEST_HOOKS' }, () => {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  test('a signed bundle is applied, confirmed by its page and served again after a restart', async () => {
    const service = await startService({
      1: (dir) => {
        cpSync(webDist, dir, { recursive: true });
        const index = path.join(dir, 'index.html');
        writeFileSync(index, readFileSync(index, 'utf8').replace('<body class="bg-base font-interface">',
          `$&<p id="${kMarker}" style="position:fixed;top:0;left:0;z-index:10000;margin:0;padding:4px 8px;background:#fe8">bundle from the update service</p>`));
      },
    });
    cleanups.push(() => service.stop());
    const home = privateHome('hotswap-good');
    const env = appEnvFor(home, service);

    let app = await AppSession.start({ env });
    cleanups.push(() => app.quit());
    await waitFor(async () => (await markerText(app)) === 'bundle from the update service', 30000, 'the bundle page');
    const meta = path.join(storeDir(home), 'seq-1', 'hotswap-meta.json');
    await waitFor(() => existsSync(meta) && JSON.parse(readFileSync(meta, 'utf8')).confirmed === true, 20000,
      'the bundle page to confirm itself');
    // The bundle's own application runs: it reaches its sign-in page under the marker.
    await waitFor(() => app.web.executeScript('return document.querySelector("#root .page-sign-in") !== null'), 20000,
      'the bundle\'s sign-in page');
    app.desktopScreenshot('hotswap-bundle.png');
    await app.quit();

    app = await AppSession.start({ env });
    assert.equal(await markerText(app), 'bundle from the update service', 'the first page after a restart is the bundle');
    const version = await app.invoke('plugin:hotswap|hotswap_current_version');
    assert.deepEqual(version.value, { version: '1.0.1', sequence: 1, binary_version: '0.11.1', active: true });
    await app.quit();
  });

  test('a bundle that never confirms is rolled back at the next start and not applied again', async () => {
    const service = await startService({
      1: (dir) => writeFileSync(path.join(dir, 'index.html'), `<!doctype html><p id="${kMarker}">bundle that never confirms</p>`),
    });
    cleanups.push(() => service.stop());
    const home = privateHome('hotswap-bad');
    const env = appEnvFor(home, service);

    let app = await AppSession.start({ env });
    cleanups.push(() => app.quit());
    await waitFor(async () => (await markerText(app)) === 'bundle that never confirms', 30000, 'the unconfirmed bundle page');
    await app.quit();

    app = await AppSession.start({ env });
    await waitFor(() => logText(home).includes('[hotswap] Seq 1 was rolled back before and is not offered again.'), 30000,
      'the built-in page to check again');
    assert.equal(await markerText(app), null, 'the built-in page is back');
    await waitFor(() => app.web.executeScript('return document.querySelector("#root .page-sign-in") !== null'), 20000,
      'the built-in sign-in page');
    assert.ok(!existsSync(path.join(storeDir(home), 'seq-1')), 'the rolled-back bundle is removed');
    const version = await app.invoke('plugin:hotswap|hotswap_current_version');
    assert.equal(version.value.sequence, 0);
    app.desktopScreenshot('hotswap-rolled-back.png');
    await app.quit();
  });
});
