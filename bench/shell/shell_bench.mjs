// Figures of the desktop shell: cold start to the first paint of the entry page, and the
// round trip of one bridge call (median and p99 over 10,000 calls). The same page loaded over
// loopback HTTP in Debian's MiniBrowser gives the reference start, printed as a ratio.
// Run through bench/shell/run.sh, which provides the display and the session bus.
import { readFileSync, existsSync, statSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { AppSession, BIN, sleep, waitFor } from '../../tests/e2e/harness.mjs';

const kCalls = Number(process.env.DRAVNEL_BENCH_CALLS ?? 10000);
const kStarts = Number(process.env.DRAVNEL_BENCH_STARTS ?? 5);
const kMiniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const webDist = process.env.DRAVNEL_WEB_DIST;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// Milliseconds from launching the browser process to the first paint of its page: the paint
// timing entry when the engine records one, else the first frame after the document loaded (the
// same rule for both browsers, so the ratio stays fair).
async function coldStart(options) {
  const launched = Date.now();
  const session = await AppSession.start(options);
  try {
    const painted = await waitFor(() => session.web.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const paint = performance.getEntriesByType('paint')
        .find((e) => e.name === 'first-contentful-paint' || e.name === 'first-paint');
      if (paint) return done(performance.timeOrigin + paint.startTime);
      if (document.readyState !== 'complete') return done(null);
      const nav = performance.getEntriesByType('navigation')[0];
      done(performance.timeOrigin + (nav ? nav.loadEventEnd : performance.now()));`), 20000, 'a first paint');
    return { ms: painted - launched, session };
  } catch (error) {
    await session.quit();
    throw error;
  }
}

// Every call timed on its own, plus the mean over the whole run: the page's clock may be coarse
// (WebKit clamps performance.now()), so the mean is the finer figure.
async function roundTrips(session) {
  return session.web.executeAsyncScript(`
    const [count, done] = arguments;
    const handler = window.webkit.messageHandlers.dravnel;
    const times = [];
    let tick = Infinity;
    for (let last = performance.now(), steps = 0; steps < 5;) {
      const now = performance.now();
      if (now > last) { tick = Math.min(tick, now - last); last = now; steps++; }
    }
    (async () => {
      const start = performance.now();
      for (let i = 0; i < count; i++) {
        const t = performance.now();
        await handler.postMessage({cmd: 'plugin:app|version', args: {}});
        times.push(performance.now() - t);
      }
      done({times, mean: (performance.now() - start) / count, tick});
    })();`, kCalls);
}

function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
    '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.json': 'application/json' };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const starts = [];
let session;
for (let i = 0; i < kStarts; i++) {
  const run = await coldStart({});
  starts.push(run.ms);
  if (i < kStarts - 1) await run.session.quit();
  else session = run.session;
}
const { times, mean, tick } = await roundTrips(session);
await session.quit();

console.log(`dravnel cold start to first paint: median ${median(starts).toFixed(0)} ms over ${kStarts} starts`);
console.log(`invoke round trip over ${times.length} calls: median ${median(times).toFixed(3)} ms, ` +
  `p99 ${percentile(times, 0.99).toFixed(3)} ms (page clock step ${tick.toFixed(3)} ms), mean ${mean.toFixed(3)} ms`);

if (existsSync(kMiniBrowser) && webDist && existsSync(path.join(webDist, 'index.html'))) {
  const server = await serve(path.resolve(webDist));
  const url = `http://127.0.0.1:${server.address().port}/index.html`;
  const reference = [];
  for (let i = 0; i < kStarts; i++) {
    const run = await coldStart({ binary: kMiniBrowser, args: ['--automation'], url });
    reference.push(run.ms);
    await run.session.quit();
    await sleep(200);
  }
  server.close();
  const ratio = median(starts) / median(reference);
  console.log(`MiniBrowser cold start to first paint (same page over loopback HTTP): median ${median(reference).toFixed(0)} ms`);
  console.log(`ratio dravnel / MiniBrowser: ${ratio.toFixed(2)}`);
} else {
  console.log('MiniBrowser or the web build not found: no reference figure');
}
