// Where the composer stands in the conversation column: a selected task whose first send failed has
// no messages, and must still offer its composer so that the kept text can be sent again; only while
// that first send runs (the welcome page's composer has just gone) is there none.
import { createSignal } from 'solid-js';
import { afterEach, describe, expect, it } from 'vitest';
import { ConversationView } from '../src/conversation/ConversationView';
import type { MessageEntry } from '../src/model/message';
import type { SessionContextValue } from '../src/stores/session/sessionContext';
import { fakeServices, renderWith } from './support/conversation';
import { text, user } from './conversation/fixtures';

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

function mount(selected: string | null, messages: MessageEntry[], sending: boolean) {
  const [busy] = createSignal(sending);
  const session = {
    selectedSessionId: () => selected,
    sessions: () => [{ id: 't1', title: '新任务' }],
    messages: () => messages,
    todos: () => [],
    selectedSessionStatus: () => 'idle',
    activePermission: () => null,
    permissionReplyBusy: () => false,
  } as unknown as SessionContextValue;
  const rendered = renderWith(fakeServices().services, () => (
    <ConversationView
      session={session}
      error={() => '发送消息失败'}
      sending={busy}
      composer={() => <div class="test-composer" />}
      welcome={() => <div class="test-welcome" />}
    />
  ));
  cleanup = rendered.dispose;
  return rendered.host;
}

describe('the composer of the conversation column', () => {
  const cases: [string, string | null, MessageEntry[], boolean, 'composer' | 'welcome' | 'none'][] = [
    ['a task left empty by a failed first send', 't1', [], false, 'composer'],
    ['a task whose first send is running', 't1', [], true, 'none'],
    ['a task with messages while a send runs', 't1', [user([text('q')])], true, 'composer'],
    ['no task selected', null, [], false, 'welcome'],
  ];
  for (const [name, selected, messages, sending, shown] of cases) {
    it(`${name}: ${shown}`, () => {
      const host = mount(selected, messages, sending);
      const found = host.querySelector('.test-composer') ? 'composer' : host.querySelector('.test-welcome') ? 'welcome' : 'none';
      expect(found).toBe(shown);
      expect(host.querySelector('[role="alert"]')?.textContent).toBe('发送消息失败');
    });
  }
});
