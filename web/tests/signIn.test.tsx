import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TokenResponse } from '../src/auth/authApi';
import { createCaptchaControl, kCaptchaScriptId, type CaptchaOptions, type CaptchaWindow } from '../src/auth/captcha';
import {
  codeButtonDisabled,
  codeButtonLabel,
  phoneError,
  sanitizeCode,
  sanitizeReferral,
  tokenFailure,
  otpFailure,
  type CodeButtonState,
} from '../src/auth/signInRules';
import { ApiError } from '../src/client/serviceClient';
import { SignInPage, type SignInPageProps } from '../src/pages/SignInPage';
import {
  kAgreementLabel,
  kAgreementRequired,
  kCaptchaEmptyParam,
  kCaptchaScriptInitFailed,
  kCaptchaScriptLoadFailed,
  kCaptchaUnavailableButton,
  kGetCode,
  kOfflineNoKeyNotice,
  kPhoneInvalid,
  kPhoneRequired,
  kSignInNetworkError,
  kSignInServiceError,
} from '../src/texts';
import { flush } from './support/deferred';

type Host = Window & CaptchaWindow;
const host = window as Host;

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  delete host.initAliyunCaptcha;
  // Settles a load still in flight, so the next test starts without one.
  document.getElementById(kCaptchaScriptId)?.dispatchEvent(new Event('error'));
  document.getElementById(kCaptchaScriptId)?.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('field rules', () => {
  const phones: [string, string | null][] = [
    ['13800000000', null],
    ['  19912345678 ', null],
    ['12800000000', kPhoneInvalid],
    ['1380000000', kPhoneInvalid],
    ['138000000001', kPhoneInvalid],
    ['23800000000', kPhoneInvalid],
    ['   ', kPhoneRequired],
  ];
  for (const [text, expected] of phones) it(`phone "${text}" → ${expected ?? 'valid'}`, () => expect(phoneError(text)).toBe(expected));

  const typed: [string, (t: string) => string, string][] = [
    ['a1 2-3b4', sanitizeCode, '1234'],
    ['1234567', sanitizeCode, '123456'],
    ['  AB C', sanitizeReferral, 'AB C'],
    ['x'.repeat(40), sanitizeReferral, 'x'.repeat(32)],
  ];
  for (const [text, rule, kept] of typed) it(`keeps "${kept}" of "${text}"`, () => expect(rule(text)).toBe(kept));
});

describe('the code button', () => {
  const ready: CodeButtonState = { countdown: 0, sending: false, phone: '13800000000', captcha: 'ready' };
  const cases: [string, Partial<CodeButtonState>, string, boolean][] = [
    ['ready', {}, kGetCode, false],
    ['counting down', { countdown: 42 }, '重新发送 42s', true],
    ['sending', { sending: true }, '发送中...', true],
    ['captcha initializing', { captcha: 'initializing' }, '初始化中...', true],
    ['captcha failed', { captcha: 'failed' }, kCaptchaUnavailableButton, true],
    ['invalid phone', { phone: '12800000000' }, kGetCode, true],
  ];
  for (const [name, change, label, disabled] of cases) {
    it(name, () => {
      const state = { ...ready, ...change };
      expect([codeButtonLabel(state), codeButtonDisabled(state)]).toEqual([label, disabled]);
    });
  }
});

describe('where failures show', () => {
  const tokens: [string, unknown, object][] = [
    ['5xx', new ApiError('x', 502), { errorType: 'server_error', toast: kSignInServiceError }],
    ['bad referral', new ApiError('邀请码无效', 400), { errorType: 'invalid_referral_code', referralError: '邀请码无效' }],
    ['wrong code', new ApiError('验证码错误', 400), { errorType: 'authentication_failed', codeError: '验证码错误' }],
    ['a 409 mentioning the referral goes to the code field', new ApiError('邀请码冲突', 409), { errorType: 'authentication_failed', codeError: '邀请码冲突' }],
    ['network', new TypeError('failed'), { errorType: 'network_error', toast: kSignInNetworkError }],
  ];
  for (const [name, error, expected] of tokens) it(`token request: ${name}`, () => expect(tokenFailure(error)).toEqual(expected));

  const otps: [string, unknown, object][] = [
    ['5xx', new ApiError('x', 500), { toast: kSignInServiceError }],
    ['4xx', new ApiError('请求过于频繁', 429), { phoneError: '请求过于频繁' }],
    ['network', new Error('x'), { toast: kSignInNetworkError }],
  ];
  for (const [name, error, expected] of otps) it(`code request: ${name}`, () => expect(otpFailure(error)).toEqual(expected));
});

