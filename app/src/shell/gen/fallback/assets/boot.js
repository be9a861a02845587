// A small page that boots against the commands until the web interface is embedded.
const ipc = window.__TAVO_IPC__;
const show = (id, v) => { document.getElementById(id).textContent = typeof v === 'string' ? v : JSON.stringify(v, null, 2); };
const call = (cmd, args) => ipc.invoke(cmd, args);
const load = (cmd, id) => call(cmd).then((v) => show(id, v), (e) => show(id, 'error: ' + e));

if (!ipc) {
  show('state', 'error: the shell bridge is missing');
} else {
  const handler = ipc.registerCallback((state) => show('state', state));
  call('event|listen', { event: 'node_state', handler });
  Promise.all([load('get_state', 'state'), load('get_config', 'config'), load('get_environment', 'environment')])
    .then(() => { document.title = 'TAVO Node'; document.body.dataset.booted = '1'; });
  document.getElementById('start').onclick = () => call('start_node').catch((e) => show('state', 'error: ' + e));
  document.getElementById('stop').onclick = () => call('stop_node');
}
