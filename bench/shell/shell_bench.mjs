// Figures of the desktop shell beside Debian's MiniBrowser, the same WebKitGTK engine without the
// application around it.
//
// Cold start: from launching the program to the moment the interface first puts content into
// #root, as stamped by the page itself (first_content.js, loaded before any page script in both
// browsers; WebKitGTK here records no paint entries). Both load the same bundle: dravnel from its
// own app:// scheme, MiniBrowser over loopback HTTP with a stand-in bridge that answers every
// command, so both pages run their normal start. No WebDriver is involved: the programs are
// started directly, each in a fresh home, and the two take turns in pairs (the order swapping
// from pair to pair) so that a load that comes and goes on the machine touches both alike.
//
// Bridge round trip: sequential calls from the page over the bridge port; WebKit clamps the
// page's clock, so the figure is the mean over many calls, printed with the clock's step.
//
// Run through bench/shell/run.sh, which provides the display and the session bus.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN, homeEnv, processesOfHome, sleep, startKeyring, waitFor } from '../../tests/e2e/harness.mjs';

const kPairs = Number(process.env.DRAVNEL_BENCH_STARTS ?? 7);
const kCalls = Number(process.env.DRAVNEL_BENCH_CALLS ?? 5000);
const kMiniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const kTimeoutMs = 30000;
const here = path.dirname(fileURLToPath(import.meta.url));
const probe = readFileSync(path.join(here, 'first_content.js'), 'utf8');
const webDist = process.env.DRAVNEL_WEB_DIST;

const now = () => performance.timeOrigin + performance.now();
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const summary = (xs) => `min ${Math.min(...xs).toFixed(0)}, median ${median(xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)} ms`;

function waitForMatch(read, pattern, what) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + kTimeoutMs;
    const look = () => {
      const match = pattern.exec(read());
      if (match) return resolve(match);
      if (Date.now() > deadline) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(look, 10);
    };
    look();
  });
}

// The home goes once nothing runs in it any more (the web process may still write its caches).
async function removeHome(home) {
  await waitFor(() => processesOfHome(home).length === 0, 15000, 'the processes of the home to end').catch(() => {});
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.warn(`left behind: ${home} (${error.code})`);
  }
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(killer);
}

// The application in a fresh home with an unlocked keyring; resolves with the start figure (and
// the round-trip line when `calls` > 0).
async function runDravnel(calls) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'dravnel-bench-shell-'));
  const script = path.join(home, 'probe.js');
  writeFileSync(script, `window.__dravnelBenchRoundTrips = ${calls};\n${probe}`);
  const env = homeEnv(home, { DRAVNEL_PAGE_SCRIPT: script });
  const keyring = await startKeyring(env);
  const logFile = path.join(home, '.local/state/cn.dravnel/logs/dravnel.log');
  const read = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  const launched = now();
  const app = spawn(BIN, [], { env, stdio: 'ignore' });
  try {
    const [, painted] = await waitForMatch(read, /dravnel-bench first-content ([\d.]+)/, 'the first content');
    const result = { ms: Number(painted) - launched };
    if (calls > 0) {
      const [, count, total, step] = await waitForMatch(read, /dravnel-bench round-trips (\d+) ([\d.]+) ([\d.]+)/, 'the round trips');
      result.roundTrips = { count: Number(count), mean: Number(total) / Number(count), step: Number(step) };
    }
    return result;
  } finally {
    await stop(app);
    await keyring.stop();
    await removeHome(home);
  }
}

// The bundle over loopback HTTP, the probe and the stand-in bridge first in the entry page.
function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
    '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff', '.json': 'application/json',
    '.mjs': 'text/javascript', '.wasm': 'application/wasm' };
  const waiting = new Set();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/__bench/first-content') {
      for (const resolve of waiting) resolve(Number(url.searchParams.get('t')));
      waiting.clear();
      res.writeHead(204).end();
      return;
    }
    const rel = decodeURIComponent(url.pathname);
    const file = path.join(dir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    let body = readFileSync(file);
    if (path.basename(file) === 'index.html') {
      const first = `<script>window.__dravnelBenchStandIn = true;\n${probe}</script>`;
      body = body.toString('utf8').replace(/<head>/i, (head) => head + first);
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  });
  server.firstContent = () => new Promise((resolve) => waiting.add(resolve));
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function runMiniBrowser(server, url) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'dravnel-bench-minibrowser-'));
  const marker = server.firstContent();
  const launched = now();
  const browser = spawn(kMiniBrowser, [url], { env: homeEnv(home), stdio: 'ignore' });
  try {
    const timeout = sleep(kTimeoutMs).then(() => { throw new Error('timed out waiting for MiniBrowser'); });
    return { ms: (await Promise.race([marker, timeout])) - launched };
  } finally {
    await stop(browser);
    await removeHome(home);
  }
}

const canCompare = existsSync(kMiniBrowser) && webDist && existsSync(path.join(webDist, 'index.html'));
const server = canCompare ? await serve(path.resolve(webDist)) : null;
const url = server ? `http://127.0.0.1:${server.address().port}/index.html` : '';

await runDravnel(0);  // a first start warms the file cache for both
if (server) await runMiniBrowser(server, url);

const dravnel = [];
const reference = [];
for (let pair = 0; pair < kPairs; pair++) {
  const order = pair % 2 === 0 ? ['dravnel', 'mini'] : ['mini', 'dravnel'];
  for (const who of order) {
    if (who === 'dravnel') dravnel.push((await runDravnel(0)).ms);
    else if (server) reference.push((await runMiniBrowser(server, url)).ms);
    await sleep(200);
  }
}
const { roundTrips } = await runDravnel(kCalls);
server?.close();

console.log(`cold start to first content, ${kPairs} interleaved pairs:`);
console.log(`  dravnel      ${summary(dravnel)}`);
if (server) {
  console.log(`  MiniBrowser  ${summary(reference)}  (same bundle over loopback HTTP, stand-in bridge)`);
  console.log(`  ratio dravnel / MiniBrowser (medians): ${(median(dravnel) / median(reference)).toFixed(2)}`);
} else {
  console.log('  MiniBrowser or the web build not found: no reference figure');
}
console.log(`bridge round trip: mean ${(roundTrips.mean * 1000).toFixed(0)} us over ${roundTrips.count} sequential calls ` +
  `(the page clock steps by ${roundTrips.step.toFixed(3)} ms, so single calls are not timed)`);
