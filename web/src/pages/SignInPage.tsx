// The sign-in screen: phone number, the code sent by text message after the captcha, an optional
// referral code, the agreement, and the help card. It keeps no state across displays.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import type { AuthApi, TokenResponse } from '../auth/authApi';
import { createCaptchaControl, kCaptchaButtonPrefix, kCaptchaElementPrefix, type CaptchaSettings, type CaptchaWindow } from '../auth/captcha';
import {
  codeButtonDisabled,
  codeButtonLabel,
  codeError,
  isValidPhone,
  kCodeMaxLength,
  kReferralMaxLength,
  kResendSeconds,
  loginFailureText,
  otpFailure,
  phoneError,
  sanitizeCode,
  sanitizeReferral,
  tokenFailure,
  type CaptchaState,
} from '../auth/signInRules';
import {
  kAgreementAnd,
  kAgreementLabel,
  kAgreementPrefix,
  kAgreementRequired,
  kAppName,
  kCodeLabel,
  kCodePlaceholder,
  kLegalClose,
  kLoginHelpLink,
  kLoginHelpQrAlt,
  kLoginHelpTitle,
  kPhoneLabel,
  kPhonePlaceholder,
  kPrivacyLink,
  kReferralLabel,
  kReferralOptional,
  kReferralPlaceholder,
  kSignInButton,
  kSigningIn,
  kTermsLink,
} from '../texts';
import type { Toasts } from '../ui/toasts';
import { LegalText } from './legalText';

export interface SignInPageProps {
  api: Pick<AuthApi, 'sendOtp' | 'createTokens'>;
  login: (response: TokenResponse) => Promise<void>;
  toasts: Pick<Toasts, 'show' | 'error'>;
  captcha: CaptchaSettings;
  /** The support QR code as an address the page may show (a blob URL), or null. */
  loadHelpImage?: () => Promise<string | null>;
  track: TrackEvent;
  /** A word on why the person is signed out, shown above the form (null: none). */
  notice?: () => string | null;
  /** The window the captcha script lives in (tests give their own). */
  captchaHost?: Window & CaptchaWindow;
}

/** Each captcha control gets its own number, so a fresh control never meets an old one's callbacks. */
let nextControlId = 0;

const kHelpCloseDelayMs = 150;

