// Run in the page by scripts/test-app.sh for the first-run case: on a fresh home it walks the
// setup by clicks to the dashboard; on a later start it finds the dashboard and exercises the
// Settings page over the real bridge. Every step waits on what the page shows.
(() => {
  const log = (s) => window.webkit.messageHandlers.testlog.postMessage('PROBE ' + s);
  const $ = (sel) => document.querySelector(sel);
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
  const click = async (sel, text) => (await until(text, () => byText(sel, text))).click();
  // React reads what the native setter writes, announced by the event it listens for.
  const setValue = (el, value) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  };
  const fieldOf = (label) => {
    const l = byText('label.field-label', label);
    return l && document.getElementById(l.htmlFor);
  };

  async function walkSetup() {
    log('setup shown');
    await click('button', 'GET STARTED →');
    const shown = await until('the key or a wallet error', () => $('.wallet-key') || $('.notice-err'));
    if (!shown.classList.contains('wallet-key')) throw new Error('wallet error: ' + shown.textContent);
    log('wallet key ' + shown.textContent);
    $('.checkline input').click();
    await until('CONTINUE enabled', () => !byText('button', 'CONTINUE →').disabled);
    await click('button', 'CONTINUE →');
    await click('.opt .opt-title', 'LLAMA.CPP (MANAGED)');
    const select = await until('the model picker', () => $('.model-picker select'));
    const pick = [...select.options].find((o) => o.value !== '' && !o.disabled);
    setValue(select, pick.value);
    log('chose managed ' + pick.value);
    await click('button', 'FINISH SETUP');
    await until('the dashboard', () => $('.shell'));
    log('setup done');
  }

  async function exerciseSettings() {
    log('opened dashboard');
    const wallet = await until('the sidebar wallet', () => $('.side-foot .link'));
    log('sidebar wallet ' + wallet.innerText + ' of ' + wallet.title);
    await click('.nav-item', '⚙Settings');
    const gateway = await until('the gateway field', () => fieldOf('GATEWAY'));
    setValue(gateway, 'https://gateway.invalid');
    await click('button', 'SAVE');
    const err = await until('the error notice', () => $('.notice-err'));
    log('settings error ' + err.textContent.replace(/^ERROR/, ''));
    setValue(gateway, 'ws://127.0.0.1:9');
    setValue(fieldOf('PARALLEL SLOTS'), '3.5');
    await click('button', 'SAVE');
    await until('SAVED ✓', () => byText('button', 'SAVED ✓'));
    log('settings saved' + ($('.notice-err') ? ' with an error shown' : ''));
    const toggle = $('[role=switch]');
    toggle.click();
    await until('the toggle on', () => toggle.getAttribute('aria-checked') === 'true');
    log('autostart on');
  }

  until('the setup or the dashboard', () => $('.setup') || $('.shell'))
    .then((screen) => (screen.classList.contains('setup') ? walkSetup() : exerciseSettings()))
    .then(
      () => log('probe done'),
      (e) => log('probe failed ' + e.message),
    );
})();
