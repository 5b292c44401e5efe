// Loaded before any page script, in the page's own world (DRAVNEL_PAGE_SCRIPT of a test build).
// Once the benchmark sets `window.__dravnelBenchCalls` to an array, every command the page sends
// over its bridge port is kept there with its name, the moment it was sent and the moment its
// answer arrived (page clock, milliseconds), so that the time to open a conversation can be split
// into the back end's part and the page's. Nothing is kept before that, so the memory figures are
// not touched.
(() => {
  window.__dravnelBenchCalls = null;
  document.addEventListener('dravnel-port', (event) => {
    const port = event.ports && event.ports[0];
    if (!port) return;
    const pending = new Map();
    // The prototype's method is looked up at each call: a test may wrap it later.
    port.postMessage = (data, ...rest) => {
      if (window.__dravnelBenchCalls && data && data.id !== undefined && typeof data.cmd === 'string')
        pending.set(data.id, { cmd: data.cmd, sent: performance.now() });
      return MessagePort.prototype.postMessage.call(port, data, ...rest);
    };
    port.addEventListener('message', (message) => {
      const call = message.data && pending.get(message.data.id);
      if (!call) return;
      pending.delete(message.data.id);
      window.__dravnelBenchCalls.push({ ...call, answered: performance.now() });
    });
  });
})();
