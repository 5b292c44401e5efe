// Main-thread time per streamed text increment in the conversation view, with 10 and with 1,000
// finished turns above the streaming one: the store's list edit plus the view's redraw (jsdom).
// The cost should not grow with the length of the conversation.
import { createSignal } from 'solid-js';
import { it } from 'vitest';
import { ConversationView } from '../src/conversation/ConversationView';
import { blankMessageInfo, type MessageEntry, type MessagePart } from '../src/model/message';
import type { SessionContextValue } from '../src/stores/session/sessionContext';
import { appendTextDelta, upsertInfo } from '../src/stores/session/messageOps';
import type { RunStatus } from '../src/stores/session/shared';
import { fakeServices, renderWith } from '../tests/support/conversation';

const kDeltas = Number(process.env.DRAVNEL_BENCH_DELTAS ?? 300);
const kLongTurns = Number(process.env.DRAVNEL_BENCH_TURNS ?? 1000);

const answer = (turn: number) =>
  `Turn ${turn}: here is **an answer** with a list\n\n- one\n- two\n\n\`\`\`python\nprint(${turn})\n\`\`\`\n`;

function history(turns: number): MessageEntry[] {
  const list: MessageEntry[] = [];
  for (let turn = 0; turn < turns; turn += 1) {
    const user = blankMessageInfo(`u${turn}`, 's', 'user', turn);
    const reply = blankMessageInfo(`a${turn}`, 's', 'assistant', turn);
    list.push({ info: user, parts: [{ id: `ut${turn}`, sessionID: 's', messageID: user.id, type: 'text', text: `question ${turn}` }] });
    list.push({ info: reply, parts: [{ id: `at${turn}`, sessionID: 's', messageID: reply.id, type: 'text', text: answer(turn) }] });
  }
  return list;
}

function measure(turns: number) {
  const [messages, setMessages] = createSignal<MessageEntry[]>(history(turns));
  const [status] = createSignal<RunStatus>('running');
  const session = {
    selectedSessionId: () => 's',
    sessions: () => [],
    messages,
    todos: () => [],
    selectedSessionStatus: status,
    activePermission: () => null,
    permissionReplyBusy: () => false,
    respondPermission: async () => true,
    respondUserInput: async () => true,
    updateDraftUserInputAnswers: () => {},
    assistantReactionFor: () => null,
    toggleAssistantReaction: async () => {},
  } as unknown as SessionContextValue;
  const { services } = fakeServices();
  const view = renderWith(services, () => <ConversationView session={session} error={() => null} />);
  const streaming = blankMessageInfo('live', 's', 'assistant', turns);
  setMessages((list) => upsertInfo(list, streaming));
  const part = { id: 'live-text', sessionID: 's', messageID: 'live', type: 'text', text: '' } as MessagePart;
  const start = performance.now();
  for (let i = 0; i < kDeltas; i += 1) {
    const delta = i % 20 === 19 ? '\n\n' : `word${i} `;
    setMessages((list) => appendTextDelta(list, part, delta, turns));
  }
  const perDelta = (performance.now() - start) / kDeltas;
  view.dispose();
  return perDelta;
}

it('prints the cost of a streamed increment', () => {
  measure(Number(process.env.DRAVNEL_BENCH_WARM ?? 10)); // warm-up
  const short = measure(10);
  const long = measure(kLongTurns);
  console.log(`conversation view: ${kDeltas} increments of one streaming answer`);
  console.log(`  after 10 turns:    ${short.toFixed(3)} ms per increment`);
  console.log(`  after ${kLongTurns} turns: ${long.toFixed(3)} ms per increment (${(long / short).toFixed(2)}x)`);
});
