// What the conversation view keeps of rows it no longer draws: rows that leave the drawn window of a
// long, streaming conversation must not be held by observers, listeners or maps of the view.
import v8 from 'node:v8';
import vm from 'node:vm';
import { createSignal } from 'solid-js';
import { afterEach, expect, it, vi } from 'vitest';
import { ConversationView, kMostDrawnRows } from '../../src/conversation/ConversationView';
import { blankMessageInfo, type MessageEntry, type MessagePart } from '../../src/model/message';
import { appendTextDelta, upsertInfo, upsertPart } from '../../src/stores/session/messageOps';
import type { RunStatus } from '../../src/stores/session/shared';
import { fakeServices, fakeViewSession, renderWith } from '../support/conversation';

v8.setFlagsFromString('--expose-gc');
const collect = vm.runInNewContext('gc') as () => void;

const restore: (() => void)[] = [];
afterEach(() => {
  vi.unstubAllGlobals();
  restore.splice(0).forEach((undo) => undo());
});

/** Observers and window/document listeners registered and not yet released. */
function countRegistrations() {
  const live = { observers: 0, listeners: 0 };
  const observer = () =>
    class {
      constructor() {
        live.observers += 1;
      }
      observe() {}
      unobserve() {}
      takeRecords() {
        return [];
      }
      disconnect() {
        live.observers -= 1;
      }
    };
  vi.stubGlobal('IntersectionObserver', observer());
  vi.stubGlobal('ResizeObserver', observer());
  // Plain wrappers (a spy would keep every listener in its call log).
  for (const target of [window, document] as EventTarget[]) {
    const { addEventListener: add, removeEventListener: remove } = target;
    target.addEventListener = function (...args: Parameters<EventTarget['addEventListener']>) {
      live.listeners += 1;
      add.apply(this, args);
    };
    target.removeEventListener = function (...args: Parameters<EventTarget['removeEventListener']>) {
      live.listeners -= 1;
      remove.apply(this, args);
    };
    restore.push(() => {
      target.addEventListener = add;
      target.removeEventListener = remove;
    });
  }
  return live;
}

it('rows that leave the drawn window of a streaming conversation are released, and so is everything at unmount', async () => {
  const live = countRegistrations();
  const [messages, setMessages] = createSignal<MessageEntry[]>([]);
  const [status, setStatus] = createSignal<RunStatus>('idle');
  const session = fakeViewSession({ selectedSessionId: () => 's', messages, status });
  const frames: (() => void)[] = [];
  const { services } = fakeServices({ requestFrame: (run) => frames.push(run) });
  const view = renderWith(services, () => <ConversationView session={session} error={() => null} />);
  // Read through the children, not a selector: the DOM emulation caches what a selector found.
  const content = view.host.getElementsByClassName('message-content');
  const rows = () => [...content[0].children].filter((child) => child.classList.contains('message'));

  const turn = async (n: number) => {
    setStatus('running');
    const question = blankMessageInfo(`u${n}`, 's', 'user', n);
    setMessages((list) => upsertPart(upsertInfo(list, question), { id: `ut${n}`, sessionID: 's', messageID: question.id, type: 'text', text: `q${n}` } as MessagePart, n));
    setMessages((list) => upsertInfo(list, blankMessageInfo(`a${n}`, 's', 'assistant', n)));
    const reply = { id: `at${n}`, sessionID: 's', messageID: `a${n}`, type: 'text', text: '' } as MessagePart;
    for (const piece of [`Turn ${n} **bold**\n\n`, '- one\n\n', '```python\n', `print(${n})\n`, '```\n'])
      setMessages((list) => appendTextDelta(list, reply, piece, n));
    frames.splice(0).forEach((run) => run());
    setStatus('idle');
    await new Promise((resolve) => setTimeout(resolve, 0));
  };

  let n = 0;
  for (; n < 10; n += 1) await turn(n);
  // The settled rows (the last round's slots are reused by the next round).
  const early = rows().slice(0, -2).map((row) => new WeakRef(row));
  const registeredEarly = live.listeners + live.observers;
  // Enough turns for the window to drop its oldest rows.
  for (; n < kMostDrawnRows / 2 + 20; n += 1) await turn(n);
  expect(early.every((ref) => !ref.deref()?.isConnected)).toBe(true);
  // (A target read through its reference stays alive until the current job ends.)
  await new Promise((resolve) => setTimeout(resolve, 0));
  collect();
  expect(early.filter((ref) => ref.deref()).length).toBe(0);
  // What stays registered follows the drawn rows, not the turns streamed.
  const perRow = Math.max(1, registeredEarly) / early.length;
  expect(live.listeners + live.observers).toBeLessThanOrEqual(Math.ceil(perRow * rows().length) + registeredEarly);

  view.dispose();
  expect(live).toEqual({ observers: 0, listeners: 0 });
}, 60_000);
