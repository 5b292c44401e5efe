// Buying credits in the real window against the stand-in service: the sidebar's sign-up bonus
// comes from the plan catalog; an insufficient-credit answer of the agent leads to the pricing
// page; buying opens the cashier page in a sandboxed frame; the stand-in marks the order paid, then
// completed, and the dialog follows through delivery to success while the user's credits and the
// first-purchase price change; a WeChat payment shows its QR code; a cashier address that is not
// https is refused; a redemption code brings its credits once; the credit-system notice is
// confirmed once. Screenshots of each screen go to the test artifacts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { PrivateApp, sleep, waitFor } from './harness.mjs';
import { apiBase, standInSkip, startStandIn } from './stand_in_service.mjs';

const phone = '13800001234';
const origin = () => apiBase.origin;
async function post(pathName, body = {}, token = null) {
  const headers = token ? { Authorization: `Bearer ${token}` } : {};
  const response = await fetch(origin() + pathName, { method: 'POST', headers, body: JSON.stringify(body) });
  assert.ok(response.ok, `${pathName} answered ${response.status}`);
  return response.status === 204 ? null : response.json();
}
async function requests() {
  return (await fetch(origin() + '/__stub/requests')).json();
}

describe('credits, orders and pricing against the stand-in service', { skip: standInSkip }, () => {
  const session = new PrivateApp('billing');
  let service;
  let app;
  let token;

  const find = (css) => app.web.findElement(By.css(css));
  const exists = (css) => app.web.executeScript('return document.querySelector(arguments[0]) !== null', css);
  const text = (css) => app.web.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const clickText = (css, label) =>
    app.web.executeScript(
      `const [css, label] = arguments;
       const target = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === label || e.getAttribute('aria-label') === label);
       if (!target) return false;
       target.click();
       return true;`, css, label);
  const waitForText = (css, expected, what) =>
    waitFor(async () => ((await text(css)) ?? '').includes(expected), 20000, what);
  // The web view's picture trails the page by a frame or two.
  const settledScreenshot = async (name, ms = 500) => {
    await sleep(ms);
    return app.screenshot(name);
  };

  before(async () => {
    service = await startStandIn();
    await post('/__stub/reset');
    // A user signed in with the test code; the application restores that sign-in at start.
    const signedIn = await post('/api/auth/tokens', { mobile_phone: phone, otp: '123456', channel: 1 });
    token = signedIn.access_token;
    app = await session.start();
    const stored = await app.invoke('auth_store_token', {
      accessToken: signedIn.access_token,
      refreshToken: signedIn.refresh_token,
      expiresAt: signedIn.expires_at,
      sdkAccessKey: signedIn.sdk_access_key,
      creditUpgradeConfirmed: true,
      expertFeatureConfirmed: true,
    });
    assert.equal(stored.ok, true, stored.error);
    await app.waitForPage();
    await app.web.executeScript('location.reload()');
    await app.waitForPage();
    await waitFor(() => exists('.main-view .composer-welcome .prompt-editor'), 40000, 'the signed-in welcome page');
    await waitFor(async () => (await app.invoke('vestomar_health')).value?.healthy === true, 40000, 'the agent');
  });
  after(async () => {
    try {
      await session.stop();
    } finally {
      service?.kill('SIGTERM');
    }
  });

  test('an insufficient-credit answer leads to the pricing page with the plans', async () => {
    // The foot of the task sidebar offers the sign-up bonus of the plan catalog.
    await waitForText('.task-sidebar .bonus-banner', '新用户注册即送 2,000 积分', 'the sign-up bonus banner');
    await settledScreenshot('welcome.png');
    const editor = await find('.composer-welcome .prompt-editor');
    await editor.click();
    await editor.sendKeys('/error ERR_20801');
    await (await find('.send-button')).click();
    await waitFor(() => clickText('.notice-error button', '升级额度'), 30000, 'the insufficient-credit notice');
    await waitFor(async () => (await app.web.executeScript('return document.querySelectorAll(".page-pricing .plan-card").length')) === 3,
      20000, 'the plan cards');
    assert.equal(await app.web.executeScript('return document.querySelector(".page-pricing").dataset.source'), 'insufficient_points');
    const prices = await app.web.executeScript('return [...document.querySelectorAll(".plan-card .plan-price")].map((p) => p.textContent)');
    assert.deepEqual(prices, ['限时免费', '¥9.9原价：¥49', '¥139']);
    assert.equal(await app.web.executeScript('return document.querySelector("[data-plan=experience] .plan-buy").disabled'), true);
    await settledScreenshot('pricing.png');
  });

  test('buying opens the cashier in a sandboxed frame; paid, then completed, the credits arrive', async () => {
    await (await find('[data-plan="turbo"] .plan-buy')).click();
    await waitFor(() => exists('.payment-dialog iframe.payment-cashier.loaded'), 20000, 'the cashier frame');
    const frame = await app.web.executeScript(
      'const f = document.querySelector(".payment-cashier"); return [f.getAttribute("sandbox"), f.getAttribute("src"), f.title]');
    assert.deepEqual(frame, ['allow-scripts allow-forms allow-same-origin allow-popups', `${origin()}/pay/O1001`, '支付宝支付']);
    const order = (await requests()).filter((r) => r.method === 'POST' && r.path === '/api/orders');
    assert.deepEqual(order.map((r) => r.body), [{ product_id: 1, payment_method: 1, quit_url: '', return_url: '', code: '' }]);
    assert.deepEqual(
      await app.web.executeScript('return [...document.querySelectorAll(".payment-rows dd")].map((d) => d.textContent)'),
      ['涡轮加速包', '2,000 积分', '138****1234', '¥49.00', '-¥39.10', '¥9.90']);
    await settledScreenshot('payment-alipay.png');

    await post('/__stub/orders/O1001/status', { status: 1 });
    await waitForText('.payment-dialog', '2,000 积分发放中', 'the delivery view');
    await settledScreenshot('payment-delivering.png');
    const userReads = async () => (await requests()).filter((r) => r.path === '/api/users').length;
    const readsBefore = await userReads();
    await post('/__stub/orders/O1001/status', { status: 2 });
    await waitForText('.payment-dialog', '2,000 积分已到账', 'the success view');
    assert.equal(await text('.payment-dialog h2'), '购买成功');
    await settledScreenshot('payment-succeeded.png');

    // The delivered credits are read again: the user record and the catalog that follows it.
    await waitFor(async () => (await userReads()) >= readsBefore + 2, 10000, 'the user record read again');
    assert.equal(await clickText('.payment-dialog button', '完成'), true);
    await waitFor(async () => !(await exists('.payment-dialog')), 5000, 'the dialog to close');
    // The first purchase is used: the catalog read again offers the list price.
    await waitForText('[data-plan="turbo"] .plan-price', '¥49', 'the list price after the first purchase');
    assert.equal(await exists('[data-plan="turbo"] .plan-badge'), false);
    const user = await (await fetch(`${origin()}/api/users`, { headers: { Authorization: `Bearer ${token}` } })).json();
    assert.equal(user.credits, 4000);
    // The page's user record (kept in its cache) holds the new balance.
    const cached = await app.web.executeAsyncScript(`
      const done = arguments[0];
      const open = indexedDB.open('dravnel-auth', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('user').objectStore('user').get('current');
        get.onsuccess = () => done(get.result?.credits ?? null);
        get.onerror = () => done('read failed');
      };
      open.onerror = () => done('open failed');`);
    assert.equal(cached, 4000);
  });

  test('WeChat shows a QR code of a new order, and the dialog closes', async () => {
    await (await find('[data-plan="rocket"] .plan-buy')).click();
    await waitFor(() => exists('.payment-dialog iframe.payment-cashier.loaded'), 20000, 'the order for the cashier');
    assert.equal(await clickText('.payment-channel', '微信支付'), true);
    await waitFor(() => app.web.executeScript(
      'const img = document.querySelector(".payment-qr-image"); return img !== null && img.complete && img.naturalWidth > 0'),
    20000, 'the QR picture');
    const methods = (await requests()).filter((r) => r.method === 'POST' && r.path === '/api/orders').map((r) => [r.body.product_id, r.body.payment_method]);
    assert.deepEqual(methods.slice(-2), [[2, 1], [2, 3]]);
    await settledScreenshot('payment-wechat.png');
    assert.equal(await clickText('.payment-dialog button', '关闭支付'), true);
    await waitFor(async () => !(await exists('.payment-dialog')), 5000, 'the dialog to close');
  });

  test('a cashier address that is not https is never framed', async () => {
    await post('/__stub/fault', {
      method: 'POST',
      path: '/api/orders',
      status: 200,
      body: { order_no: 'X1', payment_url: 'javascript:parent.document.title="framed"', product_name: '火箭加速包', price: 13900, payable_amount: 13900, discount_amount: 0, total_koin: 6000 },
    });
    await (await find('[data-plan="rocket"] .plan-buy')).click();
    await waitFor(() => exists('.payment-dialog [aria-label="二维码加载失败，点击重试"]'), 20000, 'the failed code');
    assert.equal(await exists('.payment-dialog iframe'), false);
    // The refusal is a 502 of the gateway, told like any service fault.
    await waitFor(async () => (await app.web.executeScript('return [...document.querySelectorAll(".toast")].map((t) => t.textContent)')).includes('服务异常，请稍后重试'),
      5000, 'the notice');
    await settledScreenshot('payment-refused-address.png');
    assert.equal(await clickText('.payment-dialog button', '关闭支付'), true);
  });

  test('a redemption code brings its credits once', async () => {
    const redeem = async (code) => {
      const input = await find('.redeem-input');
      await input.clear();
      await input.sendKeys(code);
      assert.equal(await clickText('.redeem-dialog button', '立即兑换'), true);
    };
    assert.equal(await clickText('.pricing-tools button', '兑换积分'), true);
    await waitFor(() => exists('.redeem-dialog .redeem-input'), 5000, 'the redemption dialog');
    await redeem('GIFT-100');
    await waitForText('.redeem-dialog', '100 积分已到账', 'the redeemed credits');
    await settledScreenshot('redeemed.png', 1500);
    assert.equal(await clickText('.redeem-dialog button', '完成'), true);

    assert.equal(await clickText('.pricing-tools button', '兑换积分'), true);
    await waitFor(() => exists('.redeem-dialog .redeem-input'), 5000, 'the redemption dialog again');
    await redeem(' GIFT-100 ');
    await waitForText('.redeem-error', '兑换码已使用', 'the refusal at the field');
    await settledScreenshot('redeem-refused.png', 1500);
    const bodies = (await requests()).filter((r) => r.method === 'POST' && r.path === '/api/credits/redemptions').map((r) => r.body);
    assert.deepEqual(bodies, [{ code: 'GIFT-100' }, { code: 'GIFT-100' }]);
  });

  test('an account that has not confirmed the new credit system sees the notice once', async () => {
    const record = (await app.invoke('auth_restore_token')).value;
    const stored = await app.invoke('auth_store_token', {
      accessToken: record.access_token,
      refreshToken: record.refresh_token,
      expiresAt: record.expires_at,
      creditUpgradeConfirmed: false,
      expertFeatureConfirmed: null,
      sdkAccessKey: null,
    });
    assert.equal(stored.ok, true, stored.error);
    await app.web.executeScript('location.reload()');
    await app.waitForPage();
    await waitFor(() => exists('.upgrade-notice'), 30000, 'the credit-upgrade notice');
    assert.equal(await text('.upgrade-notice h2'), '积分体系升级公告');
    await settledScreenshot('credit-upgrade-notice.png');
    assert.equal(await clickText('.upgrade-notice button', '我已知晓'), true);
    await waitFor(async () => !(await exists('.upgrade-notice')), 10000, 'the notice to close');
    const confirmations = (await requests()).filter((r) => r.path === '/api/users/credit-upgrade-confirmation');
    assert.deepEqual(confirmations.map((r) => r.method), ['POST']);
    assert.equal((await app.invoke('auth_restore_token')).value.credit_upgrade_confirmed, true);
  });
});
