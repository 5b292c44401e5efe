// The prepared expert catalog as one signed-in account sees it: pins and recently used experts
// (kept in browser storage per account, never sent to the service), the composer menu's three
// experts, the quick-prompt capsules and whether the account has acknowledged the feature.
import { batch, createMemo, createSignal } from 'solid-js';
import type { Expert } from '../bridge/commands';
import * as t from '../texts';
import type { KeyValueStorage } from '../stores/workspace/storage';
import { readJson, writeJson } from '../stores/workspace/storage';
import { kExpertIdPattern, type ExpertCatalog } from './catalog';
import { buildCapsules, findByDisplayName } from './quickPrompts';

export type CatalogStatus = 'idle' | 'loading' | 'ready' | 'error';

export const kMaxStoredIds = 128;
/** The experts the composer menu falls back to, by display name. */
export const kDefaultMenuNames = ['PPT设计师', '数据分析专员', '股票研究员'];

export interface ExpertServiceAdapter {
  /** The prepared catalog (the preparation's, or the service's when there is no preparation). */
  fetchCatalog(signal: AbortSignal): Promise<ExpertCatalog | null>;
  isConfirmed(): boolean;
  /** POST /users/expert-feature-confirmation; answers the service's `confirmed`. */
  confirm(): Promise<boolean>;
  /** Caches the acknowledgement in the stored sign-in record. */
  markConfirmed(): Promise<void>;
  loadPins(account: string): string[];
  savePins(account: string, ids: string[]): void;
  loadRecent(account: string): string[];
  saveRecent(account: string, ids: string[]): void;
}

export const pinsKey = (account: string) => `dravnel:expert-pins:v1:${encodeURIComponent(account)}`;
export const recentKey = (account: string) => `dravnel:expert-recent:v1:${encodeURIComponent(account)}`;

/** A stored id list as read back: only valid ids, first occurrence kept, at most 128. */
export function sanitizeIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const ids: string[] = [];
  for (const item of value) {
    if (typeof item === 'string' && kExpertIdPattern.test(item) && !ids.includes(item)) ids.push(item);
    if (ids.length === kMaxStoredIds) break;
  }
  return ids;
}

/** Pins and recent experts in browser storage. */
export function storedIdLists(storage: KeyValueStorage) {
  return {
    loadPins: (account: string) => sanitizeIds(readJson(storage, pinsKey(account))),
    savePins: (account: string, ids: string[]) => writeJson(storage, pinsKey(account), ids),
    loadRecent: (account: string) => sanitizeIds(readJson(storage, recentKey(account))),
    saveRecent: (account: string, ids: string[]) => writeJson(storage, recentKey(account), ids),
  };
}

/** The catalog's experts with the pinned ones first, the most recently pinned first. */
export function orderedExperts(experts: readonly Expert[], pins: readonly string[]): Expert[] {
  const pinned = [...pins].reverse().flatMap((id) => experts.filter((e) => e.id === id));
  return [...pinned, ...experts.filter((e) => !pins.includes(e.id))];
}

/** The composer menu: latest pin, two recent, the default names, then the catalog; first three. */
export function menuItems(experts: readonly Expert[], pins: readonly string[], recent: readonly string[]): Expert[] {
  const byId = (id: string) => experts.find((e) => e.id === id);
  const latestPin = [...pins].reverse().map(byId).find(Boolean);
  const candidates = [
    latestPin,
    ...recent.map(byId).filter(Boolean).slice(0, 2),
    ...kDefaultMenuNames.map((name) => findByDisplayName(experts, name)),
    ...experts,
  ];
  const items: Expert[] = [];
  for (const expert of candidates) if (expert && !items.includes(expert)) items.push(expert);
  return items.slice(0, 3);
}

export function createExpertCatalogStore(adapter: ExpertServiceAdapter) {
  const [account, setAccount] = createSignal<string | null>(null);
  const [catalog, setCatalog] = createSignal<ExpertCatalog | null>(null);
  const [status, setStatus] = createSignal<CatalogStatus>('idle');
  const [error, setError] = createSignal<string | null>(null);
  const [confirmed, setConfirmed] = createSignal<boolean | null>(null);
  const [pins, setPins] = createSignal<string[]>([]);
  const [recent, setRecent] = createSignal<string[]>([]);
  let binding = 0;
  let refreshing: Promise<void> | null = null;
  let refreshAbort = new AbortController();
  let acknowledging: Promise<void> | null = null;

  const all = () => catalog()?.experts ?? [];
  const inCatalog = (id: string) => all().some((e) => e.id === id);

  function bindAccount(next: string | null) {
    if (next === account()) return;
    binding += 1;
    refreshAbort.abort();
    refreshAbort = new AbortController();
    refreshing = null;
    acknowledging = null;
    batch(() => {
      setAccount(next);
      setCatalog(null);
      setStatus('idle');
      setError(null);
      setConfirmed(null);
      setPins([]);
      setRecent([]);
      if (next === null) return;
      try {
        setPins(adapter.loadPins(next));
        setRecent(adapter.loadRecent(next));
      } catch {
        // unreadable storage: start without pins and recent experts
      }
      setConfirmed(adapter.isConfirmed());
    });
  }

  async function runRefresh(): Promise<void> {
    const owner = account();
    if (owner === null) throw new Error(t.kSignInFirst);
    const mine = binding;
    batch(() => {
      setStatus('loading');
      setError(null);
    });
    try {
      const fetched = await adapter.fetchCatalog(refreshAbort.signal);
      if (mine !== binding) return;
      if (fetched) setCatalog(fetched);
      if (!catalog()) throw new Error(t.kCatalogMissing);
      setStatus('ready');
    } catch (failure) {
      if (mine !== binding) return;
      batch(() => {
        setStatus('error');
        setError(failure instanceof Error ? failure.message : String(failure));
      });
      throw failure;
    }
  }

  async function runAcknowledge(): Promise<void> {
    const owner = account();
    if (owner === null) throw new Error(t.kSignInFirst);
    const mine = binding;
    if (!(await adapter.confirm())) throw new Error(t.kExpertConfirmFailed);
    await adapter.markConfirmed();
    if (mine === binding) setConfirmed(true);
  }

  return {
    account,
    catalog,
    experts: createMemo(() => orderedExperts(all(), pins())),
    menuItems: createMemo(() => menuItems(all(), pins(), recent())),
    capsules: createMemo(() => buildCapsules(catalog()?.experts ?? null)),
    status,
    error,
    confirmed,
    pins,
    recent,
    bindAccount,
    /** Shares one running refresh. */
    refresh(): Promise<void> {
      refreshing ??= runRefresh().finally(() => {
        refreshing = null;
      });
      return refreshing;
    },
    /** Pins or unpins; a storage failure reaches the caller. */
    togglePin(id: string) {
      const owner = account();
      if (owner === null || !inCatalog(id)) return;
      const next = pins().includes(id) ? pins().filter((p) => p !== id) : [...pins(), id];
      adapter.savePins(owner, next);
      setPins(next);
    },
    recordUsage(id: string) {
      const owner = account();
      if (owner === null || !inCatalog(id)) return;
      const next = [id, ...recent().filter((r) => r !== id)].slice(0, kMaxStoredIds);
      setRecent(next);
      try {
        adapter.saveRecent(owner, next);
      } catch {
        // the list is only a convenience
      }
    },
    /** Shares one running acknowledgement. */
    acknowledge(): Promise<void> {
      acknowledging ??= runAcknowledge().finally(() => {
        acknowledging = null;
      });
      return acknowledging;
    },
  };
}

export type ExpertCatalogStore = ReturnType<typeof createExpertCatalogStore>;
