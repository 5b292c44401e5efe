// Usage reporting as the screens and stores see it: one tracker per page run, made on the first
// event with the deployment's settings. Only a release build reports to the configured endpoint;
// development and test builds report to this machine only (the stand-in service) or not at all.
import { getOwner, onCleanup } from 'solid-js';
import type { Bridge } from '../bridge';
import { createArtifactReports } from './artifactReports';
import { createExecutionAnalytics } from './execution';
import { createExposureWatchers } from './exposure';
import type { AnalyticsSettings, BuildKind } from './settings';
import { createTracker, type PageState, type Properties, type Tracker } from './tracker';

export { artifactAnalyticsIds } from './artifactIds';
export { silentExecutionAnalytics, type ExecutionAnalytics, type ExecutionContext, type ExecutionOutcome } from './execution';

export type TrackEvent = (key: string, properties?: Properties) => void;

declare const __DRAVNEL_ANALYTICS_SETTINGS__: AnalyticsSettings | undefined;
declare const __DRAVNEL_BUILD_KIND__: BuildKind | undefined;

const settings: AnalyticsSettings =
  typeof __DRAVNEL_ANALYTICS_SETTINGS__ === 'undefined' ? { endpoint: '', appUrl: '', site: '' } : __DRAVNEL_ANALYTICS_SETTINGS__;
const build: BuildKind =
  import.meta.env.MODE === 'test' ? 'test' : typeof __DRAVNEL_BUILD_KIND__ === 'undefined' ? 'development' : __DRAVNEL_BUILD_KIND__;

let shell: Bridge | null = null;
let tracker: Tracker | null = null;

/** Lets the reports ask the shell for the application version and for files' status. */
export function connectAnalytics(bridge: Bridge) {
  shell = bridge;
}

function pageState(): PageState {
  let deepest = 0;
  const depth = () => {
    const height = Math.max(document.documentElement.scrollHeight, 1);
    deepest = Math.max(deepest, Math.min(100, Math.round(((window.scrollY + window.innerHeight) / height) * 100)));
    return deepest;
  };
  return {
    visible: () => document.visibilityState !== 'hidden',
    focused: () => document.hasFocus(),
    scrollDepth: depth,
    onChange(callback) {
      const visibility = () => callback(document.visibilityState === 'hidden' ? 'hidden' : 'shown');
      const blur = () => callback('blur');
      const focus = () => callback('focus');
      window.addEventListener('scroll', depth, { passive: true });
      document.addEventListener('visibilitychange', visibility);
      window.addEventListener('blur', blur);
      window.addEventListener('focus', focus);
    },
  };
}

function pageTracker(): Tracker {
  tracker ??= createTracker({
    settings,
    build,
    fetch: (url, init) => fetch(url, init),
    storage: () => window.localStorage,
    randomUUID: typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? () => crypto.randomUUID() : undefined,
    random: Math.random,
    now: Date.now,
    userAgent: typeof navigator === 'undefined' ? '' : navigator.userAgent,
    appVersion: async () => (shell?.insideShell() ? await shell.invoke('plugin:app|version') : null),
    referrer: () => (typeof document === 'undefined' || document.referrer === '' ? null : document.referrer),
    page: typeof window === 'undefined' ? undefined : pageState(),
  });
  return tracker;
}

export const trackEvent: TrackEvent = (key, properties) => {
  try {
    pageTracker().track(key, properties);
  } catch {
    // Reporting never fails a screen.
  }
};

/** Reports a page view of the interface, with where it came from. */
export const trackPageView = (source: string): void => {
  try {
    pageTracker().pageView(source);
  } catch {
    // Reporting never fails a screen.
  }
};

/** The start page view, once per interface start. */
export const trackAppStart = () => trackPageView('app_start');

const watchers = createExposureWatchers(() => ({
  IntersectionObserver: typeof IntersectionObserver === 'undefined' ? undefined : IntersectionObserver,
  document,
  track: trackEvent,
}));

/** Stops with the calling component when there is one. */
function scoped(stop: () => void): () => void {
  if (getOwner()) onCleanup(stop);
  return stop;
}

/** Reports `key` once the element has been at least half visible for 300 ms while the page is visible. */
export const trackExposureOnce = (...args: Parameters<typeof watchers.trackExposureOnce>) => scoped(watchers.trackExposureOnce(...args));

/** Reports `key` once as soon as the element is at least half visible. */
export const trackSeenOnce = (...args: Parameters<typeof watchers.trackSeenOnce>) => scoped(watchers.trackSeenOnce(...args));

const artifactReports = createArtifactReports({
  insideShell: () => shell?.insideShell() === true,
  isRegularFile: async (path) => (await shell!.invoke('plugin:fs|stat', { path })).isFile,
  track: trackEvent,
});

/** Reports a file a reply named, once per reply, when it is an existing regular file. */
export const trackArtifactGenerated = (path: string, sessionId: string, messageId: string, turnId?: string): void =>
  void artifactReports.trackArtifactGenerated(path, sessionId, messageId, turnId).catch(() => {});

/** The execution reports of the page's tasks. */
export const executionAnalytics = createExecutionAnalytics(trackEvent, Date.now);
