// The login item, the settings commands and the crash-report bridge in the real application: the
// autostart extension and the application's commands share one XDG entry, and a crash envelope of
// the page reaches a stand-in crash collector on the loopback address.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, homeEnv, privateHome } from './harness.mjs';

const envelope = '{"event_id":"9ec79c33ec9942ab8353589fcb2e04dc"}\n{"type":"event"}\n{"message":"page crashed"}\n';

describe('settings and crash reports', () => {
  const home = privateHome('settings');
  const entry = path.join(home, '.config/autostart/cn.dravnel.desktop');
  const received = [];
  let collector;
  let app;

  before(async () => {
    collector = http.createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => { body += chunk; });
      req.on('end', () => {
        received.push({ path: req.url, type: req.headers['content-type'], body });
        res.writeHead(200).end('{}');
      });
    });
    await new Promise((resolve) => collector.listen(0, '127.0.0.1', resolve));
    const dsn = `http://0123456789abcdef0123456789abcdef@127.0.0.1:${collector.address().port}/3`;
    app = await AppSession.start({ env: homeEnv(home, { DRAVNEL_CRASH_DSN: dsn }) });
  });
  after(async () => {
    await app?.quit();
    collector?.close();
  });

  test('the autostart extension and the commands agree on one entry', async () => {
    assert.deepEqual(await app.invoke('autostart_is_enabled'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('plugin:autostart|enable'), { ok: true, value: null });
    assert.ok(existsSync(entry));
    assert.match(readFileSync(entry, 'utf8'), /^Exec=".*dravnel"$/m);
    assert.deepEqual(await app.invoke('autostart_is_enabled'), { ok: true, value: true });
    assert.deepEqual(await app.invoke('autostart_disable'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
    assert.ok(!existsSync(entry));
  });

  test('settings round-trip through the configuration file', async () => {
    for (const shortcut of ['Control+=', 'Control+\\', 'Alt+"A"']) {
      assert.deepEqual(await app.invoke('set_quick_wake_shortcut', { shortcut }), { ok: true, value: null });
      assert.deepEqual(await app.invoke('get_quick_wake_shortcut'), { ok: true, value: shortcut });
    }
    assert.deepEqual(await app.invoke('set_auto_start', { enabled: false }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('get_auto_start'), { ok: true, value: false });
    const status = await app.invoke('check_permissions');
    assert.equal(status.ok, true);
    // (The member order is checked by the back-end tests: WebDriver does not keep it.)
    assert.deepEqual(Object.keys(status.value).sort(),
      ['accessibility', 'automation', 'full_disk_access', 'location', 'notification', 'platform', 'screen_capture']);
    assert.equal(status.value.platform, 'linux');
    assert.deepEqual(await app.invoke('open_permission_settings', { permission: 'Location' }),
      { ok: false, error: 'Unknown permission: Location' });
  });

  test('a crash envelope of the page reaches the collector; a malformed one is refused', async () => {
    assert.deepEqual(await app.invoke('plugin:sentry|breadcrumb', { breadcrumb: { message: 'clicked' } }),
      { ok: true, value: null });
    assert.deepEqual(await app.invoke('plugin:sentry|envelope', { envelope: 'not an envelope' }),
      { ok: false, error: 'not a crash envelope' });
    assert.deepEqual(await app.invoke('plugin:sentry|envelope', { envelope }), { ok: true, value: null });
    const envelopes = received.filter((r) => r.path === '/api/3/envelope/');
    assert.deepEqual(envelopes.map((r) => [r.type, r.body]), [['application/x-sentry-envelope', envelope]]);
  });
});
