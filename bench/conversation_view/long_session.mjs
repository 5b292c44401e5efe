// A long session in the real window: 1,000 streamed turns in one conversation through the stand-in
// agent. Prints the memory of the back end and of the web process after 10 and after 1,000 turns,
// the time to open that conversation from its history, and the page's main-thread time per
// streamed event at turn 10 and at turn 1,000 (busy time of the page's main thread per agent event).
// Run through bench/conversation_view/run.sh --long, which provides the display and the session bus.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { childrenOf, sleep, startWithEmptyCatalog, waitFor } from '../../tests/e2e/harness.mjs';
import { openConversation, startSignedIn } from '../signed_in_app.mjs';

const kTurns = Number(process.env.DRAVNEL_BENCH_TURNS ?? 1000);
const kIdleMs = 5000;

const rssMiB = (pid) => {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
};
const webProcesses = (pid) =>
  childrenOf(pid).filter((child) => {
    try {
      return readFileSync(`/proc/${child}/cmdline`, 'utf8').includes('WebKitWebProcess');
    } catch {
      return false;
    }
  });
const memory = (pid) => ({ backEnd: rssMiB(pid), web: webProcesses(pid).reduce((sum, p) => sum + rssMiB(p), 0) });

const { session, app, ok, query } = await startSignedIn('bench-long-session', {
  DRAVNEL_PAGE_SCRIPT: fileURLToPath(new URL('bridge_calls.js', import.meta.url)),
});

// The page's busy time per agent event: a message-channel loop measures how long the main thread
// was kept from it (gaps beyond 1 ms), and a page listener counts the events meanwhile.
const instrument = () =>
  query(`
    if (window.__bench) return;
    const bench = (window.__bench = { busy: 0, events: 0, completed: 0 });
    window.__DRAVNEL_BRIDGE__.listen('vestomar-event', (event) => {
      bench.events += 1;
      if (event?.msg?.type === 'task_complete') bench.completed += 1;
    });
    const channel = new MessageChannel();
    let last = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      bench.busy += Math.max(0, now - last - 1);
      last = now;
      setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    // Every message row drawn, weakly: rows the page dropped but something still holds show up as
    // detached rows that outlive the collector.
    bench.rows = [];
    bench.seen = 0;
    new MutationObserver((records) => {
      for (const record of records)
        for (const node of record.addedNodes)
          if (node.nodeType === 1) for (const row of [node, ...node.querySelectorAll('.message')]) if (row.classList.contains('message')) {
              bench.rows.push(new WeakRef(row));
              bench.seen += 1;
            }
    }).observe(document.body, { childList: true, subtree: true });`);
// Drawn rows no longer in the page that are still alive after a full collection. The page has no
// call that runs one, and the engine's young collections free only what is still young: rows that
// lived through one stay until the engine decides on a full one. So the page allocates arrays that
// live a little while (at most 16, 13 MB, at once) until that happens, which a marker shows: an
// object held through the first young collections, then let go, is gone only after a full one.
// (Arrays held all at once, 160 MB of them, would size the heap after them, and the web process
// keeps much of that memory: every later figure would carry it.)
const kCollectionRounds = 20;
let collections = [];
const provokeCollection = async () => {
  await query('window.__benchMarker = {}; window.__benchMarkerRef = new WeakRef(window.__benchMarker);');
  for (let round = 1; round <= kCollectionRounds; round += 1) {
    await query(`
      const kept = [];
      for (let i = 0; i < 200; i += 1) {
        kept.push(new Array(100000).fill(i));
        if (kept.length > 16) kept.shift();
      }
      window.__benchMarker = null;`);
    if (await query('return !window.__benchMarkerRef.deref()')) return void collections.push(round);
  }
  collections.push(0);
};
const collectionsText = () =>
  collections.every((rounds) => rounds > 0) ? `full collections after ${collections.join(', ')} rounds of arrays` : `no full collection in ${collections.map((r) => r || `${kCollectionRounds}+`).join(', ')} rounds`;
