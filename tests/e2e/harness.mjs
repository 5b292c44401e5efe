// Starts the real application through WebKitWebDriver and gives the tests a selenium session on
// its web view. The caller runs inside a private D-Bus session and an Xvfb display (run.sh).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const BIN = process.env.DRAVNEL_BIN;
export const ARTIFACTS = process.env.DRAVNEL_E2E_ARTIFACTS ?? path.join(os.tmpdir(), 'dravnel-e2e');
mkdirSync(ARTIFACTS, { recursive: true });

// One private home for the whole run, so a second session sees what the first one stored.
export const HOME = mkdtempSync(path.join(os.tmpdir(), 'dravnel-e2e-home-'));

export function appEnv(extra = {}) {
  return {
    ...process.env,
    HOME,
    XDG_DATA_HOME: path.join(HOME, '.local/share'),
    XDG_CACHE_HOME: path.join(HOME, '.cache'),
    XDG_STATE_HOME: path.join(HOME, '.local/state'),
    XDG_CONFIG_HOME: path.join(HOME, '.config'),
    ...extra,
  };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitFor(predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Pids of the running application processes (by executable, leaving out its crash reporter),
// oldest first.
export function appPids() {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== BIN) continue;
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('--crash-reporter-server')) continue;
      pids.push(Number(entry));
    } catch {
      // gone or not ours to read
    }
  }
  return pids.sort((a, b) => a - b);
}

export function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export class AppSession {
  // Starts `binary` (the application by default) under a new driver and session. With `url`
  // the session navigates there; the application opens its own page by itself.
  static async start({ binary = BIN, args = ['--automation'], url = undefined } = {}) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: appEnv(),
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    const driverUrl = `http://127.0.0.1:${port}`;
    await waitFor(async () => {
      try {
        return (await fetch(`${driverUrl}/status`)).ok;
      } catch {
        return false;
      }
    }, 15000, 'WebKitWebDriver');
    const executor = new Executor(new HttpClient(driverUrl));
    const caps = new Capabilities({
      'webkitgtk:browserOptions': { binary, args },
    });
    const web = await WebDriver.createSession(executor, caps);
    const session = new AppSession(driver, web);
    if (url) {
      await web.get(url);
    } else {
      await session.waitForPage();
      session.pid = appPids().at(-1);
    }
    return session;
  }

  constructor(driverProcess, web) {
    this.driverProcess = driverProcess;
    this.web = web;
  }

  async waitForPage() {
    await waitFor(async () => {
      const state = await this.web.executeScript(
        'return location.href.startsWith("app://localhost/") && document.readyState');
      return state === 'complete';
    }, 20000, 'the entry page');
  }

  // Calls the bridge from the page's top frame: {ok, value} or {ok: false, error}.
  async invoke(cmd, args = {}) {
    return this.web.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       window.webkit.messageHandlers.dravnel.postMessage({cmd, args}).then(
         (value) => done({ok: true, value: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value}),
         (error) => done({ok: false, error: error && error.message}));`,
      cmd, args);
  }

  async screenshot(name) {
    const png = await this.web.takeScreenshot();
    const file = path.join(ARTIFACTS, name);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  async quit() {
    try {
      await this.web.quit();
    } catch {
      // the application may already be gone
    }
    this.driverProcess.kill('SIGTERM');
    if (this.pid) await waitFor(() => !isAlive(this.pid), 15000, 'the application to end');
  }
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

export { sleep, waitFor };
