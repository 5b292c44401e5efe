// Hosts outside the application that the entry page's content-security policy admits. They are
// deployment settings: each may be replaced at build time through the environment variable named
// beside it (a list separated by blanks or commas).

export interface DeploymentHosts {
  /** The captcha service: its script, its styles and the calls it makes. */
  captchaOrigins: string[];
  /** The analytics endpoint, reached with the web view's own fetch. */
  analyticsOrigins: string[];
  /** The payment provider's cashier page, shown in a frame of the payment dialog. */
  paymentFrameOrigins: string[];
}

export const kDefaultDeploymentHosts: DeploymentHosts = {
  captchaOrigins: ['https://o.alicdn.com', 'https://*.captcha-open.aliyuncs.com'],
  analyticsOrigins: ['https://analytics.dravnel.cn'],
  paymentFrameOrigins: ['https://*.alipay.com'],
};

const listFrom = (value: string | undefined, fallback: string[]) =>
  value === undefined ? fallback : value.split(/[\s,]+/).filter((entry) => entry !== '');

export function deploymentHosts(env: Record<string, string | undefined>): DeploymentHosts {
  return {
    captchaOrigins: listFrom(env.DRAVNEL_CSP_CAPTCHA_ORIGINS, kDefaultDeploymentHosts.captchaOrigins),
    analyticsOrigins: listFrom(env.DRAVNEL_CSP_ANALYTICS_ORIGINS, kDefaultDeploymentHosts.analyticsOrigins),
    paymentFrameOrigins: listFrom(env.DRAVNEL_CSP_PAYMENT_FRAME_ORIGINS, kDefaultDeploymentHosts.paymentFrameOrigins),
  };
}
