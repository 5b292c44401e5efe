// The sign-in screen's rules, apart from its markup: field rules, the code button, and which
// failure goes where.
import { ApiError } from '../client/serviceClient';
import {
  kCaptchaInitializing,
  kCaptchaUnavailableButton,
  kCodeInvalid,
  kGetCode,
  kPhoneInvalid,
  kPhoneRequired,
  kSendingCode,
  kSignInFailed,
  kSignInNetworkError,
  kSignInServiceError,
  resendIn,
} from '../texts';

export const kPhoneRule = /^1[3-9]\d{9}$/;
export const kCodeMaxLength = 6;
export const kReferralMaxLength = 32;
export const kResendSeconds = 60;

export const isValidPhone = (text: string) => kPhoneRule.test(text.trim());

/** The phone field's error, or null. */
export function phoneError(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return kPhoneRequired;
  return kPhoneRule.test(trimmed) ? null : kPhoneInvalid;
}

export const codeError = (text: string): string | null => (text.trim() === '' ? kCodeInvalid : null);

/** What the code field keeps of what was typed: digits only, at most six. */
export const sanitizeCode = (text: string) => text.replace(/\D/g, '').slice(0, kCodeMaxLength);

/** What the referral field keeps: no leading white space, at most 32 characters. */
export const sanitizeReferral = (text: string) => text.replace(/^\s+/, '').slice(0, kReferralMaxLength);

export type CaptchaState = 'initializing' | 'ready' | 'failed';

export interface CodeButtonState {
  countdown: number;
  sending: boolean;
  phone: string;
  captcha: CaptchaState;
}

export function codeButtonLabel(state: CodeButtonState): string {
  if (state.captcha === 'failed') return kCaptchaUnavailableButton;
  if (state.countdown > 0) return resendIn(state.countdown);
  if (state.sending) return kSendingCode;
  if (state.captcha === 'initializing') return kCaptchaInitializing;
  return kGetCode;
}

export const codeButtonDisabled = (state: CodeButtonState) =>
  state.sending || state.countdown > 0 || !isValidPhone(state.phone) || state.captcha !== 'ready';

/** Where a failed code request shows. */
export type OtpFailure = { toast: string } | { phoneError: string };

export function otpFailure(error: unknown): OtpFailure {
  if (error instanceof ApiError) return error.status >= 500 ? { toast: kSignInServiceError } : { phoneError: error.message };
  return { toast: kSignInNetworkError };
}

export type LoginErrorType = 'server_error' | 'invalid_referral_code' | 'authentication_failed' | 'network_error';

/** Where a failed token request shows, and how the analytics name it. */
export type TokenFailure = { errorType: LoginErrorType } & ({ toast: string } | { codeError: string } | { referralError: string });

export function tokenFailure(error: unknown): TokenFailure {
  if (!(error instanceof ApiError)) return { errorType: 'network_error', toast: kSignInNetworkError };
  if (error.status >= 500) return { errorType: 'server_error', toast: kSignInServiceError };
  if (error.status === 400 && error.message.includes('邀请码')) return { errorType: 'invalid_referral_code', referralError: error.message };
  return { errorType: 'authentication_failed', codeError: error.message };
}

/** The toast of a sign-in that failed after the tokens arrived. */
export function loginFailureText(error: unknown): string {
  if (error instanceof ApiError && error.status >= 500) return kSignInServiceError;
  if (error instanceof Error) return error.message;
  return kSignInFailed;
}
