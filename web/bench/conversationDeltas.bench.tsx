// Main-thread time per streamed text increment in the conversation view, with 10 and with 1,000
// finished turns above the streaming one: the store's edit plus the view's redraw (jsdom), the
// text being drawn once per frame as in the page.
// The cost should not grow with the length of the conversation.
import { createEffect, createMemo, createRoot, createSignal } from 'solid-js';
import { it } from 'vitest';
import { createConversationArtifacts } from '../src/conversation/artifacts';
import { ConversationView } from '../src/conversation/ConversationView';
import { createAutoPreview } from '../src/preview/autoPreview';
import { createWorkspaceDirectory } from '../src/preview/workspaceTree';
import { blankMessageInfo, type MessageEntry, type MessagePart } from '../src/model/message';
import { appendTextDelta, upsertInfo, upsertPart } from '../src/stores/session/messageOps';
import type { RunStatus } from '../src/stores/session/shared';
import { fakeServices, fakeViewSession, renderWith } from '../tests/support/conversation';

const kDeltas = Number(process.env.DRAVNEL_BENCH_DELTAS ?? 300);
const kLongTurns = Number(process.env.DRAVNEL_BENCH_TURNS ?? 1000);
// 1,000 increments a second against 60 frames a second.
const kDeltasPerFrame = Number(process.env.DRAVNEL_BENCH_DELTAS_PER_FRAME ?? 16);

const answer = (turn: number) =>
  `Turn ${turn}: here is **an answer** with a list\n\n- one\n- two\n\n\`\`\`python\nprint(${turn})\n\`\`\`\n` +
  (turn % 10 === 0 ? `\n\`\`\`dravnel-output-artifact\n/w/report-${turn}.md\n\`\`\`\n` : '');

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

function measure(turns: number, newTurns = 0) {
  const [messages, setMessages] = createSignal<MessageEntry[]>(history(turns));
  const [status] = createSignal<RunStatus>('running');
  const session = fakeViewSession({ selectedSessionId: () => 's', messages, status });
  const frames: (() => void)[] = [];
  const { services } = fakeServices({ requestFrame: (run) => frames.push(run) });
  const view = renderWith(services, () => <ConversationView session={session} error={() => null} />);
  const streaming = blankMessageInfo('live', 's', 'assistant', turns);
  setMessages((list) => upsertInfo(list, streaming));
  const part = { id: 'live-text', sessionID: 's', messageID: 'live', type: 'text', text: '' } as MessagePart;
  let drawing = 0;
  let drawn = 0;
  const drawFrame = () => {
    const began = performance.now();
    frames.splice(0).forEach((run) => run());
    drawing += performance.now() - began;
    drawn += 1;
  };
  const start = performance.now();
  for (let i = 0; i < kDeltas; i += 1) {
    const delta = i % 20 === 19 ? '\n\n' : `word${i} `;
    setMessages((list) => appendTextDelta(list, part, delta, turns));
    if (i % kDeltasPerFrame === kDeltasPerFrame - 1) drawFrame();
  }
  drawFrame();
  const perDelta = (performance.now() - start) / kDeltas;
  // Whole turns: the user's message, the answer's header, a short streamed answer, its end.
  const turnsStart = performance.now();
  for (let turn = 0; turn < newTurns; turn += 1) {
    const n = turns + 1 + turn;
    const user = blankMessageInfo(`nu${n}`, 's', 'user', n);
    setMessages((list) => upsertPart(upsertInfo(list, user), { id: `nut${n}`, sessionID: 's', messageID: user.id, type: 'text', text: `question ${n}` } as MessagePart, n));
    setMessages((list) => upsertInfo(list, blankMessageInfo(`na${n}`, 's', 'assistant', n)));
    const reply = { id: `nat${n}`, sessionID: 's', messageID: `na${n}`, type: 'text', text: '' } as MessagePart;
    for (const piece of answer(n).split(/(?<=\n)/)) setMessages((list) => appendTextDelta(list, reply, piece, n));
    drawFrame();
  }
  const perTurn = newTurns ? (performance.now() - turnsStart) / newTurns : NaN;
  view.dispose();
  return { perDelta, perFrame: drawing / drawn, perTurn };
}

/** The store's list edit and what the page derives from the whole conversation (no drawing). */
function measureDerived(turns: number) {
  return createRoot((dispose) => {
    const [messages, setMessages] = createSignal<MessageEntry[]>(history(turns));
    const artifactsOf = createConversationArtifacts();
    const artifacts = createMemo(() => artifactsOf(messages()));
    const directoryOf = createWorkspaceDirectory();
    const directory = createMemo(() => directoryOf(messages(), '/w'));
    const autoPreview = createAutoPreview({ open: () => {} });
    createEffect(() => autoPreview.observe('s', artifacts()));
    createEffect(() => void directory());
    setMessages((list) => upsertInfo(list, blankMessageInfo('live', 's', 'assistant', turns)));
    const part = { id: 'live-text', sessionID: 's', messageID: 'live', type: 'text', text: '' } as MessagePart;
    const deltas = kDeltas * 10;
    const start = performance.now();
    for (let i = 0; i < deltas; i += 1) setMessages((list) => appendTextDelta(list, part, `word${i} `, turns));
    const perDelta = (performance.now() - start) / deltas;
    dispose();
    return perDelta;
  });
}

it('prints the cost of a streamed increment', () => {
  measure(Number(process.env.DRAVNEL_BENCH_WARM ?? 10)); // warm-up
  const short = measure(10, 20);
  const long = measure(kLongTurns, 20);
  console.log(`conversation view: ${kDeltas} increments of one streaming answer, ${kDeltasPerFrame} per drawn frame`);
  console.log(`  after 10 turns:    ${short.perDelta.toFixed(3)} ms per increment (${short.perFrame.toFixed(2)} ms per drawn frame)`);
  console.log(
    `  after ${kLongTurns} turns: ${long.perDelta.toFixed(3)} ms per increment (${long.perFrame.toFixed(2)} ms per drawn frame; ${(long.perDelta / short.perDelta).toFixed(2)}x)`,
  );
  console.log(`  a whole new turn: ${short.perTurn.toFixed(2)} ms after 10 turns, ${long.perTurn.toFixed(2)} ms after ${kLongTurns} (${(long.perTurn / short.perTurn).toFixed(2)}x)`);
  measureDerived(10); // warm-up
  const derivedShort = measureDerived(10);
  const derivedLong = measureDerived(kLongTurns);
  console.log('the list edit and the page\'s conversation-wide derivations alone (no drawing):');
  console.log(`  after 10 turns:    ${(derivedShort * 1000).toFixed(1)} µs per increment`);
  console.log(`  after ${kLongTurns} turns: ${(derivedLong * 1000).toFixed(1)} µs per increment (${(derivedLong / derivedShort).toFixed(2)}x)`);
});
