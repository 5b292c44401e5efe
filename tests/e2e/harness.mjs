// Starts the real application through WebKitWebDriver and gives the tests a selenium session on
// its web view. The caller runs inside a private D-Bus session and an Xvfb display (run.sh).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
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

// The environment of an application whose home and XDG directories lie in `home`.
export function homeEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    // Crash reporting off: a test run talks to no crash-report service.
    DRAVNEL_CRASH_DSN: '',
    ...extra,
  };
}

export function appEnv(extra = {}) {
  return homeEnv(HOME, extra);
}

// A home of its own, for a test that must not see what the others stored.
export function privateHome(name) {
  return mkdtempSync(path.join(os.tmpdir(), `dravnel-e2e-${name}-`));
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

// A session whose application never comes up must fail the test, not hang it.
const kSessionStartMs = 30000;

function within(promise, timeoutMs, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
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

// The agent processes ("vestomar app-server") among the children of `pid`.
export function agentChildrenOf(pid) {
  return childrenOf(pid).filter((child) => {
    try {
      const argv = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').filter(Boolean);
      return argv.length === 2 && path.basename(argv[0]) === 'vestomar' && argv[1] === 'app-server';
    } catch {
      return false;
    }
  });
}

// Pids of the live processes whose environment has HOME=`home`: an application of that home and
// whatever it started, the web view's WebKit processes among them (they outlive the application
// for a moment after Quit, no longer its children, still writing caches under the home).
export function processesOfHome(home) {
  const mark = `HOME=${home}\0`;
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(mark) && isAlive(Number(entry))) pids.push(Number(entry));
    } catch {
      // gone or not ours to read
    }
  }
  return pids;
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
  // `env`: the environment of the driver and so of the application (appEnv() by default).
  static async start(options = {}) {
    try {
      return await AppSession.startOnce(options);
    } catch (error) {
      // A start can fail for reasons of the test machine alone (the X server refusing one connection
      // under load ends the application with "cannot open the display"). When nothing of that start
      // is left running, it is tried once more; anything else is the test's failure.
      const home = (options.env ?? appEnv()).HOME;
      if (home && processesOfHome(home).length > 0) throw error;
      console.log(`# the application did not start (${error.message}); starting it once more`);
      return AppSession.startOnce(options);
    }
  }

  static async startOnce({ binary = BIN, args = ['--automation'], url = undefined, env = appEnv() } = {}) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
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
    let web;
    try {
      web = await within(WebDriver.createSession(executor, caps), kSessionStartMs, 'the application under WebDriver');
    } catch (error) {
      driver.kill('SIGTERM');
      throw error;
    }
    const session = new AppSession(driver, web);
    try {
      if (url) {
        await within(web.get(url), kSessionStartMs, 'the first page');
      } else {
        // A single script call can wait forever on an application that died during its start.
        await within(session.waitForPage(), kSessionStartMs, 'the entry page');
        session.pid = appPids().at(-1);
      }
    } catch (error) {
      driver.kill('SIGKILL');
      throw error;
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

  // Waits until the signed-out page has put the window in its sign-in layout. That layout ends by
  // showing and focusing the window, so a test that hides the window must wait for it first.
  async waitForSignInLayout() {
    await waitFor(() => this.web.executeScript('return document.querySelector(".page-sign-in form") !== null'), 20000, 'the sign-in form');
    await waitFor(async () => (await this.invoke('plugin:window|is_resizable')).value === false, 10000, 'the fixed sign-in window');
    // Centring, showing and focusing follow the size change within a few bridge calls.
    await sleep(500);
  }

  // Calls the bridge through the page's own bridge (exposed under --automation):
  // {ok, value} or {ok: false, error}.
  async invoke(cmd, args = {}) {
    return this.web.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       const start = Date.now();
       const call = () => {
         const page = window.__DRAVNEL_BRIDGE__;
         if (!page) {
           if (Date.now() - start > 5000) done({ok: false, error: 'the page exposes no bridge'});
           else setTimeout(call, 20);
           return;
         }
         page.invoke(cmd, args).then(
           (value) => done({ok: true, value: value instanceof ArrayBuffer ? Array.from(new Uint8Array(value)) : value}),
           (error) => done({ok: false, error: typeof error === 'string' ? error : error && error.message}));
       };
       call();`,
      cmd, args);
  }

  // Registers a listener for `event` in the page's own bridge, keeping every payload it gets
  // (read them with `received`). The bridge keeps its listener table to itself: a probe event
  // emitted through the back end shows which table it consults, and the listener goes there the
  // way the bridge's listen() puts one.
  async listenInPage(event) {
    const registered = await this.web.executeScript(`
      const [event] = arguments;
      const page = window.__DRAVNEL_BRIDGE__;
      if (!page || typeof page.listen !== 'function') return false;
      const kept = (window.__e2eReceived ??= {});
      kept[event] = [];
      page.listen(event, (payload) => kept[event].push(payload));
      return true;`, event);
    if (!registered) throw new Error(`the page's bridge did not take a listener for ${event}`);
  }

  async received(event) {
    return this.web.executeScript('return (window.__e2eReceived ?? {})[arguments[0]] ?? []', event);
  }

  // Quit the way a user does: the quit shortcut of the application menu on the focused window.
  pressQuit() {
    const window = xdotool('search', '--onlyvisible', '--name', '^Dravnel$').split('\n')[0];
    xdotool('windowfocus', '--sync', window);
    xdotool('key', '--clearmodifiers', 'ctrl+q');
  }

  async screenshot(name) {
    // The view's picture is its last painted frame: a window just shown, or a page that changed a
    // moment ago on a loaded machine, can still hold an old one. Two animation frames (bounded, as a
    // hidden page runs none) let the current state be painted first.
    await this.web.executeAsyncScript(`const done = arguments[0];
      const timer = setTimeout(done, 1000);
      requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); done(); }));`);
    const png = await this.web.takeScreenshot();
    const file = path.join(ARTIFACTS, name);
    writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  // The whole display as the user sees it, window chrome included (the web view's own picture
  // above holds only the page).
  desktopScreenshot(name) {
    const file = path.join(ARTIFACTS, name);
    const pnm = execFileSync('sh', ['-c', 'xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng 2>/dev/null'],
      { maxBuffer: 64 * 1024 * 1024 });
    writeFileSync(file, pnm);
    return file;
  }

  async quit() {
    try {
      await this.web.quit();
    } catch {
      // the application may already be gone
    }
    this.driverProcess.kill('SIGTERM');
    if (!this.pid) return;
    // Ending the WebDriver session ends the application; on a loaded machine the driver can be
    // killed before it passed that on. The application then still runs, idle, so it is asked to
    // end the way the desktop would (SIGTERM runs the same orderly exit) before it counts as hung.
    try {
      await waitFor(() => !isAlive(this.pid), 15000, 'the application to end');
    } catch {
      console.log(`# the application ${this.pid} outlived its WebDriver session; sending SIGTERM`);
      try { process.kill(this.pid, 'SIGTERM'); } catch { /* gone meanwhile */ }
      await waitFor(() => !isAlive(this.pid), 15000, 'the application to end after SIGTERM');
    }
  }
}

// The process that owns the Secret Service name on the session bus, if any.
function secretServiceOwner() {
  try {
    const reply = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    return Number(reply.match(/uint32 (\d+)/)?.[1]) || undefined;
  } catch {
    return undefined;  // no owner
  }
}

// An unlocked keyring (gnome-keyring-daemon, secrets component only) on the session bus of the
// run, keeping its files under `env.HOME`. It replaces a keyring that an earlier application of
// the run had the bus start on demand. stop() ends it.
export async function startKeyring(env) {
  const runtimeDir = path.join(env.HOME, '.run');
  mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  const daemon = spawn('gnome-keyring-daemon', ['--replace', '--foreground', '--unlock', '--components=secrets'], {
    env: { ...env, XDG_RUNTIME_DIR: runtimeDir },
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  const ended = new Promise((resolve) => daemon.on('exit', resolve));
  daemon.stdin.end('e2e-keyring-password');
  await waitFor(() => secretServiceOwner() === daemon.pid || daemon.exitCode !== null, 10000, 'the Secret Service');
  if (daemon.exitCode !== null) throw new Error(`gnome-keyring-daemon ended with ${daemon.exitCode}`);
  return {
    async stop() {
      if (daemon.exitCode === null && daemon.signalCode === null) daemon.kill('SIGTERM');
      await ended;
    },
  };
}

// The application in a home of its own (`extra` joins its environment) with an unlocked keyring:
// start() brings both up and answers the session, stop() ends whatever `app` then holds (a test may
// put a restarted session there), the keyring and the home.
export class PrivateApp {
  constructor(name, extra = {}) {
    this.home = privateHome(name);
    this.env = homeEnv(this.home, extra);
  }

  async start() {
    this.keyring = await startKeyring(this.env);
    this.app = await AppSession.start({ env: this.env });
    return this.app;
  }

  async stop() {
    await this.app?.quit();
    await this.keyring?.stop();
    // The home goes once nothing runs in it any more; what still does after the wait shows up
    // as the removal's own failure.
    await waitFor(() => processesOfHome(this.home).length === 0, 15000, 'the processes of the home to end').catch(() => {});
    // WebKit's web process can still be writing its shader cache for a moment after the
    // application ended; retry the removal instead of failing the suite on it.
    rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// A signed-in window without the maker's service: a stored sign-in record and the page's cached user
// (an account with a model key), so the start-up signs in offline; then the page is loaded again.
// `tokens` replaces the made-up sign-in record, e.g. with tokens the stand-in service handed out.
export async function signInOffline(app, tokens = {}) {
  const stored = await app.invoke('auth_store_token', {
    accessToken: 'at-e2e', refreshToken: 'rt-e2e', expiresAt: 4102444800, sdkAccessKey: `sk-e2e-${process.pid}`, ...tokens,
  });
  if (!stored.ok) throw new Error(`auth_store_token: ${stored.error}`);
  // The page may load itself again at start (the bundle check), which ends a script in flight.
  const writeCache = () => app.web.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const open = indexedDB.open('dravnel-auth', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('user');
    open.onerror = () => done(String(open.error));
    open.onsuccess = () => {
      const tx = open.result.transaction('user', 'readwrite');
      tx.objectStore('user').put({ username: 'e2e', mobile_phone: '13800000000', has_api_key: true }, 'current');
      tx.oncomplete = () => { open.result.close(); done(true); };
      tx.onerror = () => done(String(tx.error));
    };`);
  let cached;
  for (let attempt = 0; attempt < 3 && cached !== true; attempt += 1) {
    await app.waitForPage();
    cached = await writeCache().catch((error) => String(error));
  }
  if (cached !== true) throw new Error(`the user cache: ${cached}`);
  await app.web.executeScript('location.reload()');
  await app.waitForPage();
}

// The interface does not fetch the expert catalog from the service yet, so the window's start-up
// prepares without one and stops at its preparation panel. This stands in for the service with an
// empty catalog and retries until the agent runs: the page's requests leave over its bridge port,
// so the port's postMessage gives the preparation an empty catalog (each attempt checks the patch
// again, as a reload makes the page anew).
export async function startWithEmptyCatalog(app) {
  const healthy = async () => (await app.invoke('vestomar_health')).value?.healthy === true;
  const panel = () => app.web.executeScript('return !!document.querySelector(".preparation-panel")');
  const ready = async () => !(await panel()) && (await healthy());
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await app.web.executeScript(`
      if (!MessagePort.prototype.__e2eCatalog) {
        const post = MessagePort.prototype.postMessage;
        MessagePort.prototype.postMessage = function (message, ...rest) {
          const empty = message && message.cmd === 'vestomar_prepare_expert_skills' && message.args && message.args.experts == null;
          return post.call(this, empty ? { ...message, args: { experts: [] } } : message, ...rest);
        };
        Object.defineProperty(MessagePort.prototype, '__e2eCatalog', { value: true });
      }`);
    // The start-up ends with its panel showing the failure (a retry button) or with the agent running.
    const button = 'return !!document.querySelector(".preparation-panel button")';
    await waitFor(async () => (await app.web.executeScript(button)) || (await ready()), 20000, 'the preparation to end');
    if (await ready()) return true;
    await app.web.executeScript('document.querySelector(".preparation-panel button")?.click()');
    if (await waitFor(ready, 10000, 'the agent').catch(() => false)) return true;
  }
  return false;
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

export { sleep, waitFor };
