// Run in the page of an installed application by scripts/test-install.sh: the first-run setup is
// shown, its first step runs the installed node program for a wallet, and the login item is
// switched on through the real bridge.
(() => {
  const log = (s) => window.webkit.messageHandlers.testlog.postMessage('PROBE ' + s);
  const until = (what, test, ms = 60000) =>
    new Promise((resolve, reject) => {
      const end = Date.now() + ms;
      const poll = () => {
        const v = test();
        if (v) resolve(v);
        else if (Date.now() > end) reject(new Error('timed out waiting for ' + what));
        else setTimeout(poll, 50);
      };
      poll();
    });
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((el) => el.textContent.trim() === text);
  const run = async () => {
    const start = await until('the setup page', () => byText('button', 'GET STARTED →'));
    log('setup shown');
    start.click();
    const shown = await until('the key or a wallet error',
      () => document.querySelector('.wallet-key') || document.querySelector('.notice-err'));
    log((shown.classList.contains('wallet-key') ? 'wallet key ' : 'wallet error ') + shown.textContent);
    log('autostart ' + (await window.__TAVO_IPC__.invoke('set_autostart', { enabled: true })));
  };
  run().then(() => log('probe done'), (e) => log('probe failed ' + (e && e.message ? e.message : e)));
})();
