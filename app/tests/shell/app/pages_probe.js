// Run in the page by scripts/test-app.sh for the dashboard pages: drives the real interface the
// way a user would (sidebar, buttons) and reports what each page shows. A "shot" line asks the
// script for a screenshot; the probe holds the page still for a moment after it.
(() => {
  const log = (s) => window.webkit.messageHandlers.testlog.postMessage('PROBE ' + s);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, seconds = 60) => {
    const end = Date.now() + seconds * 1000;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await sleep(50);
    }
  };
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  const text = (el) => (el ? el.textContent : null);
  const button = (label) => $$('button').find((b) => b.textContent === label);
  const nav = async (label) => {
    (await until('the ' + label + ' entry', () => $$('.nav-item').find((b) => b.textContent.endsWith(label)))).click();
    await until(label + ' page', () => text($('.topbar .title')) === label);
  };
  const rows = (sel) => $$(sel + ' tbody tr').map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
  const shot = async (name) => {
    log('shot ' + name);
    await sleep(1500);
  };

  (async () => {
    await nav('Pricing');
    await until('the rate card', () => $('.rate-card'));
    log('pricing ' + JSON.stringify(rows('.rate-card')));
    await shot('pricing');

    await nav('Earnings');
    await until('the ledger', () => $('[data-testid=owed]'));
    log('earnings owed ' + text($('[data-testid=owed]')) + ' | ' + text($('.ledger-card .row-between .tiny')));
    log('earnings rows ' + JSON.stringify($$('.ledger-card .kv').map(text)));
    log('earnings payouts ' + JSON.stringify(rows('.payouts-table')));
    await shot('earnings');
    button('CLAIM').click();
    await until('the claim dialog', () => $('.modal'));
    log('earnings dialog ' + text($('.claim-text')));
    await shot('earnings-claim-dialog');
    button('CONFIRM CLAIM').click();
    log('earnings flash ' + text(await until('the flash', () => $('.notice-lime'))));
    await until('the reloaded ledger', () => rows('.payouts-table').length === 2);
    log('earnings after ' + text($('[data-testid=owed]')) + ' claim ' + (button('CLAIM').disabled ? 'disabled' : 'enabled') +
      ' ' + JSON.stringify(rows('.payouts-table')));
    await shot('earnings-paid');

    await nav('Overview');
    (await until('START NODE', () => button('START NODE'))).click();
    await nav('Jobs');
    await until('the job lines', () => rows('.jobs-table').length === 3);
    log('jobs stats ' + JSON.stringify($$('.stat').map(text)));
    log('jobs rows ' + JSON.stringify(rows('.jobs-table').map((r) => r.slice(0, 4))));
    log('jobs failed title ' + $('.jobs-table .pill-tiny.bad').getAttribute('title'));
    await shot('jobs');
    log('pages done');
  })().catch((e) => log('pages failed ' + e.message));
})();
