// The deployment's service settings, fixed when the interface is built (from the "service" member
// of the deployment configuration; see web/build/deployment.ts).

export interface ServiceSettings {
  /** The maker's service, up to and including its "/api" path. */
  apiBaseUrl: string;
  /** The captcha script; the page's content-security policy admits exactly its origin. */
  captchaScriptUrl: string;
  /** The captcha account prefix (6 lower-case letters and digits). */
  captchaPrefix: string;
  /** The captcha scene (8 lower-case letters and digits). */
  captchaSceneId: string;
  /** Where the interface's help pictures (the support QR code) are kept. */
  staticImageHost: string;
  /** The product's help centre, opened in the system browser (its contact page from error notices). */
  helpCenterUrl: string;
}

declare const __DRAVNEL_SERVICE_SETTINGS__: ServiceSettings | undefined;

export const kDefaultApiBaseUrl = 'https://api.dravnel.cn/api';
export const kDefaultHelpCenterUrl = 'https://www.dravnel.cn';

export const serviceSettings: ServiceSettings =
  typeof __DRAVNEL_SERVICE_SETTINGS__ === 'undefined'
    ? {
        apiBaseUrl: kDefaultApiBaseUrl,
        captchaScriptUrl: '',
        captchaPrefix: '',
        captchaSceneId: '',
        staticImageHost: '',
        helpCenterUrl: kDefaultHelpCenterUrl,
      }
    : __DRAVNEL_SERVICE_SETTINGS__;

/** The base every request path is appended to: trimmed, the default when empty, no trailing "/". */
export function normalizeBaseUrl(text: string | undefined): string {
  const trimmed = (text ?? '').trim();
  return (trimmed === '' ? kDefaultApiBaseUrl : trimmed).replace(/\/+$/, '');
}

const kLoopbackHost = /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/;

/** Scripts and service calls go to https, or to plain http only on this machine's loopback. */
export function isSecureServiceUrl(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === 'https:' || (url.protocol === 'http:' && kLoopbackHost.test(url.hostname));
  } catch {
    return false;
  }
}
