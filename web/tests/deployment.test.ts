// @vitest-environment node
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { analyticsSettingsFrom, buildKindFrom, kDefaultAppConfig, readDeployment, serviceSettingsFrom } from '../build/deployment';

const good = {
  service: {
    api_base_url: 'https://api.example.cn/api',
    captcha: { script_url: 'https://cdn.example.cn/captcha/sdk.js', prefix: 'abc123', scene_id: 'scene001', origins: ['https://*.captcha.example.cn'] },
    static_image_host: 'https://static.example.cn',
    help_center_url: 'https://www.example.cn',
  },
};
const withService = (change: (s: typeof good.service) => void) => {
  const copy = structuredClone(good);
  change(copy.service);
  return copy;
};

describe('the deployment service settings', () => {
  it('admits the captcha script from its own origin and the configured call origins', () => {
    const { service, captchaOrigins } = serviceSettingsFrom(good, 'f.json');
    expect(service).toEqual({
      apiBaseUrl: 'https://api.example.cn/api',
      captchaScriptUrl: 'https://cdn.example.cn/captcha/sdk.js',
      captchaPrefix: 'abc123',
      captchaSceneId: 'scene001',
      staticImageHost: 'https://static.example.cn',
      helpCenterUrl: 'https://www.example.cn',
    });
    expect(captchaOrigins).toEqual(['https://cdn.example.cn', 'https://*.captcha.example.cn']);
  });

  const refusals: [string, (s: typeof good.service) => void, string][] = [
    ['plain http to a remote service', (s) => (s.api_base_url = 'http://api.example.cn/api'), 'service.api_base_url'],
    ['a captcha script over plain http', (s) => (s.captcha.script_url = 'http://cdn.example.cn/sdk.js'), 'service.captcha.script_url'],
    ['credentials in an address', (s) => (s.static_image_host = 'https://u:p@static.example.cn'), 'service.static_image_host'],
    ['a help centre over plain http to a remote host', (s) => (s.help_center_url = 'http://www.example.cn'), 'service.help_center_url'],
    ['a prefix of the wrong form', (s) => (s.captcha.prefix = 'ABC'), 'service.captcha.prefix'],
    ['an empty scene', (s) => (s.captcha.scene_id = ''), 'service.captcha.scene_id'],
    ['a plain-http call origin', (s) => (s.captcha.origins = ['http://x.example.cn']), 'service.captcha.origins.0'],
  ];
  for (const [name, change, setting] of refusals) {
    it(`stops the build on ${name}`, () => {
      expect(() => serviceSettingsFrom(withService(change), 'f.json')).toThrow(setting);
    });
  }

  it('reads the repository default and the local deployment', () => {
    expect(readDeployment({}).service.apiBaseUrl).toMatch(/^https:\/\//);
    const local = readDeployment({ DRAVNEL_APP_CONFIG: path.join(path.dirname(kDefaultAppConfig), 'app-config.local.json') });
    expect(local.service.apiBaseUrl).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/api$/);
    expect(local.hosts.captchaOrigins).toEqual([new URL(local.service.captchaScriptUrl).origin]);
    // Only a stand-in on the loopback may frame its own cashier page beside the provider's.
    expect(local.hosts.paymentFrameOrigins).toEqual(['https://*.alipay.com', new URL(local.service.apiBaseUrl).origin]);
    expect(readDeployment({}).hosts.paymentFrameOrigins).toEqual(['https://*.alipay.com']);
  });
});

describe('the deployment analytics settings', () => {
  const config = (endpoint: unknown) => ({ service: { ...good.service, analytics: { endpoint, app_url: 'https://app.example.cn/app', site: 'app.example.cn' } } });
  const kept: [string, unknown, 'release' | 'test' | 'development', string][] = [
    ['a release keeps the maker\'s host', 'https://analytics.example.cn', 'release', 'https://analytics.example.cn'],
    ['a test build drops the maker\'s host', 'https://analytics.example.cn', 'test', ''],
    ['the development server drops the maker\'s host', 'https://analytics.example.cn', 'development', ''],
    ['a test build keeps the loopback stand-in', 'http://127.0.0.1:47830', 'test', 'http://127.0.0.1:47830'],
    ['an empty endpoint is analytics off', '', 'release', ''],
  ];
  for (const [name, endpoint, build, expected] of kept) {
    it(name, () => {
      expect(analyticsSettingsFrom(config(endpoint), 'f.json', build)).toEqual({ endpoint: expected, appUrl: 'https://app.example.cn/app', site: 'app.example.cn' });
    });
  }

  it('stops the build on an endpoint that is not https or loopback, and reads none as off', () => {
    expect(() => analyticsSettingsFrom(config('http://analytics.example.cn'), 'f.json', 'release')).toThrow('service.analytics.endpoint');
    expect(() => analyticsSettingsFrom(config(3), 'f.json', 'release')).toThrow('service.analytics.endpoint');
    expect(analyticsSettingsFrom(good, 'f.json', 'release').endpoint).toBe('');
  });

  it('admits the kept endpoint\'s origin only, and marks test builds', () => {
    expect(buildKindFrom({ DRAVNEL_TEST_HOOKS: 'ON' }, false)).toBe('test');
    expect(buildKindFrom({ DRAVNEL_TEST_HOOKS: 'OFF' }, false)).toBe('release');
    expect(buildKindFrom({}, true)).toBe('development');
    expect(readDeployment({}).hosts.analyticsOrigins).toEqual(['https://analytics.dravnel.cn']);
    expect(readDeployment({ DRAVNEL_TEST_HOOKS: 'ON' }).hosts.analyticsOrigins).toEqual([]);
    const local = readDeployment({ DRAVNEL_TEST_HOOKS: 'ON', DRAVNEL_APP_CONFIG: path.join(path.dirname(kDefaultAppConfig), 'app-config.local.json') });
    expect(local.hosts.analyticsOrigins).toEqual([new URL(local.service.apiBaseUrl).origin]);
  });
});