export function SignInPage(props: SignInPageProps) {
  const [phone, setPhone] = createSignal('');
  const [code, setCode] = createSignal('');
  const [referral, setReferral] = createSignal('');
  const [phoneErr, setPhoneErr] = createSignal<string | null>(null);
  const [codeErr, setCodeErr] = createSignal<string | null>(null);
  const [referralErr, setReferralErr] = createSignal<string | null>(null);
  const [agreed, setAgreed] = createSignal(false);
  const [agreementWarning, setAgreementWarning] = createSignal(false);
  const [countdown, setCountdown] = createSignal(0);
  const [sending, setSending] = createSignal(false);
  const [signingIn, setSigningIn] = createSignal(false);
  const [captchaState, setCaptchaState] = createSignal<CaptchaState>('initializing');
  const [controlId, setControlId] = createSignal(++nextControlId);
  const [legalOpen, setLegalOpen] = createSignal(false);
  const [helpOpen, setHelpOpen] = createSignal(false);
  const [helpImage, setHelpImage] = createSignal<string | null>(null);
  let timer: ReturnType<typeof setInterval> | undefined;
  let helpCloseTimer: ReturnType<typeof setTimeout> | undefined;
  let mounted = true;

  const host = () => props.captchaHost ?? (window as Window & CaptchaWindow);
  const phoneStatus = () => (isValidPhone(phone()) ? 'valid' : 'invalid');

  onMount(() => props.track('login_page_exposed'));
  onCleanup(() => {
    mounted = false;
    clearInterval(timer);
    clearTimeout(helpCloseTimer);
    const url = helpImage();
    if (url) URL.revokeObjectURL(url);
  });

  function startCountdown() {
    clearInterval(timer);
    setCountdown(kResendSeconds);
    timer = setInterval(() => {
      const left = countdown() - 1;
      setCountdown(Math.max(left, 0));
      if (left <= 0) clearInterval(timer);
    }, 1000);
  }

  async function requestCode(verifyParam: string) {
    if (sending() || countdown() > 0 || !isValidPhone(phone())) return;
    setSending(true);
    try {
      await props.api.sendOtp(phone().trim(), verifyParam);
      if (mounted) startCountdown();
    } catch (error) {
      const failure = otpFailure(error);
      if ('toast' in failure) props.toasts.error(failure.toast);
      else setPhoneErr(failure.phoneError);
    } finally {
      setSending(false);
      // Every attempt ends with a fresh captcha.
      if (mounted) setControlId(++nextControlId);
    }
  }

  createEffect(
    on(controlId, (id) => {
      setCaptchaState('initializing');
      const dispose = createCaptchaControl(host(), props.captcha, id, {
        onReady: () => setCaptchaState('ready'),
        onVerified: (param) => void requestCode(param),
        onFailed: (text) => {
          setCaptchaState('failed');
          props.toasts.error(text);
        },
      });
      onCleanup(dispose);
    }),
  );

  function onCodeButton() {
    props.track('verification_code_clicked', { phone_status: phoneStatus() });
    setPhoneErr(phoneError(phone()));
  }

  async function submit(event: Event) {
    event.preventDefault();
    if (signingIn()) return;
    const referralCode = referral().trim();
    props.track('login_clicked', {
      phone_status: phoneStatus(),
      code_status: code().trim() === '' ? 'empty' : 'filled',
      has_referral_code: referralCode !== '',
    });
    if (!agreed()) {
      props.toasts.show(kAgreementRequired, 'warning');
      setAgreementWarning(true);
      props.track('login_failed', { error_type: 'agreement_not_accepted' });
      return;
    }
    const errors = { phone: phoneError(phone()), code: codeError(code()) };
    setPhoneErr(errors.phone);
    setCodeErr(errors.code);
    if (errors.phone || errors.code) {
      props.track('login_failed', { error_type: 'validation_error' });
      return;
    }
    setSigningIn(true);
    try {
      let response: TokenResponse;
      try {
        response = await props.api.createTokens(phone().trim(), code().trim(), referralCode);
      } catch (error) {
        const failure = tokenFailure(error);
        props.track('login_failed', { error_type: failure.errorType });
        if ('toast' in failure) props.toasts.error(failure.toast);
        else if ('referralError' in failure) setReferralErr(failure.referralError);
        else setCodeErr(failure.codeError);
        return;
      }
      const isNewUser = response.is_new_user === true;
      props.track('login_succeeded', { source: 'app', is_new_user: isNewUser });
      if (isNewUser) {
        props.track('registration_succeeded', { source: 'app', has_referral_code: referralCode !== '' });
        if (referralCode !== '') props.track('invited_registration_succeeded', { source: 'app' });
      }
      try {
        await props.login(response);
      } catch (error) {
        props.toasts.error(loginFailureText(error));
      }
    } finally {
      if (mounted) setSigningIn(false);
    }
  }

  function openHelp() {
    clearTimeout(helpCloseTimer);
    if (helpOpen()) return;
    setHelpOpen(true);
    props.track('login_help_exposed', { source_page: 'login_page' });
    if (!helpImage() && props.loadHelpImage) {
      props.loadHelpImage().then(
        (url) => (mounted ? setHelpImage(url) : url && URL.revokeObjectURL(url)),
        () => {},
      );
    }
  }

  function closeHelpSoon() {
    clearTimeout(helpCloseTimer);
    helpCloseTimer = setTimeout(() => setHelpOpen(false), kHelpCloseDelayMs);
  }

  return (
    <section class="page page-sign-in">
      <div class="sign-in-backdrop" aria-hidden="true">
        <span class="sign-in-glow sign-in-glow-a" />
        <span class="sign-in-glow sign-in-glow-b" />
      </div>
      <div class="sign-in-card">
        <header class="sign-in-brand">
          <img class="sign-in-logo" src="/logo-128.png" alt="" />
          <h1>{kAppName}</h1>
        </header>
        <Show when={props.notice?.()}>
          {(text) => (
            <p class="sign-in-notice" role="status">
              {text()}
            </p>
          )}
        </Show>
        <form class="sign-in-form" onSubmit={submit} novalidate>
          <label class="sign-in-field">
            <span class="sign-in-label">{kPhoneLabel}</span>
            <input
              name="phone"
              type="tel"
              autocomplete="tel"
              placeholder={kPhonePlaceholder}
              value={phone()}
              classList={{ invalid: phoneErr() !== null }}
              onInput={(e) => {
                setPhone(e.currentTarget.value);
                setPhoneErr(null);
              }}
              onBlur={() => {
                if (phone() !== '') setPhoneErr(phoneError(phone()));
              }}
            />
            <Show when={phoneErr()}>{(text) => <span class="sign-in-error" role="alert">{text()}</span>}</Show>
          </label>
          <label class="sign-in-field">
            <span class="sign-in-label">{kCodeLabel}</span>
            <div class="sign-in-code-row">
              <input
                name="code"
                inputmode="numeric"
                autocomplete="one-time-code"
                maxlength={kCodeMaxLength}
                placeholder={kCodePlaceholder}
                value={code()}
                classList={{ invalid: codeErr() !== null }}
                onInput={(e) => {
                  const kept = sanitizeCode(e.currentTarget.value);
                  e.currentTarget.value = kept;
                  setCode(kept);
                  setCodeErr(null);
                }}
              />
              <div id={`${kCaptchaElementPrefix}${controlId()}`} class="sign-in-captcha-anchor" />
              <button
                id={`${kCaptchaButtonPrefix}${controlId()}`}
                type="button"
                class="sign-in-code-button"
                disabled={codeButtonDisabled({ countdown: countdown(), sending: sending(), phone: phone(), captcha: captchaState() })}
                // Bound on the element itself, ahead of the captcha's own click handler, which may
                // answer (and so disable the button) before a delegated handler would run.
                on:click={onCodeButton}
              >
                {codeButtonLabel({ countdown: countdown(), sending: sending(), phone: phone(), captcha: captchaState() })}
              </button>
            </div>
            <Show when={codeErr()}>{(text) => <span class="sign-in-error" role="alert">{text()}</span>}</Show>
          </label>
          <label class="sign-in-field">
            <span class="sign-in-label">
              {kReferralLabel}
              <span class="sign-in-optional">{kReferralOptional}</span>
            </span>
            <input
              name="referral"
              maxlength={kReferralMaxLength}
              placeholder={kReferralPlaceholder}
              value={referral()}
              classList={{ invalid: referralErr() !== null }}
              onInput={(e) => {
                const kept = sanitizeReferral(e.currentTarget.value);
                e.currentTarget.value = kept;
                setReferral(kept);
                setReferralErr(null);
              }}
            />
            <Show when={referralErr()}>{(text) => <span class="sign-in-error" role="alert">{text()}</span>}</Show>
          </label>
          <button type="submit" class="sign-in-submit" disabled={signingIn()}>
            <Show when={signingIn()} fallback={kSignInButton}>
              <span class="spinner" aria-hidden="true" />
              {kSigningIn}
            </Show>
          </button>
        </form>
        <div class="sign-in-agreement">
          <button
            type="button"
            role="checkbox"
            aria-checked={agreed()}
            aria-label={kAgreementLabel}
            class="sign-in-check"
            classList={{ checked: agreed(), warning: agreementWarning() && !agreed() }}
            onClick={() => {
              setAgreed(!agreed());
              setAgreementWarning(false);
            }}
          />
          <span>
            {kAgreementPrefix}
            <a href="#" onClick={(e) => (e.preventDefault(), setLegalOpen(true))}>
              {kTermsLink}
            </a>
            {kAgreementAnd}
            <a href="#" onClick={(e) => (e.preventDefault(), setLegalOpen(true))}>
              {kPrivacyLink}
            </a>
          </span>
        </div>
      </div>
      <div class="sign-in-help" onMouseEnter={openHelp} onMouseLeave={closeHelpSoon}>
        <button type="button" class="sign-in-help-link" onFocus={openHelp} onBlur={closeHelpSoon}>
          {kLoginHelpLink}
        </button>
        <Show when={helpOpen()}>
          <div class="sign-in-help-card" role="dialog" aria-label={kLoginHelpTitle}>
            <h2>{kLoginHelpTitle}</h2>
            <Show when={helpImage()} fallback={<div class="sign-in-help-qr placeholder">{kLoginHelpQrAlt}</div>}>
              {(url) => <img class="sign-in-help-qr" src={url()} alt={kLoginHelpQrAlt} />}
            </Show>
          </div>
        </Show>
      </div>
      <Show when={legalOpen()}>
        <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && setLegalOpen(false)}>
          <div class="legal-modal" role="dialog" aria-modal="true" aria-label={`${kTermsLink}${kAgreementAnd}${kPrivacyLink}`}>
            <LegalText />
            <button type="button" class="legal-close" onClick={() => setLegalOpen(false)}>
              {kLegalClose}
            </button>
          </div>
        </div>
      </Show>
    </section>
  );
}
