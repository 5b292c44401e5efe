import { createSignal, type JSX } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it } from 'vitest';
import type { Expert } from '../src/bridge/commands';
import type { ExpertCatalogStore } from '../src/experts/catalogStore';
import type { ExpertStore, PageOrigin } from '../src/experts/expertStore';
import { backspaceClearsExpert, ComposerAddMenu, ExpertCapsule } from '../src/experts/ui/ComposerExperts';
import { ExpertUiContext, type ExpertUi } from '../src/experts/ui/context';
import { ExpertIntro } from '../src/experts/ui/ExpertIntro';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { expert } from './support/experts';

const a = expert('a');
const b = expert('b');
const c = expert('c');
const d = expert('d');

/** Expert stores reduced to what the controls read, recording what they are asked. */
function fakeUi(options: { confirmed?: boolean | null; acknowledge?: () => Promise<void>; experts?: Expert[] } = {}) {
  const [choices, setChoices] = createSignal<Record<string, string | null>>({});
  const [confirmed, setConfirmed] = createSignal<boolean | null>(options.confirmed ?? null);
  const events: [string, Record<string, unknown>][] = [];
  const pages: [boolean, PageOrigin | null][] = [];
  const toasts: string[] = [];
  let refreshes = 0;
  const all = [a, b, c, d];
  const ui: ExpertUi = {
    experts: {
      selected: (id: string | null) => all.find((e) => e.id === choices()[id ?? '']) ?? null,
      select: (id: string | null, chosen: Expert | null) => setChoices((map) => ({ ...map, [id ?? '']: chosen?.id ?? null })),
      setPageOpen: (open: boolean, origin: PageOrigin | null = null) => pages.push([open, origin]),
    } as unknown as ExpertStore,
    catalog: {
      menuItems: () => [a, b, c],
      refresh: async () => {
        refreshes += 1;
      },
      confirmed,
      catalog: () => ({ schema_version: 1, experts: options.experts ?? all }),
      account: () => '13800000000',
      acknowledge: async () => {
        await (options.acknowledge ?? (async () => {}))();
        setConfirmed(true);
      },
    } as unknown as ExpertCatalogStore,
    loadIcon: async () => null,
    track: (event, properties) => events.push([event, properties]),
    toast: (text) => toasts.push(text),
    introSuspended: () => false,
    fullscreen: () => false,
  };
  return { ui, events, pages, toasts, refreshes: () => refreshes, choice: (id: string | null) => choices()[id ?? ''] };
}

function mount(ui: ExpertUi, view: () => JSX.Element) {
  const host = document.createElement('div');
  document.body.append(host);
  render(() => <ExpertUiContext.Provider value={ui}>{view()}</ExpertUiContext.Provider>, host);
  return host;
}
const button = (host: HTMLElement, label: string) =>
  [...host.querySelectorAll<HTMLButtonElement>('button')].find(
    (el) => el.getAttribute('aria-label') === label || [...el.childNodes].some((node) => node.textContent?.trim() === label),
  );

