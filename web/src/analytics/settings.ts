// Where usage events go (the "analytics" member of the deployment configuration's "service", read
// by web/build/deployment.ts), and the rule that keeps development and test builds away from the
// maker's analytics host. Plain code: the build reads it too.

export interface AnalyticsSettings {
  /** The analytics service; events are posted to its "/api/event". Empty: analytics off. */
  endpoint: string;
  /** The page address every event names (the product's application address). */
  appUrl: string;
  /** The site name the analytics service files the events under. */
  site: string;
}

/** A release build reports to the configured endpoint; the others only to this machine. */
export type BuildKind = 'release' | 'test' | 'development';

const kLoopbackHost = /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/;

/**
 * The address events are posted to, or null when nothing may be sent: no endpoint, an endpoint
 * that is neither https nor plain http to a loopback host, or a build other than a release whose
 * endpoint is not on this machine.
 */
export function eventUrl(settings: Pick<AnalyticsSettings, 'endpoint'>, build: BuildKind): string | null {
  const text = settings.endpoint.trim();
  if (text === '') return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.username || url.password) return null;
  const loopback = kLoopbackHost.test(url.hostname);
  if (url.protocol === 'http:' ? !loopback : url.protocol !== 'https:') return null;
  if (build !== 'release' && !loopback) return null;
  return `${url.origin}${url.pathname.replace(/\/+$/, '')}/api/event`;
}
