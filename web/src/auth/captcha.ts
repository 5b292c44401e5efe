// The slider captcha of the sign-in screen: the vendor's script, loaded once at run time from the
// configured address (https, or plain http to a loopback stand-in; the page's content-security
// policy admits that origin and no other), and one control per code request.
import { isSecureServiceUrl } from '../client/serviceSettings';
import {
  captchaInitFailedWith,
  kCaptchaEmptyParam,
  kCaptchaInitFailed,
  kCaptchaScriptInitFailed,
  kCaptchaScriptLoadFailed,
  kCaptchaUnavailable,
} from '../texts';

export const kCaptchaScriptId = 'aliyun-captcha-v3-script';
export const kCaptchaElementPrefix = 'aliyun-captcha-element-';
export const kCaptchaButtonPrefix = 'aliyun-captcha-button-';
export const kLogCaptchaInitFailed = '[aliyun-captcha] initialization failed';

export interface CaptchaOptions {
  SceneId: string;
  mode: 'popup';
  element: string;
  button: string;
  delayBeforeSuccess: boolean;
  language: string;
  slideStyle: { width: number; height: number };
  getInstance: (instance: unknown) => void;
  success: (verifyParam: unknown) => void;
  onError: (error: unknown) => void;
}

export interface CaptchaWindow {
  AliyunCaptchaConfig?: { region: string; prefix: string };
  initAliyunCaptcha?: (options: CaptchaOptions) => void;
}

export interface CaptchaSettings {
  scriptUrl: string;
  prefix: string;
  sceneId: string;
}

type Host = Window & CaptchaWindow;

let loading: Promise<void> | null = null;

/** Loads the vendor script unless its function is already there; a failed load is not remembered. */
export function loadCaptchaScript(host: Host, scriptUrl: string): Promise<void> {
  if (typeof host.initAliyunCaptcha === 'function') return Promise.resolve();
  if (loading) return loading;
  loading = new Promise<void>((resolve, reject) => {
    if (!isSecureServiceUrl(scriptUrl)) {
      reject(new Error(kCaptchaScriptLoadFailed));
      return;
    }
    const doc = host.document;
    doc.getElementById(kCaptchaScriptId)?.remove();
    const script = doc.createElement('script');
    script.id = kCaptchaScriptId;
    script.async = true;
    script.src = scriptUrl;
    script.addEventListener('load', () =>
      typeof host.initAliyunCaptcha === 'function' ? resolve() : reject(new Error(kCaptchaScriptInitFailed)),
    );
    script.addEventListener('error', () => reject(new Error(kCaptchaScriptLoadFailed)));
    doc.head.appendChild(script);
  }).finally(() => {
    loading = null;
  });
  return loading;
}

export interface CaptchaControlEvents {
  onReady: () => void;
  onVerified: (verifyParam: string) => void;
  /** The control's first error; it stays failed afterwards. */
  onFailed: (text: string) => void;
}

function reasonOf(error: unknown): string {
  if (error && typeof error === 'object') {
    const { msg, code } = error as { msg?: unknown; code?: unknown };
    if (typeof msg === 'string' && msg !== '') return msg;
    if (typeof code === 'string' && code !== '') return code;
  }
  return '';
}

/**
 * Creates one captcha control bound to the container and button numbered `id`. Answers its
 * disposal: callbacks that arrive afterwards are ignored.
 */
export function createCaptchaControl(host: Host, settings: CaptchaSettings, id: number, events: CaptchaControlEvents): () => void {
  let disposed = false;
  let failed = false;
  const fail = (text: string) => {
    if (disposed || failed) return;
    failed = true;
    console.error(kLogCaptchaInitFailed, text);
    events.onFailed(text);
  };
  host.AliyunCaptchaConfig = { region: 'cn', prefix: settings.prefix };
  loadCaptchaScript(host, settings.scriptUrl).then(
    () => {
      if (disposed) return;
      const init = host.initAliyunCaptcha;
      if (typeof init !== 'function') {
        fail(kCaptchaUnavailable);
        return;
      }
      init({
        SceneId: settings.sceneId,
        mode: 'popup',
        element: `#${kCaptchaElementPrefix}${id}`,
        button: `#${kCaptchaButtonPrefix}${id}`,
        delayBeforeSuccess: false,
        language: 'cn',
        slideStyle: { width: 360, height: 40 },
        getInstance: () => {
          if (!disposed && !failed) events.onReady();
        },
        success: (verifyParam) => {
          if (disposed || failed) return;
          if (typeof verifyParam !== 'string' || verifyParam.trim() === '') {
            fail(kCaptchaEmptyParam);
            return;
          }
          events.onVerified(verifyParam);
        },
        onError: (error) => {
          const reason = reasonOf(error);
          fail(reason === '' ? kCaptchaInitFailed : captchaInitFailedWith(reason));
        },
      });
    },
    (error: Error) => fail(error.message),
  );
  return () => {
    disposed = true;
  };
}
