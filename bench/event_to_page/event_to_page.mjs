// Agent events on their way into the running application's page: the stand-in agent streams
// one-character deltas that carry their send time ("/stamped RATE COUNT") at 1,000, 5,000 and
// 10,000 per second; a script loaded before the page's own (receipt.js) stamps each one as the
// page receives it. Prints, per rate, the median and p99 of send-to-page time, the events lost on
// the way, and the back end's share: send to the moment the main thread drained the event from
// its queue into the page (stamped by test builds on each batch).
// Run through bench/event_to_page/run.sh, which provides the display and the session bus.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { openConversation, startSignedIn } from '../signed_in_app.mjs';

const kRates = (process.env.DRAVNEL_BENCH_RATES ?? '1000,5000,10000').split(',').map(Number);
const kSeconds = Number(process.env.DRAVNEL_BENCH_SECONDS ?? 3);
const kGoalP99Ms = 2;
const here = path.dirname(fileURLToPath(import.meta.url));

const sorted = (xs) => Float64Array.from(xs).sort();
const at = (xs, p) => (xs.length ? xs[Math.min(xs.length - 1, Math.floor(xs.length * p))] : NaN);

const { session, app, ok, query } = await startSignedIn('bench-event-to-page', {
  DRAVNEL_PAGE_SCRIPT: path.join(here, 'receipt.js'),
});

try {
  // The events go to a conversation that is not on screen, so the figures are the way to the
  // page; one short run to the conversation on screen shows what drawing each delta adds.
  const streamed = (await ok('vestomar_new_session', { directory: null })).conversationId;
  const shown = (await ok('vestomar_new_session', { directory: null })).conversationId;
  await openConversation({ ok, query }, shown);
  await waitFor(() => query('return !!window.__dravnelBenchReceipts'), 5000, 'the receipt script (a build with DRAVNEL_TEST_HOOKS=ON)');

  const run = async (label, sessionId, rate, count) => {
    await query('window.__dravnelBenchReset()');
    await ok('vestomar_send_message', { sessionId, parts: [{ type: 'text', text: `/stamped ${rate} ${count}` }], layout: { version: 1, nodes: [] } });
    // Done when the last event arrived, or nothing more came for two seconds.
    let seen = -1;
    let still = 0;
    await waitFor(async () => {
      const got = Number(await query('return String(window.__dravnelBenchReceipts.seq.length)').catch(() => seen));
      still = got === seen ? still + 1 : 0;
      seen = got;
      return got >= count || still >= 20;
    }, count / rate * 1000 + 120000, `the events at ${rate}/s`);
    const r = await query('const r = window.__dravnelBenchReceipts; return { seq: r.seq, sent: r.sent, drained: r.drained, received: r.received };');
    const total = sorted(r.received.map((t, i) => t - r.sent[i]));
    const backEnd = sorted(r.drained.map((t, i) => t - r.sent[i]).filter((x) => !Number.isNaN(x)));
    const lost = count - new Set(r.seq).size;
    const p50 = at(total, 0.5), p99 = at(total, 0.99);
    const b50 = at(backEnd, 0.5), b99 = at(backEnd, 0.99);
    console.log(`  ${label} ${String(rate).padStart(6)}/s  p50 ${p50.toFixed(2)} ms  p99 ${p99.toFixed(2)} ms  lost ${lost} of ${count}` +
      `  | back end (send to queue drained): p50 ${b50.toFixed(2)} ms (${((100 * b50) / p50).toFixed(0)}%),` +
      ` p99 ${b99.toFixed(2)} ms (${((100 * b99) / p99).toFixed(0)}%)`);
    // The turn ends with a short answer right after the last delta.
    await sleep(1500);
  };

  console.log(`event to page: one-character agent deltas for ${kSeconds} s per rate (goal: p99 <= ${kGoalP99Ms} ms at 10,000/s, none lost)`);
  for (const rate of kRates) await run('not on screen', streamed, rate, rate * kSeconds);
  await run('on screen    ', shown, 1000, 500);
} catch (error) {
  await app.screenshot('event-to-page-failed.png').catch(() => {});
  throw error;
} finally {
  await session.stop().catch((error) => console.warn(`cleanup: ${error.message}`));
}
