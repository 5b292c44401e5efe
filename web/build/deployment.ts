// The deployment settings the interface is built with. They come from the same configuration file
// as the back end's (src/config/app-config.json unless DRAVNEL_APP_CONFIG names another), from its
// "service" member: where the maker's service answers, the captcha script and its account, the
// static image host, the help centre, and where usage events go. The hosts that the entry page's
// content-security policy admits follow from them; the payment hosts may be replaced through the
// environment variable named beside them (a list separated by blanks or commas).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventUrl, type AnalyticsSettings, type BuildKind } from '../src/analytics/settings.ts';

export interface DeploymentHosts {
  /** The captcha service: its script, its styles and the calls it makes. */
  captchaOrigins: string[];
  /** The analytics endpoint, reached with the web view's own fetch. */
  analyticsOrigins: string[];
  /** The payment provider's cashier page, shown in a frame of the payment dialog. */
  paymentFrameOrigins: string[];
}

/** What the interface reads at run time (see src/client/serviceSettings.ts). */
export interface ServiceSettings {
  apiBaseUrl: string;
  captchaScriptUrl: string;
  captchaPrefix: string;
  captchaSceneId: string;
  staticImageHost: string;
  helpCenterUrl: string;
}

export interface Deployment {
  service: ServiceSettings;
  analytics: AnalyticsSettings;
  build: BuildKind;
  hosts: DeploymentHosts;
}

export const kDefaultDeploymentHosts: DeploymentHosts = {
  captchaOrigins: ['https://o.alicdn.com', 'https://*.captcha-open.aliyuncs.com'],
  analyticsOrigins: [],
  paymentFrameOrigins: ['https://*.alipay.com'],
};

const here = path.dirname(fileURLToPath(import.meta.url));
export const kDefaultAppConfig = path.resolve(here, '../../src/config/app-config.json');

const listFrom = (value: string | undefined, fallback: string[]) =>
  value === undefined ? fallback : value.split(/[\s,]+/).filter((entry) => entry !== '');

const kLoopbackHost = /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/;

/** An address the service settings may name: https, or plain http to a loopback host. */
export function isAllowedServiceUrl(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.username || url.password) return false;
  return url.protocol === 'https:' || (url.protocol === 'http:' && kLoopbackHost.test(url.hostname));
}

function loopbackHttpOrigins(text: string): string[] {
  const url = new URL(text);
  return url.protocol === 'http:' && kLoopbackHost.test(url.hostname) ? [url.origin] : [];
}

class DeploymentError extends Error {
  constructor(file: string, text: string) {
    super(`${file}: ${text}`);
    this.name = 'DeploymentError';
  }
}

/** Reads and checks the "service" member of a configuration; a broken setting stops the build. */
export function serviceSettingsFrom(config: unknown, file: string): { service: ServiceSettings; captchaOrigins: string[] } {
  const fail = (text: string): never => {
    throw new DeploymentError(file, text);
  };
  const member = (value: unknown, key: string): unknown =>
    value && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined;
  const text = (value: unknown, where: string, rule?: RegExp): string => {
    if (typeof value !== 'string' || value.trim() === '') return fail(`setting \`${where}\` must be a non-empty text`);
    if (rule && !rule.test(value)) return fail(`setting \`${where}\` does not match ${rule}: ${value}`);
    return value.trim();
  };
  const address = (value: unknown, where: string): string => {
    const url = text(value, where);
    if (!isAllowedServiceUrl(url)) fail(`setting \`${where}\` must be an https URL (plain http only to loopback hosts): ${url}`);
    return url;
  };
  const service = member(config, 'service');
  if (!service || typeof service !== 'object') fail('missing setting `service`');
  const captcha = member(service, 'captcha');
  const settings: ServiceSettings = {
    apiBaseUrl: address(member(service, 'api_base_url'), 'service.api_base_url'),
    captchaScriptUrl: address(member(captcha, 'script_url'), 'service.captcha.script_url'),
    captchaPrefix: text(member(captcha, 'prefix'), 'service.captcha.prefix', /^[a-z0-9]{6}$/),
    captchaSceneId: text(member(captcha, 'scene_id'), 'service.captcha.scene_id', /^[a-z0-9]{8}$/),
    staticImageHost: address(member(service, 'static_image_host'), 'service.static_image_host'),
    helpCenterUrl: address(member(service, 'help_center_url'), 'service.help_center_url'),
  };
  const extra = member(captcha, 'origins') ?? [];
  if (!Array.isArray(extra)) fail('setting `service.captcha.origins` must be a list');
  const origins = (extra as unknown[]).map((origin, i) => {
    const value = text(origin, `service.captcha.origins.${i}`);
    if (!/^https:\/\/(\*\.)?[a-z0-9.-]+(:\d+)?$/.test(value) && !isAllowedServiceUrl(value)) {
      fail(`setting \`service.captcha.origins.${i}\` must be an https origin: ${value}`);
    }
    return value;
  });
  // The script is admitted from its own origin only; the other origins carry the captcha's calls.
  return { service: settings, captchaOrigins: [new URL(settings.captchaScriptUrl).origin, ...origins] };
}

