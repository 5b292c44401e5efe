// A newcomer's sign-in in the real window, against the stand-in service started the way
// scripts/run starts it: the captcha stand-in loads from the configured origin, the code request
// and the test code sign the user in, the window takes its main layout, the sign-in record goes
// to the keychain and the user cache keeps no model key; an access token that the service
// declares expired is refreshed once and the session goes on.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { PrivateApp, sleep, waitFor } from './harness.mjs';
import { apiBase, standInSkip, startStandIn } from './stand_in_service.mjs';

const origin = () => apiBase.origin;
async function control(pathName, body = {}) {
  const response = await fetch(origin() + pathName, { method: 'POST', body: JSON.stringify(body) });
  assert.ok(response.ok, `${pathName} answered ${response.status}`);
}
async function requests() {
  return (await fetch(origin() + '/__stub/requests')).json();
}

describe('sign-in against the stand-in service', { skip: standInSkip }, () => {
  const session = new PrivateApp('sign-in');
  let service;
  let app;
  before(async () => {
    service = await startStandIn();
    await control('/__stub/reset');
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
  // The web view's picture trails the page by a frame or two.
  const settledScreenshot = async (name) => {
    await sleep(400);
    return app.screenshot(name);
  };
  const text = (css) => app.web.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);

  /** With the number typed and the captcha ready: asks for the code, enters the test code, agrees
   * and signs in, then waits for the main view. */
  async function requestCodeAndSignIn(afterCode = async () => {}, filledShot = null) {
    await (await find('.sign-in-code-button')).click();
    await waitFor(async () => /^重新发送 \d+s$/.test((await text('.sign-in-code-button')) ?? ''), 10000, 'the resend countdown');
    await afterCode();
    await (await find('input[name="code"]')).sendKeys('123456');
    await (await find('[aria-label="同意服务条款和隐私政策"]')).click();
    if (filledShot) await settledScreenshot(filledShot);
    await (await find('.sign-in-submit')).click();
    await waitFor(() => app.web.executeScript('return document.querySelector(".main-view") !== null'), 20000, 'the main view');
  }

  test('a newcomer signs in with the test code and lands on the main layout', async () => {
    await waitFor(() => app.web.executeScript('return document.querySelector(".page-sign-in form") !== null'), 20000, 'the sign-in form');
    // The captcha stand-in came from the configured origin and made the code button usable once
    // a valid number is typed.
    await (await find('input[name="phone"]')).sendKeys('13800000000');
    await waitFor(async () => (await text('.sign-in-code-button')) === '获取验证码', 10000, 'the captcha to be ready');
    assert.equal(await app.web.executeScript('return document.getElementById("aliyun-captcha-v3-script").src'), `${origin()}/captcha/captcha.js`);
    // The page's stylesheet applies (a stylesheet served without its type would be dropped).
    assert.equal(await app.web.executeScript('return getComputedStyle(document.querySelector(".sign-in-submit")).borderRadius'), '10px');
    await settledScreenshot('sign-in.png');

    // The help card's QR picture comes through the allowed HTTP client as a blob URL.
    await app.web.executeScript('document.querySelector(".sign-in-help-link").focus()');
    await waitFor(() => app.web.executeScript(
      'const img = document.querySelector("img.sign-in-help-qr"); return img !== null && img.src.startsWith("blob:") && img.complete && img.naturalWidth > 0'),
    10000, 'the support QR picture');
    await settledScreenshot('sign-in-help.png');
    await app.web.executeScript('document.querySelector(".sign-in-help-link").blur()');

    await requestCodeAndSignIn(async () => {
      const otp = (await requests()).filter((r) => r.path === '/api/auth/otp');
      assert.equal(otp.length, 1);
      assert.deepEqual(otp[0].body, { mobile_phone: '13800000000', captcha_verify_param: 'stub-verify:1', channel: 1 });
    }, 'sign-in-filled.png');
    await waitFor(async () => {
      const size = await app.invoke('plugin:window|inner_size', { label: 'main' });
      return size.ok && size.value.width === 1200 && size.value.height === 720;
    }, 10000, 'the main window geometry');
    await settledScreenshot('signed-in.png');

    const tokens = (await requests()).filter((r) => r.path === '/api/auth/tokens');
    assert.deepEqual(tokens.map((r) => r.body), [{ mobile_phone: '13800000000', otp: '123456', channel: 1 }]);
    const record = await app.invoke('auth_restore_token');
    assert.equal(record.ok, true);
    assert.equal(record.value.access_token, 'at-1');
    assert.equal(record.value.sdk_access_key, 'stub-sdk-key');
  });

  test('the user cache in the page keeps the user without the model key', async () => {
    const cached = await app.web.executeAsyncScript(`
      const done = arguments[0];
      const open = indexedDB.open('dravnel-auth', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('user').objectStore('user').get('current');
        get.onsuccess = () => done(get.result ?? null);
        get.onerror = () => done('read failed');
      };
      open.onerror = () => done('open failed');`);
    assert.equal(cached.username, '测试用户');
    assert.equal(cached.has_api_key, true);
    assert.ok(!('api_key' in cached), 'no model key in the cache');
    assert.ok(!JSON.stringify(cached).includes('stub-model-key'));
  });

  // The expert catalog's request at start-up meets the expired token beside the user read.
  test('an expired access token is refreshed once and the session goes on', async () => {
    await control('/__stub/tokens/expire-access');
    await app.web.executeScript('location.reload()');
    // The old document can still answer right after the reload call, so the refresh itself is waited for.
    const refreshes = async () => (await requests()).filter((r) => r.path === '/api/auth/tokens/refresh').length;
    await waitFor(async () => (await refreshes()) > 0, 20000, 'the token refresh after the reload');
    await waitFor(() => app.web.executeScript('return document.readyState === "complete" && document.querySelector(".main-view") !== null'), 20000, 'the main view after the reload');
    const log = await requests();
    assert.equal(log.filter((r) => r.path === '/api/auth/tokens/refresh').length, 1, 'exactly one refresh');
    // The user read after the reload meets the expired token; it and every later read (other screens
    // read the user too) go out with the refreshed one.
    const users = log.filter((r) => r.path === '/api/users').map((r) => r.authorization);
    const sinceExpiry = users.slice(users.lastIndexOf('Bearer at-1'));
    assert.ok(sinceExpiry.length >= 2, `user reads: ${users.join(', ')}`);
    assert.deepEqual(new Set(sinceExpiry.slice(1)), new Set(['Bearer at-2']));
    const record = await app.invoke('auth_restore_token');
    assert.equal(record.value.refresh_token, 'rt-2', 'the rotated tokens are stored');
  });

  // A start that cannot reach the service, for an account whose cached user had no model key,
  // leaves the person signed out and the page says why; once the service answers they sign in.
  test('an offline start without a model key says so on the sign-in page, and signing in still works', async () => {
    const written = await app.web.executeAsyncScript(`
      const done = arguments[0];
      const open = indexedDB.open('dravnel-auth', 1);
      open.onsuccess = () => {
        const store = open.result.transaction('user', 'readwrite').objectStore('user');
        const get = store.get('current');
        get.onsuccess = () => {
          const put = store.put({ ...get.result, has_api_key: false }, 'current');
          put.onsuccess = () => done(true);
          put.onerror = () => done(false);
        };
      };
      open.onerror = () => done(false);`);
    assert.equal(written, true);
    await control('/__stub/fault', { method: 'GET', path: '/api/users', status: 503, body: 'down', times: 50 });
    await app.web.executeScript('location.reload()');
    await waitFor(async () => (await text('.sign-in-notice')) === '暂时无法连接服务，本机没有可用的 API Key，请联网后重新登录', 20000, 'the notice on the sign-in page');
    await waitFor(async () => (await text('.sign-in-code-button')) !== '初始化中...', 10000, 'the captcha to settle');
    await settledScreenshot('sign-in-offline-no-key.png');
    const record = await app.invoke('auth_restore_token');
    assert.equal(record.value ?? null, null, 'the stored record is cleared');

    await control('/__stub/reset');
    await (await find('input[name="phone"]')).sendKeys('13800000000');
    await waitFor(async () => (await text('.sign-in-code-button')) === '获取验证码', 10000, 'the captcha to be ready');
    await requestCodeAndSignIn();
    assert.equal(await text('.sign-in-notice'), null);
  });
});
