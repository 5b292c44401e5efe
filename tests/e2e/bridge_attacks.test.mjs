// The bridge as an attacker in the page meets it: foreign documents in the main view, frames of
// other origins, the handler's source, forged events, hostile file and HTTP arguments. Each must
// be refused with the application still on its own page and its bridge still answering.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, HOME, sleep } from './harness.mjs';

const kArgsTooDeep = 'Command arguments are nested deeper than 128 levels';

// A foreign web server on the loopback address: /page is a document whose script reports that it
// ran (by loading /ran), /redirect sends the browser to /page; every request path is kept.
function startForeignServer() {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(request.url);
    if (request.url === '/redirect') {
      response.writeHead(302, { Location: '/page' });
      response.end();
    } else if (request.url === '/page') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><title>foreign</title><script>fetch("/ran")</script>');
    } else {
      response.writeHead(200, { 'Content-Type': 'text/plain' });
      response.end('ok');
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

describe('bridge attacks', () => {
  let app;
  let foreign;
  before(async () => {
    foreign = await startForeignServer();
    app = await AppSession.start();
  });
  after(async () => {
    await app?.quit();
    foreign?.server.close();
  });

  // The page is still the application's, the same document as before (no reload), and its
  // bridge answers.
  async function assertStillOnTheApplication(marker, what) {
    const page = await app.web.executeScript('return {href: location.href, marker: window.__e2eMarker}');
    assert.match(page.href, /^app:\/\/localhost\//, what);
    assert.equal(page.marker, marker, `${what}: the application's document was replaced`);
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.11.1' }, what);
  }

  test('the main view does not leave the application for a foreign document', async () => {
    const cases = [
      { name: 'a web page', url: `${foreign.origin}/page` },
      { name: 'a redirect to a web page', url: `${foreign.origin}/redirect` },
      { name: 'about:blank', url: 'about:blank' },
      { name: 'a data: document', url: 'data:text/html,<p>foreign</p>' },
      { name: 'a blob: document', url: 'blob' },
      { name: 'a file: document', url: 'file:///etc/hostname' },
    ];
    for (const [i, c] of cases.entries()) {
      const marker = `m${i}`;
      // Navigate after the script has returned, as page script would.
      await app.web.executeScript(
        `window.__e2eMarker = arguments[0];
         const url = arguments[1] === 'blob' ? URL.createObjectURL(new Blob(['<p>foreign</p>'], {type: 'text/html'})) : arguments[1];
         setTimeout(() => { location.href = url; }, 0);`,
        marker, c.url);
      await sleep(1500);
      await assertStillOnTheApplication(marker, c.name);
    }
    assert.ok(!foreign.seen.includes('/ran'), `a foreign document's script ran (requests: ${foreign.seen})`);
  });

  test('a frame of another origin finds no way to the bridge', async () => {
    // A sandboxed frame has an opaque origin; its script is run by the driver inside the frame.
    const frame = await app.web.executeScript(`
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts');
      document.body.appendChild(frame);
      return frame;`);
    await app.web.switchTo().frame(frame);
    let reach;
    try {
      reach = await app.web.executeScript(`
        let port = null;
        document.addEventListener('dravnel-port', (e) => { port = e.ports[0] ?? null; });
        document.dispatchEvent(new CustomEvent('dravnel-connect'));
        let topDocument = 'readable';
        try { void window.top.document.body; } catch { topDocument = 'refused'; }
        return {
          handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dravnel),
          port: port !== null,
          page: typeof window.__DRAVNEL_BRIDGE__,
          topDocument,
        };`);
    } finally {
      await app.web.switchTo().defaultContent();
    }
    assert.deepEqual(reach, { handler: 'undefined', port: false, page: 'undefined', topDocument: 'refused' });
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.11.1' });
  });

  test('page script finds no handler, no key in any source text and no second port', async () => {
    const found = await app.web.executeScript(`
      let port = null;
      document.addEventListener('dravnel-port', (e) => { port = e.ports[0] ?? null; });
      document.dispatchEvent(new CustomEvent('dravnel-connect'));
      const handlers = window.webkit && window.webkit.messageHandlers;
      const sources = [];
      for (const name of Object.getOwnPropertyNames(window)) {
        try {
          const value = window[name];
          if (typeof value === 'function') sources.push(Function.prototype.toString.call(value));
        } catch { /* not readable */ }
      }
      return {
        handler: typeof (handlers && handlers.dravnel),
        secondPort: port !== null,
        keyLike: sources.filter((s) => /postMessage|key\\s*:\\s*'[0-9a-f]{32}'/.test(s) && !/\\[native code\\]/.test(s)).length,
      };`);
    assert.deepEqual(found, { handler: 'undefined', secondPort: false, keyLike: 0 });
  });

  test('events reach the page only from the back end', async () => {
    // The page object with emit exists only because this session runs under --automation (where
    // plugin:event|emit exists too); a forged "dravnel-port" answer or a message posted to the
    // window reaches no listener.
    await app.listenInPage('e2e-forged');
    await app.web.executeScript(`
      const channel = new MessageChannel();
      document.dispatchEvent(new MessageEvent('dravnel-port', {ports: [channel.port2]}));
      channel.port1.postMessage({events: [{event: 'e2e-forged', payload: 'port'}]});
      window.postMessage({events: [{event: 'e2e-forged', payload: 'window'}]}, '*');`);
    await sleep(500);
    assert.deepEqual(await app.received('e2e-forged'), []);
  });

  test('hostile arguments are refused with their own texts', async () => {
    // `depth`: the arguments are an object nested that deep, built in the page.
    const cases = [
      { name: '5,000 levels deep', cmd: 'plugin:app|version', depth: 5000, want: kArgsTooDeep },
      { name: '100,000 levels deep', cmd: 'plugin:app|version', depth: 100000, want: kArgsTooDeep },
      { name: 'listen without an event', cmd: 'plugin:event|listen', depth: 0, want: 'command plugin:event|listen missing required key event' },
    ];
    for (const c of cases) {
      const result = await app.web.executeAsyncScript(`
        const [cmd, depth, done] = arguments;
        let args = {};
        for (let i = 0; i < depth; i++) args = {v: args};
        window.__DRAVNEL_BRIDGE__.invoke(cmd, args).then(
          (v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e)}));`, c.cmd, c.depth);
      assert.deepEqual(result, { ok: false, error: c.want }, c.name);
    }
  });

  // Reads of devices and FIFOs are bounded by the file commands themselves, a change made apart
  // from the bridge's: until it is in, such a read holds a worker (FIFO) or grows without end
  // (/dev/zero), so the case waits for it.
  const fileReadMends = { skip: 'needs the file commands to refuse devices and FIFOs (not merged on this branch yet)' };

  test('device files and FIFOs are not read', fileReadMends, async () => {
    const fifo = path.join(HOME, 'attack.fifo');
    execFileSync('mkfifo', [fifo]);
    const cases = [
      { name: '/dev/zero as bytes', cmd: 'plugin:fs|read_file', path: '/dev/zero' },
      { name: '/dev/zero as text', cmd: 'plugin:fs|read_text_file', path: '/dev/zero' },
      { name: 'a FIFO as bytes', cmd: 'plugin:fs|read_file', path: fifo },
      { name: 'a FIFO as text', cmd: 'plugin:fs|read_text_file', path: fifo },
    ];
    for (const c of cases) {
      const result = await app.invoke(c.cmd, { path: c.path });
      assert.equal(result.ok, false, `${c.name}: ${JSON.stringify(result).slice(0, 200)}`);
    }
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.11.1' });
  });

  test('a method that carries a second request is refused', async () => {
    const result = await app.invoke('plugin:http|fetch', {
      method: 'GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\nGET', url: `${foreign.origin}/first`, headers: [],
    });
    assert.equal(result.ok, false, JSON.stringify(result).slice(0, 200));
    assert.ok(!foreign.seen.includes('/smuggled'), `the server saw ${foreign.seen}`);
    const page = await app.web.executeScript('return location.href');
    assert.match(page, /^app:\/\/localhost\//);
  });
});
