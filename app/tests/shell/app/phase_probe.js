// Run in the page by scripts/test-app.sh: every change of the node's phase, as the page sees it.
(() => {
  const log = (s) => window.webkit.messageHandlers.testlog.postMessage('PROBE ' + s);
  const ipc = window.__TAVO_IPC__;
  let last = null;
  const id = ipc.registerCallback((p) => {
    if (p && p.phase !== last) { last = p.phase; log('phase ' + last); }
  });
  ipc.invoke('event|listen', { event: 'node_state', handler: id }).then(() => log('listening'));
})();
