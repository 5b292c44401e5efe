// The applications that can open a file, cached per extension for a minute. A list whose icons
// are not all drawn yet is not kept, so the next opening of the menu asks again and gets them.
import type { Bridge, CompatibleApplication } from '../bridge';

export const kApplicationsFreshMs = 60_000;

/** The cache key: the lower-cased extension (".pdf"), or the whole path when there is none. */
export function applicationsKey(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : path;
}

interface CacheEntry {
  applications: CompatibleApplication[];
  cachedAt: number;
}

export function createApplicationsCache(deps: { bridge: Bridge; now?: () => number }) {
  const now = deps.now ?? Date.now;
  const cache = new Map<string, CacheEntry>();
  const inFlight = new Map<string, Promise<CompatibleApplication[]>>();
  const generations = new Map<string, number>();

  const generationOf = (key: string) => generations.get(key) ?? 0;
  const isFresh = (entry: CacheEntry | undefined) => !!entry && now() - entry.cachedAt < kApplicationsFreshMs;

  function compatibleApplications(path: string): Promise<CompatibleApplication[]> {
    const key = applicationsKey(path);
    const entry = cache.get(key);
    if (entry && isFresh(entry)) return Promise.resolve(entry.applications);
    const running = inFlight.get(key);
    if (running) return running;
    const generation = generationOf(key);
    const request = deps.bridge
      .invoke('artifact_compatible_applications', { path })
      .then((applications) => {
        if (generationOf(key) === generation && applications.every((app) => !!app.iconPath)) {
          cache.set(key, { applications, cachedAt: now() });
        }
        return applications;
      })
      .finally(() => {
        if (inFlight.get(key) === request) inFlight.delete(key);
      });
    inFlight.set(key, request);
    return request;
  }

  function invalidateApplications(path?: string) {
    const keys = path === undefined ? new Set([...cache.keys(), ...inFlight.keys(), ...generations.keys()]) : [applicationsKey(path)];
    for (const key of keys) {
      cache.delete(key);
      inFlight.delete(key);
      generations.set(key, generationOf(key) + 1);
    }
  }

  return {
    compatibleApplications,
    cachedApplications: (path: string) => cache.get(applicationsKey(path))?.applications ?? null,
    applicationsStale: (path: string) => !isFresh(cache.get(applicationsKey(path))),
    invalidateApplications,
  };
}

export type ApplicationsCache = ReturnType<typeof createApplicationsCache>;
