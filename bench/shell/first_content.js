// Loaded before any page script, in the page's own world (dravnel: DRAVNEL_PAGE_SCRIPT of a test
// build; MiniBrowser: the first script of the served entry page). It stamps the moment the
// interface first puts content into #root (wall clock, milliseconds since 1970) and reports it:
// over the bridge port to the application's log ("dravnel-bench first-content T"), or, in
// MiniBrowser, to the benchmark's server. In the application it then times bridge round trips
// ("dravnel-bench round-trips N TOTAL_MS STEP_MS"). In MiniBrowser, which has no shell, it
// answers the page's bridge itself (every command with null), so the page runs its normal path.
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const standIn = window.__dravnelBenchStandIn === true;
  const roundTrips = Number(window.__dravnelBenchRoundTrips ?? 2000);
  let port = null;
  let firstContent = null;
  let reported = false;

  const log = (message) => port.postMessage({ id: 2 ** 30, cmd: 'plugin:log|log', args: { level: 3, message } });

  // Sequential calls: the mean over many is what the page's coarse clock can resolve.
  const timeRoundTrips = () => {
    let id = 2 ** 30 + 1;
    let step = Infinity;
    for (let last = performance.now(), steps = 0; steps < 5;) {
      const t = performance.now();
      if (t > last) { step = Math.min(step, t - last); last = t; steps++; }
    }
    let done = 0;
    let start = 0;
    const next = () => port.postMessage({ id: ++id, cmd: 'plugin:app|version', args: {} });
    port.addEventListener('message', (event) => {
      if (!event.data || event.data.id !== id) return;
      if (++done < roundTrips) return next();
      log(`dravnel-bench round-trips ${roundTrips} ${(performance.now() - start).toFixed(3)} ${step.toFixed(3)}`);
    });
    start = performance.now();
    next();
  };

  const report = () => {
    if (reported || firstContent === null) return;
    if (standIn) {
      reported = true;
      fetch(`/__bench/first-content?t=${firstContent.toFixed(3)}`);
      return;
    }
    if (!port) return;
    reported = true;
    log(`dravnel-bench first-content ${firstContent.toFixed(3)}`);
    if (roundTrips > 0) setTimeout(timeRoundTrips, 1000);
  };

  if (standIn) {
    document.addEventListener('dravnel-connect', () => {
      const channel = new MessageChannel();
      channel.port1.onmessage = (event) => {
        const m = event.data;
        if (m && typeof m.id === 'number') channel.port1.postMessage({ id: m.id, ok: true, value: null });
      };
      document.dispatchEvent(new MessageEvent('dravnel-port', { ports: [channel.port2] }));
      channel.port1.postMessage({ hello: { automation: false } });
    });
  } else {
    document.addEventListener('dravnel-port', (event) => {
      port = (event.ports && event.ports[0]) || port;
      report();
    });
  }

  const observer = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || !root.firstElementChild) return;
    firstContent = now();
    observer.disconnect();
    report();
  });
  observer.observe(document, { childList: true, subtree: true });
})();