describe('the captcha loader', () => {
  const settings = { scriptUrl: 'https://captcha.test/sdk.js', prefix: 'abc123', sceneId: 'scene001' };
  const events = () => ({ onReady: vi.fn(), onVerified: vi.fn(), onFailed: vi.fn() });

  it('adds one async script element with the fixed id and fails when it cannot load', async () => {
    const e = events();
    createCaptchaControl(host, settings, 1, e);
    const script = document.getElementById(kCaptchaScriptId) as HTMLScriptElement;
    expect([script.src, script.async, host.AliyunCaptchaConfig]).toEqual([settings.scriptUrl, true, { region: 'cn', prefix: 'abc123' }]);
    script.dispatchEvent(new Event('error'));
    await vi.waitFor(() => expect(e.onFailed).toHaveBeenCalledWith(kCaptchaScriptLoadFailed));
  });

  it('fails when the loaded script defines no function, and tries again for the next control', async () => {
    const e = events();
    createCaptchaControl(host, settings, 1, e);
    document.getElementById(kCaptchaScriptId)!.dispatchEvent(new Event('load'));
    await vi.waitFor(() => expect(e.onFailed).toHaveBeenCalledWith(kCaptchaScriptInitFailed));
    createCaptchaControl(host, settings, 2, events());
    expect(document.querySelectorAll(`#${kCaptchaScriptId}`)).toHaveLength(1);
  });

  it('never loads a script from a plain-http remote address', async () => {
    const e = events();
    createCaptchaControl(host, { ...settings, scriptUrl: 'http://captcha.test/sdk.js' }, 1, e);
    await vi.waitFor(() => expect(e.onFailed).toHaveBeenCalledWith(kCaptchaScriptLoadFailed));
    expect(document.getElementById(kCaptchaScriptId)).toBeNull();
  });

  it('reports only the first error, refuses an empty verification and ignores callbacks after disposal', async () => {
    let options!: CaptchaOptions;
    host.initAliyunCaptcha = (o) => void (options = o);
    const e = events();
    const dispose = createCaptchaControl(host, settings, 7, e);
    await flush();
    expect(options).toMatchObject({ SceneId: 'scene001', mode: 'popup', element: '#aliyun-captcha-element-7', button: '#aliyun-captcha-button-7' });
    options.getInstance({});
    options.success('  ');
    options.onError({ code: 'Later' });
    expect(e.onReady).toHaveBeenCalledTimes(1);
    expect(e.onFailed.mock.calls).toEqual([[kCaptchaEmptyParam]]);

    const e2 = events();
    const dispose2 = createCaptchaControl(host, settings, 8, e2);
    await flush();
    dispose2();
    options.success('stub-verify:1');
    options.onError({ msg: 'boom' });
    expect([e2.onVerified.mock.calls, e2.onFailed.mock.calls]).toEqual([[], []]);
    dispose();
  });
});

/** A captcha stand-in in the page: ready at once, a click on the code button solves it. */
function installCaptcha() {
  let n = 0;
  host.initAliyunCaptcha = (options) => {
    options.getInstance({});
    document.querySelector(options.button)?.addEventListener('click', () => options.success(`stub-verify:${++n}`));
  };
}

function mount(overrides: Partial<SignInPageProps> = {}) {
  const props: SignInPageProps = {
    api: { sendOtp: vi.fn(async () => ({})), createTokens: vi.fn(async (): Promise<TokenResponse> => ({ access_token: 'a', refresh_token: 'r', expires_at: 9, is_new_user: true })) },
    login: vi.fn(async () => {}),
    toasts: { show: vi.fn(), error: vi.fn() },
    captcha: { scriptUrl: 'https://captcha.test/sdk.js', prefix: 'abc123', sceneId: 'scene001' },
    track: vi.fn(),
    captchaHost: host,
    ...overrides,
  };
  const root = document.createElement('div');
  document.body.appendChild(root);
  const dispose = render(() => <SignInPage {...props} />, root);
  const $ = <T extends Element>(selector: string) => root.querySelector(selector) as T;
  const type = (name: string, value: string) => {
    const input = $<HTMLInputElement>(`input[name="${name}"]`);
    input.value = value;
    input.dispatchEvent(new InputEvent('input', { bubbles: true }));
  };
  const codeButton = () => $<HTMLButtonElement>('.sign-in-code-button');
  const submit = () => $<HTMLFormElement>('form').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  const agree = () => $<HTMLButtonElement>(`[aria-label="${kAgreementLabel}"]`).click();
  return { props, root, $, type, codeButton, submit, agree, dispose: () => (dispose(), root.remove()) };
}