/**
 * Reads the optional "service.analytics" member {endpoint, app_url, site}; without it, or with an
 * empty endpoint, analytics are off. A build other than a release keeps only an endpoint on this
 * machine, so its page can never reach the maker's analytics host.
 */
export function analyticsSettingsFrom(config: unknown, file: string, build: BuildKind): AnalyticsSettings {
  const fail = (text: string): never => {
    throw new DeploymentError(file, text);
  };
  const service = (config as { service?: { analytics?: unknown } } | null)?.service;
  const given = service?.analytics;
  if (given === undefined) return { endpoint: '', appUrl: '', site: '' };
  if (!given || typeof given !== 'object') return fail('setting `service.analytics` must be an object');
  const text = (key: string): string => {
    const value = (given as Record<string, unknown>)[key] ?? '';
    if (typeof value !== 'string') return fail(`setting \`service.analytics.${key}\` must be a text`);
    return value.trim();
  };
  const endpoint = text('endpoint');
  if (endpoint !== '' && eventUrl({ endpoint }, 'release') === null) {
    fail(`setting \`service.analytics.endpoint\` must be an https URL (plain http only to loopback hosts): ${endpoint}`);
  }
  return { endpoint: eventUrl({ endpoint }, build) === null ? '' : endpoint, appUrl: text('app_url'), site: text('site') };
}

/** A test build (DRAVNEL_TEST_HOOKS) or the development server is no release. */
export function buildKindFrom(env: Record<string, string | undefined>, serving: boolean): BuildKind {
  if (serving) return 'development';
  return /^(1|on|yes|true)$/i.test(env.DRAVNEL_TEST_HOOKS ?? '') ? 'test' : 'release';
}

export function readDeployment(env: Record<string, string | undefined>, serving = false): Deployment {
  const file = env.DRAVNEL_APP_CONFIG && env.DRAVNEL_APP_CONFIG !== '' ? env.DRAVNEL_APP_CONFIG : kDefaultAppConfig;
  let config: unknown;
  try {
    config = JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    throw new DeploymentError(file, `cannot read the configuration: ${(error as Error).message}`);
  }
  const { service, captchaOrigins } = serviceSettingsFrom(config, file);
  const build = buildKindFrom(env, serving);
  const analytics = analyticsSettingsFrom(config, file, build);
  return {
    service,
    analytics,
    build,
    hosts: {
      captchaOrigins,
      analyticsOrigins: analytics.endpoint === '' ? [] : [new URL(analytics.endpoint).origin],
      paymentFrameOrigins: [
        ...listFrom(env.DRAVNEL_CSP_PAYMENT_FRAME_ORIGINS, kDefaultDeploymentHosts.paymentFrameOrigins),
        // A service on the loopback (the stand-in) serves its own cashier page.
        ...loopbackHttpOrigins(service.apiBaseUrl),
      ],
    },
  };
}
