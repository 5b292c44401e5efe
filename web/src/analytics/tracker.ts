// The tracker: turns a catalog event into one POST of the analytics wire format, with the
// installation's common properties; and the engagement records that follow the start page view.
// Every event is sent as it happens (no queue). Nothing here ever fails a screen: storage,
// version and network failures are swallowed.
import { catalog } from './catalog';
import { eventUrl, type AnalyticsSettings, type BuildKind } from './settings';

export const kTrackerVersion = 34;
export const kDeviceIdKey = 'dravnel_analytics_device_id';
/** Engaged time that is worth an engagement record even when the page was not scrolled further. */
export const kEngagementMinimumMs = 3000;

const kTrackerProperties = { app_surface: 'desktop', analytics_environment: 'production' };

/** Keys some screens give, and the names they are sent under. */
const kRenamedKeys: [from: string, to: string][] = [
  ['task_id', 'session_id'],
  ['plan_id', 'package_id'],
  ['plan_name', 'package_name'],
  ['price_minor', 'display_price'],
  ['prompt_length', 'input_length'],
];

export type Properties = Record<string, unknown>;

/** The page as the engagement records see it. */
export interface PageState {
  visible(): boolean;
  focused(): boolean;
  /** The deepest point shown so far, as a rounded percentage of the document height. */
  scrollDepth(): number;
  /** Calls back when the page is hidden or shown, loses or gains focus (for the page's whole run). */
  onChange(callback: (change: 'hidden' | 'shown' | 'blur' | 'focus') => void): void;
}

export interface TrackerDeps {
  settings: AnalyticsSettings;
  build: BuildKind;
  fetch: (url: string, init: RequestInit) => Promise<unknown>;
  /** Local storage; throws when the page may not use it. */
  storage: () => Pick<Storage, 'getItem' | 'setItem'>;
  randomUUID?: () => string;
  random: () => number;
  now: () => number;
  userAgent: string;
  /** The application's version from the shell; null outside it. */
  appVersion: () => Promise<string | null>;
  referrer: () => string | null;
  page?: PageState;
}

export interface Tracker {
  /** Reports a catalog event; a key the catalog does not know is not sent. */
  track(key: string, properties?: Properties): void;
  /** The page view "pageview" with its source; the first one starts the engagement records. */
  pageView(source: string): void;
  /** Settles once every event reported so far has been handed to fetch (tests). */
  flushed(): Promise<void>;
}

/** The screen's properties as sent: renamed keys, the event's listed properties only. */
export function screenProperties(properties: Properties, listed: ReadonlySet<string>): Properties {
  const out: Properties = { ...properties };
  for (const [from, to] of kRenamedKeys) {
    if (!(from in out)) continue;
    if (!(to in out)) out[to] = out[from];
    delete out[from];
  }
  for (const key of Object.keys(out)) if (!listed.has(key)) delete out[key];
  return out;
}

/** Every value as text; null and absent values are left out. */
export function textValues(properties: Properties): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (value === null || value === undefined) continue;
    out[key] = typeof value === 'string' ? value : typeof value === 'object' ? JSON.stringify(value) : String(value);
  }
  return out;
}

export function osType(userAgent: string): 'macos' | 'windows' | 'unknown' {
  const agent = userAgent.toLowerCase();
  return agent.includes('mac') ? 'macos' : agent.includes('win') ? 'windows' : 'unknown';
}

const kPlatforms = { macos: 'mac_app', windows: 'windows_app', unknown: 'desktop_app' } as const;

/** The stored device id; a new one is stored when missing, and a fresh one is used when storage fails. */
export function deviceId(deps: Pick<TrackerDeps, 'storage' | 'randomUUID' | 'random' | 'now'>): string {
  let id: string | null = null;
  const fresh = () => (id ??= deps.randomUUID?.() ?? `${deps.now()}-${deps.random().toString(36).slice(2)}`);
  try {
    const storage = deps.storage();
    const stored = storage.getItem(kDeviceIdKey);
    if (stored) return stored;
    storage.setItem(kDeviceIdKey, fresh());
    return fresh();
  } catch {
    return fresh();
  }
}

export function createTracker(deps: TrackerDeps): Tracker {
  const url = eventUrl(deps.settings, deps.build);
  let common: Promise<Properties> | null = null;
  let last: Promise<void> = Promise.resolve();

  function commonProperties(): Promise<Properties> {
    common ??= (async () => {
      const os = osType(deps.userAgent);
      const version = await deps.appVersion().catch(() => null);
      return { device_id: deviceId(deps), platform: kPlatforms[os], app_version: version, os_type: os };
    })();
    return common;
  }

  function post(body: Record<string, unknown>) {
    if (url === null) return;
    try {
      const init: RequestInit = { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(body), keepalive: true };
      deps.fetch(url, init).catch(() => {});
    } catch {
      // A refused request is as good as a lost one: the answer is never read.
    }
  }

  /** Sends in the order reported, once the common properties are known. */
  function send(name: string, interactive: boolean, properties: Properties, after?: (p: Record<string, string>) => void) {
    if (url === null) return;
    const timestamp = new Date(deps.now()).toISOString();
    last = last
      .then(async () => {
        const p = textValues({ ...kTrackerProperties, ...(await commonProperties()), timestamp, ...properties });
        const body: Record<string, unknown> = { n: name, v: kTrackerVersion, u: deps.settings.appUrl, d: deps.settings.site, r: deps.referrer(), p };
        if (!interactive) body.i = false;
        post(body);
        after?.(p);
      })
      .catch(() => {});
  }

  function startEngagement(pageViewProperties: Record<string, string>) {
    const page = deps.page;
    if (!page) return;
    // Nothing reported yet: any depth counts as deeper.
    let reportedDepth = -1;
    let engaged = 0;
    let since: number | null = page.visible() && page.focused() ? deps.now() : null;
    const pause = () => {
      if (since !== null) engaged += deps.now() - since;
      since = null;
    };
    page.onChange((change) => {
      if (change === 'shown' || change === 'focus') {
        if (since === null && page.visible() && page.focused()) since = deps.now();
        return;
      }
      pause();
      const depth = page.scrollDepth();
      if (depth <= reportedDepth && engaged < kEngagementMinimumMs) return;
      post({ n: 'engagement', sd: depth, d: deps.settings.site, u: deps.settings.appUrl, p: pageViewProperties, e: engaged, v: kTrackerVersion });
      reportedDepth = Math.max(reportedDepth, depth);
      engaged = 0;
    });
  }

  let viewed = false;
  return {
    track(key, properties = {}) {
      const entry = catalog.get(key);
      if (!entry) return;
      try {
        send(entry.name, entry.interactive, screenProperties(properties, entry.properties));
      } catch {
        // Reporting never fails a screen.
      }
    },
    pageView(source) {
      const first = !viewed;
      viewed = true;
      send('pageview', false, { source }, first ? startEngagement : undefined);
    },
    flushed: () => last,
  };
}
