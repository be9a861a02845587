// Run in the page by scripts/test-app.sh for the running-node case: the gateway commands over the
// real bridge, then the node started from the page.
(() => {
  const log = (s) => window.webkit.messageHandlers.testlog.postMessage('PROBE ' + s);
  const ipc = window.__TAVO_IPC__;
  const call = (name, args) => ipc.invoke(name, args).then(
    (v) => log('ok ' + name + ' ' + JSON.stringify(v)), (e) => log('err ' + name + ' ' + e));
  // The node's own lines reach the page in the node state's log tail.
  let said = false;
  const id = ipc.registerCallback((p) => {
    if (!said && JSON.stringify((p && p.logTail) || []).includes('shutting down')) { said = true; log('node said shutting down'); }
  });
  ipc.invoke('event|listen', { event: 'node_state', handler: id });
  Promise.all([call('fetch_leaderboard'), call('fetch_pricing'), call('fetch_earnings')])
    .then(() => call('start_node'));
})();
