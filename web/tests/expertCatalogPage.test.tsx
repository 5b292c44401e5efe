import { createRoot } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Expert } from '../src/bridge/commands';
import { ApiError } from '../src/client/serviceClient';
import type { ExpertCatalog } from '../src/experts/catalog';
import { createExpertCatalogStore, storedIdLists } from '../src/experts/catalogStore';
import { ExpertCatalogPage } from '../src/experts/ui/ExpertCatalogPage';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { expert } from './support/experts';
import { memoryStorage } from './support/storage';

const ppt = expert('ppt', {
  name: 'PPT 设计师',
  description: '第一行\n<img src=x onerror=alert(1)>',
  tags: ['演示', '排版', '汇报'],
  example_prompts: [{ id: 'prompt-0', text: '做一份汇报' }],
});
const data = expert('data', { name: '数据分析专员' });

function mount(fetchCatalog: () => Promise<ExpertCatalog | null>, refuse = false) {
  const memory = memoryStorage();
  if (refuse) memory.refuse.add('dravnel:expert-pins:v1:one');
  const store = createRoot(() =>
    createExpertCatalogStore({ fetchCatalog, isConfirmed: () => true, confirm: async () => true, markConfirmed: async () => {}, ...storedIdLists(memory.storage) }),
  );
  store.bindAccount('one');
  const used: [string, string | undefined][] = [];
  const toasts: string[] = [];
  const events: [string, Record<string, unknown>][] = [];
  const host = document.createElement('div');
  document.body.append(host);
  const dispose = render(
    () => (
      <ExpertCatalogPage
        store={store}
        originKind="nav"
        onUse={(e: Expert, text?: string) => used.push([e.id, text])}
        loadIcon={async () => null}
        toast={(text) => toasts.push(text)}
        track={(event, props) => events.push([event, props])}
      />
    ),
    host,
  );
  const q = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T & HTMLElement>(selector);
  const byLabel = (label: string) => q(`[aria-label="${label}"]`)!;
  return { host, store, used, toasts, events, dispose, q, byLabel };
}

describe('the expert catalog page', () => {
  afterEach(() => document.body.replaceChildren());

  it('shows cards as text, opens the detail and uses an example prompt', async () => {
    const page = mount(async () => ({ schema_version: 1, experts: [ppt, data] }));
    await flush();
    const names = [...page.host.querySelectorAll('.expert-card-name')].map((n) => n.textContent);
    expect(names).toEqual(['PPT 设计师', '数据分析专员']);
    expect(page.q('.expert-card-tagline')!.textContent).toBe('演示 · 排版');
    expect(page.host.querySelector('img')).toBeNull();
    expect(page.q('.expert-icon-empty')).not.toBeNull();

    page.byLabel(t.expertViewLabel('PPT 设计师')).click();
    expect(page.q('.expert-dialog-description')!.textContent).toBe('第一行\n<img src=x onerror=alert(1)>');
    expect(page.host.querySelector('.expert-dialog img')).toBeNull();
    page.q('.expert-example')!.click();
    expect(page.used).toEqual([['ppt', '做一份汇报']]);
    expect(page.q('.expert-dialog')).toBeNull();
    expect(page.events.map(([event, props]) => [event, props.source])).toEqual([
      ['expert_card_click', 'nav'],
      ['expert_example_prompt_click', 'nav'],
    ]);
  });

  it('pins a card to the front and reports a pin that was not saved', async () => {
    const page = mount(async () => ({ schema_version: 1, experts: [ppt, data] }));
    await flush();
    const pin = page.byLabel(t.expertPinLabel('数据分析专员', false));
    pin.click();
    expect([...page.host.querySelectorAll('.expert-card-name')].map((n) => n.textContent)).toEqual(['数据分析专员', 'PPT 设计师']);
    expect(page.byLabel(t.expertPinLabel('数据分析专员', true)).getAttribute('aria-pressed')).toBe('true');
    expect(page.q('.expert-card.pinned .expert-card-name')!.textContent).toBe('数据分析专员');

    const refused = mount(async () => ({ schema_version: 1, experts: [ppt] }), true);
    await flush();
    refused.byLabel(t.expertPinLabel('PPT 设计师', false)).click();
    expect(refused.toasts).toEqual([t.kPinSaveFailed]);
    expect(refused.store.pins()).toEqual([]);
  });

  it.each<[string, unknown, string, string]>([
    ['a service failure', new ApiError('boom', 503), t.kExpertServiceUnavailable, t.kExpertRefreshFailed + t.kExpertCheckNetwork],
    ['a service refusal', new ApiError('账号受限', 403), '账号受限', t.kExpertRefreshFailed + t.kExpertCheckNetwork],
    ['a network failure', new TypeError('Load failed'), t.kExpertLoadFailed, t.kExpertRefreshFailed + t.kExpertCheckNetwork],
  ])('shows %s of the refresh', async (_name, failure, toast, status) => {
    const page = mount(async () => {
      throw failure;
    });
    await vi.waitFor(() => expect(page.toasts).toEqual([toast]));
    expect(page.q('.expert-page-status')!.textContent).toBe(status);
  });

  it('says when the catalog has no experts', async () => {
    const page = mount(async () => ({ schema_version: 1, experts: [] }));
    await flush();
    expect(page.q('.expert-page-status')!.textContent).toBe(t.kExpertNonePublished);
  });
});
