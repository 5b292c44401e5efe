import { fireEvent, getByRole } from '@testing-library/dom';
import { createSignal } from 'solid-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConversationView, kDrawnRowsPage, kFirstDrawnRows, kMostDrawnRows } from '../../src/conversation/ConversationView';
import type { MessageEntry } from '../../src/model/message';
import type { RunStatus } from '../../src/stores/session/shared';
import * as t from '../../src/texts';
import { fakeServices, fakeViewSession, renderWith } from '../support/conversation';
import { assistant, text, user } from './fixtures';

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A list element with a layout: content of `height()` px in a 500 px viewport. */
function giveLayout(list: HTMLElement, height: () => number) {
  let top = 0;
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 500 });
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => height() });
  Object.defineProperty(list, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, height() - 500));
    },
  });
}

function mountView() {
  const [selected, setSelected] = createSignal<string | null>(null);
  const [messages, setMessages] = createSignal<MessageEntry[]>([]);
  const [status, setStatus] = createSignal<RunStatus>('running');
  const session = fakeViewSession({ selectedSessionId: selected, messages, status, sessions: () => [{ id: 's1', title: '  季度报表  ' }] });
  const fake = fakeServices();
  const rendered = renderWith(fake.services, () => <ConversationView session={session} error={() => null} />);
  cleanup = rendered.dispose;
  return { ...fake, host: rendered.host, setSelected, setMessages, setStatus };
}

/** A view whose task is opened after it was drawn, its list laid out with content of `height` px
 * (400 at first, then 2,000 once the first round is shown at the end). */
async function mountFollowing() {
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => setTimeout(() => callback(performance.now()), 0));
  vi.stubGlobal('matchMedia', () => ({ matches: true }));
  const view = mountView();
  const layout = { height: 400 };
  view.setSelected('s1');
  const list = view.host.querySelector<HTMLElement>('.message-list')!;
  giveLayout(list, () => layout.height);
  await new Promise((resolve) => setTimeout(resolve, 5));
  expect(view.host.querySelector('.conversation-title')?.textContent).toBe('季度报表');

  layout.height = 2000;
  view.setMessages([user([text('q')]), assistant([text('a')])]);
  expect(list.scrollTop).toBe(1500);
  return { view, list, layout };
}

describe('the conversation view', () => {
  it('follows the end of a task opened after the view was drawn; scrolling away shows "回到底部", which resumes following', async () => {
    const { view, list, layout } = await mountFollowing();

    list.scrollTop = 1000;
    fireEvent.scroll(list);
    await new Promise((resolve) => setTimeout(resolve, 60));
    fireEvent.scroll(list);
    layout.height = 2400;
    view.setMessages((current) => [...current, assistant([text('more')])]);
    expect(list.scrollTop).toBe(1000);
    const button = getByRole(view.host, 'button', { name: t.kScrollToBottom });

    fireEvent.click(button);
    expect(list.scrollTop).toBe(1900);
    layout.height = 2600;
    view.setMessages((current) => [...current, assistant([text('again')])]);
    expect(list.scrollTop).toBe(2100);
    expect(view.reported('scroll_to_bottom_clicked')[0].props?.generation_status).toBe('generating');
  });

  it('the scroll event of its own jump, delivered late by a busy page after the list grew, leaves it following', async () => {
    const { view, list, layout } = await mountFollowing();
    await new Promise((resolve) => setTimeout(resolve, 60));
    layout.height = 2400;
    fireEvent.scroll(list);
    view.setMessages((current) => [...current, assistant([text('more')])]);
    expect(list.scrollTop).toBe(1900);
    expect(view.host.querySelector('.scroll-to-end')).toBeNull();
  });

  it('a long conversation opens with its last rows drawn and draws earlier ones as the list reaches its top', () => {
    const view = mountView();
    view.setStatus('idle');
    view.setSelected('s1');
    // One page of earlier rows reaches the first message.
    const total = kFirstDrawnRows + kDrawnRowsPage;
    const history = Array.from({ length: total / 2 }, (_, i) => [user([text(`q${i}`)]), assistant([text(`a${i}`)])]).flat();
    view.setMessages(history);
    const drawn = () => view.host.querySelectorAll('.message').length;
    expect(drawn()).toBe(kFirstDrawnRows);
    expect(view.host.querySelector('.message')?.getAttribute('data-message-index')).toBe(String(total - kFirstDrawnRows));
    const list = view.host.querySelector<HTMLElement>('.message-list')!;
    giveLayout(list, () => drawn() * 50);
    list.scrollTop = 0;
    fireEvent.scroll(list);
    expect(drawn()).toBe(total);
    expect(list.scrollTop).toBe((total - kFirstDrawnRows) * 50);
    view.setMessages((current) => [...current, user([text('new')])]);
    expect(drawn()).toBe(total + 1);
  }, 20_000);

  it('a following list keeps a bounded number of rows drawn as the conversation grows', () => {
    const view = mountView();
    view.setStatus('idle');
    view.setSelected('s1');
    view.setMessages([]);
    for (let turn = 0; turn < 90; turn += 1) view.setMessages((current) => [...current, user([text(`q${turn}`)]), assistant([text(`a${turn}`)])]);
    const drawn = view.host.querySelectorAll('.message').length;
    expect(drawn).toBeLessThanOrEqual(kMostDrawnRows);
    expect(view.host.querySelector('.message:last-child')?.textContent).toContain('a89');
  }, 20_000);

  it('an anchor leads to its row as drawn now, after the oldest rows were dropped', () => {
    vi.stubGlobal('matchMedia', () => ({ matches: true }));
    const view = mountView();
    view.setStatus('idle');
    view.setSelected('s1');
    const list = view.host.querySelector<HTMLElement>('.message-list')!;
    const drawnRows = () => [...list.querySelectorAll('.message')];
    giveLayout(list, () => drawnRows().length * 50);
    // Rows 50 px high in their drawn order; a row no longer in the page has no place in it.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const at = drawnRows().indexOf(this);
      const top = this === list ? 0 : at >= 0 ? at * 50 - list.scrollTop : -10_000;
      return { top, bottom: top + 50, left: 0, right: 0, width: 0, height: 50, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    for (let turn = 0; turn < 90; turn += 1) view.setMessages((current) => [...current, user([text(`q${turn}`)]), assistant([text(`a${turn}`)])]);
    const position = drawnRows().findIndex((row) => row.textContent?.includes('q80'));
    expect(position).toBeGreaterThan(0);
    fireEvent.click(getByRole(view.host, 'button', { name: 'q80' }));
    expect(list.scrollTop).toBe(position * 50 - 32);
  }, 20_000);

  it('the actions row waits for the end of the run, and the standalone indicator shows before the answer starts', () => {
    const view = mountView();
    view.setSelected('s1');
    view.setMessages([user([text('q')])]);
    expect(view.host.querySelector('.thinking')).not.toBeNull();
    view.setMessages((current) => [...current, assistant([text('answer')])]);
    expect(view.host.querySelectorAll('.thinking')).toHaveLength(1);
    expect(view.host.querySelector('.assistant-actions')).toBeNull();
    view.setStatus('idle');
    expect(view.host.querySelector('.thinking')).toBeNull();
    expect(view.host.querySelector('.assistant-actions')).not.toBeNull();
  });
});