describe('the sign-in screen', () => {
  it('sends the code after the captcha, then counts down 60 seconds before offering it again', async () => {
    vi.useFakeTimers();
    installCaptcha();
    const page = mount();
    page.type('phone', ' 13800000000 ');
    await vi.advanceTimersByTimeAsync(0);
    expect(page.codeButton().disabled).toBe(false);
    page.codeButton().click();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.props.api.sendOtp).toHaveBeenCalledWith('13800000000', 'stub-verify:1');
    expect(page.props.track).toHaveBeenCalledWith('verification_code_clicked', { phone_status: 'valid' });
    expect(page.codeButton().textContent).toBe('重新发送 60s');
    await vi.advanceTimersByTimeAsync(59_000);
    expect([page.codeButton().textContent, page.codeButton().disabled]).toEqual(['重新发送 1s', true]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([page.codeButton().textContent, page.codeButton().disabled]).toEqual([kGetCode, false]);
    page.dispose();
  });

  it('sends nothing while the agreement is unticked, and outlines the box', async () => {
    installCaptcha();
    const page = mount();
    page.type('phone', '13800000000');
    page.type('code', '123456');
    page.submit();
    await flush();
    expect(page.props.api.createTokens).not.toHaveBeenCalled();
    expect(page.props.toasts.show).toHaveBeenCalledWith(kAgreementRequired, 'warning');
    expect(page.$(`[aria-label="${kAgreementLabel}"]`).classList.contains('warning')).toBe(true);
    expect(page.props.track).toHaveBeenCalledWith('login_failed', { error_type: 'agreement_not_accepted' });
    page.dispose();
  });

  it('marks the referral field for a 400 about the referral code', async () => {
    installCaptcha();
    const page = mount({
      api: {
        sendOtp: vi.fn(),
        createTokens: vi.fn(async () => {
          throw new ApiError('邀请码不存在', 400, { field: 'referral_code' });
        }),
      },
    });
    page.agree();
    page.type('phone', '13800000000');
    page.type('code', '12ab3456');
    page.type('referral', '  BAD');
    page.submit();
    await vi.waitFor(() => expect(page.root.textContent).toContain('邀请码不存在'));
    expect(page.props.api.createTokens).toHaveBeenCalledWith('13800000000', '123456', 'BAD');
    expect(page.$('input[name="referral"]').classList.contains('invalid')).toBe(true);
    expect(page.$('input[name="code"]').classList.contains('invalid')).toBe(false);
    page.dispose();
  });

  it('signs in a new invited user and reports it', async () => {
    installCaptcha();
    const page = mount();
    page.agree();
    page.type('phone', '13800000000');
    page.type('code', '123456');
    page.type('referral', 'ABC123');
    page.submit();
    await vi.waitFor(() => expect(page.props.login).toHaveBeenCalledTimes(1));
    const events = (page.props.track as ReturnType<typeof vi.fn>).mock.calls.map(([name]) => name);
    expect(events).toEqual(expect.arrayContaining(['login_clicked', 'login_succeeded', 'registration_succeeded', 'invited_registration_succeeded']));
    page.dispose();
  });

  it('says why the person is signed out, and still signs in while the word shows', async () => {
    installCaptcha();
    const [notice, setNotice] = createSignal<string | null>(kOfflineNoKeyNotice);
    const page = mount({ notice });
    expect(page.$('[role="status"]')?.textContent).toBe(kOfflineNoKeyNotice);
    page.agree();
    page.type('phone', '13800000000');
    page.type('code', '123456');
    page.submit();
    await vi.waitFor(() => expect(page.props.login).toHaveBeenCalledTimes(1));
    setNotice(null);
    expect(page.$('[role="status"]')).toBeNull();
    page.dispose();
  });

  it('leaves the code button disabled with "验证不可用" after the captcha fails', async () => {
    host.initAliyunCaptcha = (options) => options.onError({ code: 'StubError', msg: 'stub' });
    const page = mount();
    page.type('phone', '13800000000');
    await vi.waitFor(() => expect(page.codeButton().textContent).toBe(kCaptchaUnavailableButton));
    expect(page.codeButton().disabled).toBe(true);
    expect(page.props.toasts.error).toHaveBeenCalledWith('验证码初始化失败：stub');
    page.dispose();
  });
});