// How long the web process takes to hand the freed memory back (measured: within 20 s).
const kSettleMs = 20000;
const detachedRows = async () => {
  await provokeCollection();
  await sleep(1000);
  return query(`
    const b = window.__bench;
    b.rows = b.rows.filter((r) => r.deref());
    return [b.rows.filter((r) => !r.deref().isConnected).length, b.seen];`);
};
const eventCost = async () => {
  const { busy, events } = await query(
    'const b = window.__bench; const out = { busy: b.busy, events: b.events }; b.busy = 0; b.events = 0; return out;',
  );
  return events ? busy / events : NaN;
};

try {
  const conversation = await ok('vestomar_new_session', { directory: null });
  const id = conversation.conversationId;
  const historyPath = conversation.rolloutPath;
  // DRAVNEL_BENCH_OFF_SCREEN=1 streams with another conversation on screen: what the page keeps
  // without drawing the turns.
  const offScreen = process.env.DRAVNEL_BENCH_OFF_SCREEN === '1';
  // An empty conversation to show in between, so the memory with none of the turns drawn can be told
  // from the memory the drawn rows take.
  const empty = (await ok('vestomar_new_session', { directory: null })).conversationId;
  const shown = offScreen ? empty : id;
  await openConversation({ ok, query }, shown);
  await instrument();

  const answer = (turn) =>
    `/say Turn ${turn}: an answer with **Markdown**, a list\n\n- one\n- two\n\nand code:\n\n\`\`\`python\nprint(${turn})\n\`\`\``;
  const figures = {};
  const started = Date.now();
  for (let turn = 1; turn <= kTurns; turn += 1) {
    await ok('vestomar_send_message', { sessionId: id, parts: [{ type: 'text', text: answer(turn) }], layout: { version: 1, nodes: [] } });
    // A cheap wait (a counter, not a look through the page), so the waiting costs the page nothing.
    await waitFor(() => query('return window.__bench.completed >= arguments[0]', turn), 20000, `turn ${turn}`);
    if (turn === 10 || turn === kTurns) {
      figures[turn] = { ...memory(app.pid), perEvent: await eventCost() };
      // What stays once the page has been idle a while (its collector has run), at both points alike.
      await sleep(kIdleMs);
      figures[turn].idleWeb = memory(app.pid).web;
      figures[turn].page = await query('return [document.querySelectorAll(".message").length, document.getElementsByTagName("*").length]');
      if (!offScreen) {
        await openConversation({ ok, query }, empty);
        await sleep(kIdleMs);
        figures[turn].awayWeb = memory(app.pid).web;
        figures[turn].detached = await detachedRows();
        await openConversation({ ok, query }, id);
        // What the page retains with the conversation on screen, garbage left out: after a provoked
        // collection and the time to hand the memory back, at both points alike (the figures above
        // include whatever garbage the collector had not yet reclaimed at that moment, and that
        // grows with the heap).
        await provokeCollection();
        await sleep(kSettleMs);
        figures[turn].collectedWeb = memory(app.pid).web;
      }
      await eventCost();
    }
    else if (turn === 9 || turn === kTurns - 1) await eventCost();
  }
  const streaming = Date.now() - started;

  // Opening: after a reload the list is read again, so the conversation opens from its history.
  await query('location.reload()');
  await app.waitForPage();
  if (!(await startWithEmptyCatalog(app))) throw new Error('the agent did not start again');
  // The page's own clock of the opening: its commands (bridge_calls.js) and the moment the last
  // answer is drawn.
  await query(`
    window.__dravnelBenchCalls = [];
    const b = (window.__benchOpen = { start: performance.now(), firstRow: 0, drawn: 0, blocked: [] });
    // Stretches of 20 ms and more in which the page's main thread did not come back to its loop.
    const channel = new MessageChannel();
    let last = performance.now();
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - last >= 20) b.blocked.push([last, now]);
      last = now;
      if (!b.drawn || now - b.drawn < 500) setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    const observer = new MutationObserver(() => {
      if (!b.firstRow && document.querySelector('.message')) b.firstRow = performance.now();
      if ([...document.querySelectorAll('.message.assistant')].some((e) => e.textContent.includes(arguments[0]))) {
        b.drawn = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });`, `Turn ${kTurns}:`);
  const openStart = Date.now();
  await ok('plugin:event|emit', { event: 'notification-clicked', payload: id });
  // Opened when the last answer is on screen (the view draws a long conversation's last rows first).
  await waitFor(
    () => query('return [...document.querySelectorAll(".message.assistant")].some((e) => e.textContent.includes(arguments[0]))', `Turn ${kTurns}:`),
    60000,
    'the history',
  ).catch(
    async (error) => {
      console.log(await query('return [document.querySelectorAll(".message.assistant").length, document.querySelector(".page-session")?.dataset.selected]'));
      await app.screenshot('long-session-open-failed.png');
      throw error;
    },
  );
  const opening = Date.now() - openStart;
  const openPage = await query('return { ...window.__benchOpen, calls: window.__dravnelBenchCalls }');

  const f10 = figures[10];
  const fEnd = figures[kTurns];
  const ratio = (a, b) => (b / a).toFixed(2);
  console.log(`long session: ${kTurns} streamed turns in one conversation (${(streaming / 1000).toFixed(1)} s)`);
  console.log(`  back end RSS:    ${f10.backEnd.toFixed(1)} MiB after 10, ${fEnd.backEnd.toFixed(1)} MiB after ${kTurns} (${ratio(f10.backEnd, fEnd.backEnd)}x, goal <= 1.2x)`);
  console.log(`  web process RSS: ${f10.web.toFixed(1)} MiB after 10, ${fEnd.web.toFixed(1)} MiB after ${kTurns} (${ratio(f10.web, fEnd.web)}x, goal <= 1.2x)`);
  console.log(`  web process RSS after ${kIdleMs / 1000} s idle: ${f10.idleWeb.toFixed(1)} MiB after 10, ${fEnd.idleWeb.toFixed(1)} MiB after ${kTurns} (${ratio(f10.idleWeb, fEnd.idleWeb)}x)`);
  if (!offScreen) console.log(`  web process RSS with an empty conversation on screen (${kIdleMs / 1000} s): ${f10.awayWeb.toFixed(1)} MiB after 10, ${fEnd.awayWeb.toFixed(1)} MiB after ${kTurns} (${ratio(f10.awayWeb, fEnd.awayWeb)}x)`);
  if (!offScreen) console.log(`  web process RSS after a full collection and ${kSettleMs / 1000} s: ${f10.collectedWeb.toFixed(1)} MiB after 10, ${fEnd.collectedWeb.toFixed(1)} MiB after ${kTurns} (${ratio(f10.collectedWeb, fEnd.collectedWeb)}x)`);
  if (!offScreen) console.log(`  message rows no longer drawn but still alive after a full collection: ${f10.detached[0]} of ${f10.detached[1]} drawn after 10, ${fEnd.detached[0]} of ${fEnd.detached[1]} after ${kTurns}`);
  if (!offScreen) console.log(`    (${collectionsText()})`);
  console.log(`  drawn: ${f10.page[0]} messages (${f10.page[1]} elements) after 10, ${fEnd.page[0]} (${fEnd.page[1]}) after ${kTurns}`);
  console.log(`  main thread per streamed event: ${f10.perEvent.toFixed(3)} ms at turn 10, ${fEnd.perEvent.toFixed(3)} ms at turn ${kTurns}`);
  console.log(`  opening the conversation: ${opening} ms (goal <= 1000 ms)`);
  const at = (t) => (t - openPage.start).toFixed(0);
  console.log(`    in the page: first row drawn at ${at(openPage.firstRow)} ms, last answer at ${at(openPage.drawn)} ms; commands (sent → answered, ms):`);
  for (const call of openPage.calls) console.log(`      ${call.cmd}: ${at(call.sent)} → ${at(call.answered)}`);
  console.log(`    page main thread blocked (ms): ${openPage.blocked.map(([from, to]) => `${at(from)}–${at(to)}`).join(', ')}`);
  // The same history read again with the page idle: the back end's read and the way to the page.
  const again = [];
  for (let i = 0; i < 3; i += 1)
    again.push(await query(`
      const path = arguments[0];
      const start = performance.now();
      return window.__DRAVNEL_BRIDGE__.invoke('vestomar_load_rollout_history', { path }).then((records) => [performance.now() - start, records.length]);`,
      historyPath));
  console.log(`    the history read again, page idle: ${again.map(([ms]) => ms.toFixed(0)).join(', ')} ms (${again[0][1]} records)`);
} finally {
  // The web process may still write its caches for a moment; a home left behind is only noted.
  await session.stop().catch((error) => console.warn(`cleanup: ${error.message}`));
}
