import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import type { ExpertCatalog } from '../src/experts/catalog';
import { createExpertCatalogStore, menuItems, pinsKey, sanitizeIds, storedIdLists, type ExpertServiceAdapter } from '../src/experts/catalogStore';
import { buildCapsules } from '../src/experts/quickPrompts';
import * as t from '../src/texts';
import { deferred } from './support/deferred';
import { expert } from './support/experts';
import { memoryStorage } from './support/storage';

const named = (id: string, name: string) => expert(id, { name });
const [a, b, c, d, e] = ['a', 'b', 'c', 'd', 'e'].map((id) => expert(id));
const catalogOf = (...experts: ReturnType<typeof expert>[]): ExpertCatalog => ({ schema_version: 1, experts });

function setup(fetchCatalog: ExpertServiceAdapter['fetchCatalog'] = async () => catalogOf(a!, b!, c!)) {
  const { storage } = memoryStorage();
  const confirms: boolean[] = [];
  const adapter: ExpertServiceAdapter = {
    fetchCatalog,
    isConfirmed: () => false,
    confirm: async () => confirms.shift() ?? false,
    markConfirmed: async () => {},
    ...storedIdLists(storage),
  };
  const store = createRoot(() => createExpertCatalogStore(adapter));
  return { store, storage, confirms };
}

describe('the expert catalog store', () => {
  it.each<[string, unknown, string[]]>([
    ['not an array', { a: 1 }, []],
    ['upper case and numbers dropped', ['ok', 'PPT', 7, 'also-ok', '-x'], ['ok', 'also-ok']],
    ['duplicates keep the first', ['b', 'a', 'b'], ['b', 'a']],
    ['cut to 128', Array.from({ length: 130 }, (_, i) => `e${i}`), Array.from({ length: 128 }, (_, i) => `e${i}`)],
  ])('reads stored ids: %s', (_name, stored, expected) => {
    expect(sanitizeIds(stored)).toEqual(expected);
  });

  it('orders pinned experts first, the latest pin first, and saves pins per account', async () => {
    const { store, storage } = setup();
    store.bindAccount('138 0000');
    await store.refresh();
    store.togglePin('a');
    store.togglePin('b');
    expect(store.experts().map((x) => x.id)).toEqual(['b', 'a', 'c']);
    store.togglePin('b');
    expect(store.experts().map((x) => x.id)).toEqual(['a', 'b', 'c']);
    store.togglePin('zzz');
    expect(storage.getItem(pinsKey('138 0000'))).toBe('["a"]');
    expect(pinsKey('138 0000')).toBe('dravnel:expert-pins:v1:138%200000');
  });

  it.each<[string, ReturnType<typeof expert>[], string[], string[], string[]]>([
    ['pin, two recent', [a!, b!, c!, d!, e!], ['a'], ['c', 'd', 'e'], ['a', 'c', 'd']],
    ['default names, white space ignored', [a!, named('p', 'PPT 设计师'), named('s', '股票研究员'), named('n', '数据分析专员')], [], [], ['p', 'n', 's']],
    ['catalog order fills up', [a!, b!, c!, d!], [], ['x', 'b'], ['b', 'a', 'c']],
    ['no repeats', [a!, b!], ['a'], ['a', 'b'], ['a', 'b']],
  ])('menu items: %s', (_name, experts, pins, recent, expected) => {
    expect(menuItems(experts, pins, recent).map((x) => x.id)).toEqual(expected);
  });

  it('ties capsules to experts by display name without white space', () => {
    const capsules = buildCapsules([named('ppt', 'PPT设计师'), named('w', ' 工作汇报 大师')]);
    expect(capsules.map((x) => [x.prompt.id, x.expert?.id ?? null])).toEqual([
      ['annual-report-ppt', 'ppt'],
      ['sales-data-analysis', null],
      ['catl-market-review', null],
      ['xiaohongshu-note', null],
      ['weekly-report', 'w'],
    ]);
    expect(buildCapsules(null).every((x) => x.expert === null)).toBe(true);
  });

  it('discards a refresh that answers after the account changed', async () => {
    const late = deferred<ExpertCatalog | null>();
    const { store } = setup(() => late.promise);
    store.bindAccount('one');
    const running = store.refresh();
    store.bindAccount('two');
    late.resolve(catalogOf(a!));
    await running;
    expect([store.account(), store.catalog(), store.status()]).toEqual(['two', null, 'idle']);
  });

  it.each<[string, ExpertServiceAdapter['fetchCatalog'], string]>([
    ['no catalog at all', async () => null, t.kCatalogMissing],
    ['a failed fetch', async () => { throw new Error(t.kPreparationNotDone); }, t.kPreparationNotDone],
  ])('a refresh with %s fails with its text', async (_name, fetch, text) => {
    const { store } = setup(fetch);
    await expect(store.refresh()).rejects.toThrow();
    store.bindAccount('one');
    await expect(store.refresh()).rejects.toThrow(text);
    expect([store.status(), store.error()]).toEqual(['error', text]);
  });

  it('keeps recent experts in front, and acknowledges only a confirmed answer', async () => {
    const { store, confirms } = setup();
    store.bindAccount('one');
    await store.refresh();
    store.recordUsage('b');
    store.recordUsage('c');
    store.recordUsage('b');
    expect(store.recent()).toEqual(['b', 'c']);
    expect(store.confirmed()).toBe(false);
    confirms.push(false, true);
    await expect(store.acknowledge()).rejects.toThrow(t.kExpertConfirmFailed);
    expect(store.confirmed()).toBe(false);
    await store.acknowledge();
    expect(store.confirmed()).toBe(true);
  });
});
