// A newcomer's way through the account and settings pages in the real window, against the
// stand-in service: sign in with the test code, open the user menu and the settings page, see the
// profile (a changed name, the avatar fetched through the allowed HTTP client), switch the login
// item off and on again (the XDG autostart entry goes and comes), look at the permissions, and
// sign out back to the sign-in page.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { PrivateApp, sleep, waitFor } from './harness.mjs';
import { apiBase, standInSkip, startStandIn } from './stand_in_service.mjs';

const origin = () => apiBase.origin;
async function post(pathName, body = {}) {
  const response = await fetch(origin() + pathName, { method: 'POST', body: JSON.stringify(body) });
  assert.ok(response.ok, `${pathName} answered ${response.status}`);
}
async function requests() {
  return (await fetch(origin() + '/__stub/requests')).json();
}

// A tiny opaque PNG (4 × 4, one colour) the stand-in keeps as the account's avatar.
const kAvatarPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGPwj74KRwzEcQBmUhfxoMYM+AAAAABJRU5ErkJggg==',
  'base64');

describe('account and settings pages', { skip: standInSkip }, () => {
  const session = new PrivateApp('account');
  const entry = path.join(session.home, '.config/autostart/cn.dravnel.desktop');
  let service;
  let app;
  before(async () => {
    service = await startStandIn();
    await post('/__stub/reset');
    app = await session.start();
  });
  after(async () => {
    try {
      await session.stop();
    } finally {
      service?.kill('SIGTERM');
    }
  });

  const find = (css) => app.web.findElement(By.css(css));
  const text = (css) => app.web.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const click = (css) => app.web.executeScript('document.querySelector(arguments[0]).click()', css);
  const clickButton = (label) => app.web.executeScript(`
    const button = [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === arguments[0] || b.textContent.trim() === arguments[0]);
    if (!button) throw new Error('no button ' + arguments[0]);
    button.click();`, label);
  const shot = async (name) => {
    // The web view's picture trails the page by a frame or two.
    await sleep(500);
    return app.screenshot(name);
  };

  test('a newcomer signs in with the test code', async () => {
    await waitFor(() => app.web.executeScript('return document.querySelector(".page-sign-in form") !== null'), 20000, 'the sign-in form');
    await (await find('input[name="phone"]')).sendKeys('13800000000');
    await waitFor(async () => (await text('.sign-in-code-button')) === '获取验证码', 10000, 'the captcha to be ready');
    await (await find('.sign-in-code-button')).click();
    await waitFor(async () => /^重新发送/.test((await text('.sign-in-code-button')) ?? ''), 10000, 'the code request');
    await (await find('input[name="code"]')).sendKeys('123456');
    await (await find('[aria-label="同意服务条款和隐私政策"]')).click();
    await (await find('.sign-in-submit')).click();
    await waitFor(() => app.web.executeScript('return document.querySelector(".main-view") !== null'), 20000, 'the main view');
    await waitFor(async () => {
      const size = await app.invoke('plugin:window|inner_size', { label: 'main' });
      return size.ok && size.value.width === 1200 && size.value.height === 720;
    }, 10000, 'the main window geometry');
  });

  test('the user menu shows the account and its balance and opens the settings page', async () => {
    // The account got a picture meanwhile (uploaded and saved the way the page does it).
    const form = new FormData();
    form.append('avatar', new Blob([kAvatarPng], { type: 'image/png' }), 'avatar.png');
    const auth = { Authorization: 'Bearer at-1' };
    const upload = await fetch(`${origin()}/api/upload/image`, { method: 'POST', headers: auth, body: form });
    assert.equal(upload.status, 200);
    const { avatar_url: avatarUrl } = await upload.json();
    const patch = await fetch(`${origin()}/api/users`, {
      method: 'PATCH', headers: { ...auth, 'Content-Type': 'application/json' }, body: JSON.stringify({ avatar_url: avatarUrl }) });
    assert.equal(patch.status, 204);

    await waitFor(() => app.web.executeScript('return document.querySelector(".user-menu-trigger") !== null'), 10000, 'the user menu');
    await click('.user-menu-trigger');
    await waitFor(async () => (await text('.user-menu-balance')) === '积分余额2,000', 10000, 'the balance');
    // Opening the menu read the user record again; the avatar arrives as a checked blob URL.
    await waitFor(() => app.web.executeScript(
      'const img = document.querySelector(".user-menu-head img.avatar"); return img !== null && img.src.startsWith("blob:") && img.complete && img.naturalWidth === 4'),
    10000, 'the avatar picture');
    await clickButton('设置');
    await waitFor(() => app.web.executeScript('return document.querySelector(".page-settings") !== null'), 10000, 'the settings page');
    assert.equal(await text('#settings-account .settings-row-value'), '138****0000');
  });

  test('the user name is changed through its dialog', async () => {
    await clickButton('编辑用户名');
    const field = await find('.username-dialog input');
    await field.clear();
    await field.sendKeys('   ');
    await clickButton('保存');
    assert.equal(await text('.username-dialog .field-error'), '用户名不能为空');
    await field.clear();
    await field.sendKeys('小明');
    await shot('settings-username.png');
    await clickButton('保存');
    await waitFor(async () => (await text('.account-name')) === '小明', 10000, 'the new name');
    const patches = (await requests()).filter((r) => r.method === 'PATCH' && r.path === '/api/users');
    assert.deepEqual(patches.at(-1).body, { username: '小明' });
    await shot('settings-account.png');
  });

  test('the login item follows the setting and the switch', async () => {
    // The setting starts on, so showing the system section registered the login item.
    await clickButton('系统');
    await waitFor(() => existsSync(entry), 10000, 'the autostart entry');
    assert.match(readFileSync(entry, 'utf8'), /^Exec=".*dravnel"$/m);
    const switchState = () => app.web.executeScript('return document.querySelector("#settings-system [role=switch]").getAttribute("aria-checked")');
    await waitFor(async () => (await switchState()) === 'true', 10000, 'the switch on');
    await shot('settings-system.png');

    await click('#settings-system [role=switch]');
    await waitFor(async () => (await switchState()) === 'false' && !existsSync(entry), 10000, 'the entry removed');
    assert.deepEqual(await app.invoke('get_auto_start'), { ok: true, value: false });
    await shot('settings-system-off.png');

    await click('#settings-system [role=switch]');
    await waitFor(async () => (await switchState()) === 'true' && existsSync(entry), 10000, 'the entry written again');
    assert.deepEqual(await app.invoke('get_auto_start'), { ok: true, value: true });
    const root = await text('#settings-system .workspace-root');
    assert.ok(root.startsWith(session.home), `the workspace root ${root}`);
  });

  test('the permission section shows the rows Linux has', async () => {
    await clickButton('授权');
    await waitFor(() => app.web.executeScript('return document.querySelectorAll("#settings-permission .settings-row").length === 2'), 10000, 'the permission rows');
    const titles = await app.web.executeScript('return [...document.querySelectorAll("#settings-permission .settings-row-title")].map((e) => e.textContent)');
    assert.deepEqual(titles, ['通知', '位置服务']);
    await shot('settings-permission.png');
  });

  test('"返回应用" leads back to the conversation page, whose user menu opens the settings again', async () => {
    await clickButton('返回应用');
    await waitFor(() => app.web.executeScript('return document.querySelector(".page-settings") === null'), 5000, 'the conversation page');
    await click('.user-menu-trigger');
    await waitFor(async () => (await text('.user-menu-head .user-menu-name')) === '小明', 10000, 'the menu with the new name');
    await shot('user-menu.png');
    await clickButton('设置');
    await waitFor(() => app.web.executeScript('return document.querySelector(".page-settings")?.dataset.section === "account"'), 10000, 'the settings page at the account');
  });

  test('signing out returns to the sign-in page', async () => {
    await clickButton('账号');
    await clickButton('退出登录');
    await waitFor(() => app.web.executeScript('return document.querySelector(".sign-out-dialog") !== null'), 5000, 'the sign-out dialog');
    await shot('settings-sign-out.png');
    await clickButton('确认');
    await waitFor(() => app.web.executeScript('return document.querySelector(".page-sign-in form") !== null'), 20000, 'the sign-in page');
    const record = await app.invoke('auth_restore_token');
    assert.ok(record.ok && record.value === null, 'the stored sign-in is gone');
    await shot('signed-out.png');
  });
});
