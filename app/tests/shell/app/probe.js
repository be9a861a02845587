// Run in the application's page by scripts/test-app.sh (TAVO_TEST_PAGE_SCRIPT); reports through
// the shell's test log handler, which prints each line on standard output.
(() => {
  const log = (s) => window.webkit.messageHandlers.testlog.postMessage('PROBE ' + s);
  const ipc = window.__TAVO_IPC__;
  log('ipc ' + typeof ipc + ' frozen=' + Object.isFrozen(ipc) + ' fixed=' + !Object.getOwnPropertyDescriptor(window, '__TAVO_IPC__').writable);
  const call = (name, cmd, args) => ipc.invoke(cmd, args).then(
    (v) => log('ok ' + name + ' ' + JSON.stringify(v)), (e) => log('err ' + name + ' ' + typeof e + ' ' + e));
  call('get_config', 'get_config');
  call('get_state', 'get_state');
  call('get_environment', 'get_environment');
  call('unknown', 'get_stat');
  call('setter', 'window|set_size', { width: 1, height: 1 });
  call('plugin', 'opener|open_url', { url: 'https://x' });
  call('arg', 'open_external', { url: 5 });

  // Events: the payload arrives as data, line separators and script-looking text intact.
  const tricky = 'a\u2028b\u2029c</script>"\\\'';
  const id = ipc.registerCallback((p) => log('event ' + (p && p.s === tricky ? 'intact' : 'mangled ' + JSON.stringify(p))));
  ipc.invoke('event|listen', { event: 'probe', handler: id })
    .then(() => ipc.invoke('event|emit', { event: 'probe', payload: { s: tricky } }));

  // A message without the page's secret, as any other frame or page would send it.
  window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'get_state', args: {} }))
    .then((v) => log('raw answered ' + v), (e) => log('raw refused'));

  // Frames: a file:// frame must not load; a same-origin frame gets no IPC global and is refused.
  window.addEventListener('message', (e) => {
    if (typeof e.data === 'string' && (e.data.startsWith('frame ') || e.data.startsWith('foreign '))) log(e.data);
  });
  const f1 = document.createElement('iframe');
  f1.src = 'file:///etc/hostname';
  document.body.appendChild(f1);
  const f2 = document.createElement('iframe');
  f2.srcdoc = `<script>
    parent.postMessage('frame global ' + typeof window.__TAVO_IPC__, '*');
    window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'get_state', args: {} }))
      .then(() => parent.postMessage('frame answered', '*'), () => parent.postMessage('frame refused', '*'));
  <\/script>`;
  document.body.appendChild(f2);
  // A frame on an origin of its own (sandboxed: opaque) reaches for the IPC global, for the page's,
  // and posts to the handler a command whose effect shows: the login item written.
  const f3 = document.createElement('iframe');
  f3.sandbox = 'allow-scripts';
  f3.srcdoc = `<script>
    const say = (s) => parent.postMessage('foreign ' + s, '*');
    say('origin ' + origin + ' global ' + typeof window.__TAVO_IPC__);
    let reach;
    try { reach = typeof parent.__TAVO_IPC__; } catch (e) { reach = 'blocked'; }
    say('parent global ' + reach);
    const enable = { cmd: 'set_autostart', args: { enabled: true } };
    const tries = [];
    if (window.__TAVO_IPC__) tries.push(window.__TAVO_IPC__.invoke(enable.cmd, enable.args));
    if (window.webkit) tries.push(window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(enable)));
    Promise.allSettled(tries).then((r) => say('answers ' + r.map((x) => x.status).join(',')));
  <\/script>`;
  document.body.appendChild(f3);
  setTimeout(() => {
    let href;
    try { href = f1.contentWindow.location.href; } catch (e) { href = 'cross-origin'; }
    log('file-frame ' + href);
    // Leaving the app origin is refused: the page stays.
    location.href = 'https://example.invalid/';
    setTimeout(() => { location.href = 'file:///etc/hostname'; }, 200);
    setTimeout(() => { window.open('https://example.invalid/'); log('after-nav ' + location.href); }, 1200);
  }, 1500);
})();
