// Loaded before any page script, in the page's own world (DRAVNEL_PAGE_SCRIPT of a test build).
// It listens on the page's bridge port beside the page's own handler and, for every agent event
// that carries a send time ("sent_at", from the stand-in agent's "/stamped" turn), keeps its number,
// its send time, the moment the back end drained it from its queue ("drained", stamped by test
// builds on each batch) and the moment the page received it, all in milliseconds since 1970.
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const receipts = { seq: [], sent: [], drained: [], received: [] };
  window.__dravnelBenchReceipts = receipts;
  window.__dravnelBenchReset = () => {
    for (const list of Object.values(receipts)) list.length = 0;
  };
  document.addEventListener('dravnel-port', (event) => {
    const port = event.ports && event.ports[0];
    if (!port) return;
    port.addEventListener('message', (message) => {
      const data = message.data;
      if (!data || !Array.isArray(data.events)) return;
      const received = now();
      for (const record of data.events) {
        const msg = record && record.event === 'vestomar-event' && record.payload && record.payload.msg;
        if (!msg || typeof msg.sent_at !== 'number') continue;
        receipts.seq.push(msg.seq);
        receipts.sent.push(msg.sent_at);
        receipts.drained.push(typeof data.drained === 'number' ? data.drained : NaN);
        receipts.received.push(received);
      }
    });
  });
})();