describe('the composer expert controls', () => {
  afterEach(() => document.body.replaceChildren());

  it('picks an expert from the "+" menu for the conversation and gives the editor the focus', async () => {
    const env = fakeUi();
    let focused = 0;
    const host = mount(env.ui, () => (
      <>
        <ComposerAddMenu sessionId="S" disabled={false} onAddFile={() => {}} focusEditor={() => (focused += 1)} />
        <ExpertCapsule sessionId="S" disabled={false} />
      </>
    ));
    button(host, t.kAddFileOrExpert)!.click();
    button(host, t.kExperts)!.click();
    await flush();
    const items = [...host.querySelectorAll('.composer-add-submenu .composer-add-expert')].map((el) => el.textContent);
    expect(items).toEqual([a.name, b.name, c.name]);
    expect(env.refreshes()).toBe(1);
    button(host, b.name)!.click();
    expect([env.choice('S'), focused, host.querySelector('.composer-add-menu')]).toEqual(['b', 1, null]);
    expect(env.events.map(([event]) => event)).toEqual(['expert_shortcut_menu_open', 'expert_shortcut_click']);
    expect(host.querySelector('.expert-capsule-name')!.textContent).toBe(b.name);

    button(host, t.removeSelectedExpert(b.name))!.click();
    expect([env.choice('S'), host.querySelector('.expert-capsule')]).toEqual([null, null]);
    expect(env.events.at(-1)).toEqual(['expert_badge_remove', expect.objectContaining({ method: 'click', expert_id: 'b' })]);
  });

  it('opens the catalog from the composer of the welcome page, and a press outside closes the menu', () => {
    const env = fakeUi();
    const host = mount(env.ui, () => <ComposerAddMenu sessionId={null} disabled={false} onAddFile={() => {}} focusEditor={() => {}} />);
    button(host, t.kAddFileOrExpert)!.click();
    button(host, t.kExperts)!.click();
    button(host, t.kShowMoreExperts)!.click();
    expect(env.pages).toEqual([[true, { kind: 'composer', sessionId: null }]]);
    button(host, t.kAddFileOrExpert)!.click();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    expect(host.querySelector('.composer-add-menu')).toBeNull();
  });

  it('dims the capsule and disables the menu while sending is blocked or busy', () => {
    const env = fakeUi();
    env.ui.experts.select(null, a);
    const host = mount(env.ui, () => (
      <>
        <ComposerAddMenu sessionId={null} disabled onAddFile={() => {}} focusEditor={() => {}} />
        <ExpertCapsule sessionId={null} disabled />
      </>
    ));
    expect(button(host, t.kAddFileOrExpert)!.disabled).toBe(true);
    expect(button(host, t.removeSelectedExpert(a.name))!.disabled).toBe(true);
    expect(host.querySelector('.expert-capsule')!.classList.contains('dimmed')).toBe(true);
  });

  it.each<[string, KeyboardEventInit, boolean, boolean, boolean]>([
    ['a plain Backspace in an empty editor', { key: 'Backspace' }, true, false, true],
    ['text in the editor', { key: 'Backspace' }, false, false, false],
    ['a blocked composer', { key: 'Backspace' }, true, true, false],
    ['a repeated key', { key: 'Backspace', repeat: true }, true, false, false],
    ['a modifier', { key: 'Backspace', ctrlKey: true }, true, false, false],
    ['a composition', { key: 'Backspace', isComposing: true }, true, false, false],
    ['another key', { key: 'Delete' }, true, false, false],
  ])('Backspace clears the expert: %s', (_name, init, empty, disabled, clears) => {
    expect(backspaceClearsExpert(new KeyboardEvent('keydown', init), empty, disabled)).toBe(clears);
  });
});

describe('the expert introduction', () => {
  afterEach(() => document.body.replaceChildren());

  it.each<[string, boolean | null, boolean, Expert[] | undefined, boolean]>([
    ['not yet acknowledged', false, false, undefined, true],
    ['unknown yet', null, false, undefined, false],
    ['acknowledged', true, false, undefined, false],
    ['suspended', false, true, undefined, false],
    ['without experts to offer', false, false, [], false],
  ])('shows only while the feature is %s and nothing suspends it', (_name, confirmed, suspended, experts, shown) => {
    const env = fakeUi({ confirmed, experts });
    const host = mount(env.ui, () => <ExpertIntro suspended={() => suspended} onTry={() => {}} />);
    expect(host.querySelector('[role="dialog"]') !== null).toBe(shown);
  });

  it('"去试试" acknowledges, then opens the catalog; closing only acknowledges', async () => {
    for (const [label, tried] of [
      [t.kExpertIntroTry, 1],
      [t.kExpertIntroClose, 0],
    ] as const) {
      const env = fakeUi({ confirmed: false });
      let tries = 0;
      const host = mount(env.ui, () => <ExpertIntro suspended={() => false} onTry={() => (tries += 1)} />);
      button(host, label)!.click();
      await flush();
      expect([tries, host.querySelector('[role="dialog"]')]).toEqual([tried, null]);
      expect(env.events[0]![0]).toBe(tried ? 'feature_popup_click' : 'feature_popup_close');
    }
  });

  it('a failed acknowledgement keeps the dialog open and shows why', async () => {
    const env = fakeUi({ confirmed: false, acknowledge: async () => Promise.reject(new Error(t.kExpertConfirmFailed)) });
    let tries = 0;
    const host = mount(env.ui, () => <ExpertIntro suspended={() => false} onTry={() => (tries += 1)} />);
    button(host, t.kExpertIntroTry)!.click();
    await flush();
    expect([tries, env.toasts, host.querySelector('[role="dialog"]') !== null]).toEqual([0, [t.kExpertConfirmFailed], true]);
    expect(button(host, t.kExpertIntroTry)!.disabled).toBe(false);
  });
});
