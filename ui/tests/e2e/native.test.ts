import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
// @ts-expect-error plain ES module of our fixtures
import { fullState, addStandInIpc, seedFor } from '../fixtures/stand-in-ipc.mjs';
import { useBrowser } from './harness';

const h = useBrowser();
let page: Page & { errors: string[] };
let requested: string[];

afterEach(async () => {
  expect(page.errors).toEqual([]);
  await page.close();
});

async function open(seed: object) {
  page = await h.page();
  requested = [];
  page.on('request', (r) => requested.push(new URL(r.url()).pathname));
  await addStandInIpc(page, seed);
  await page.goto(`${h.url}/index.html`);
}

const emit = (payload: object) =>
  page.evaluate((p) => (window as any).__standIn.emit('node_state', p), payload);

describe('the page inside the shell (stand-in IPC global)', () => {
  it('loads the core chunk, then the event chunk, and boots in the order of the commands', async () => {
    await open(seedFor());
    await expect.poll(() => page.locator('.stat').nth(3).innerText()).toBe('GRID RANK\n#3 / 9');
    const chunks = requested.filter((p) => /\/assets\/(core|event)-/.test(p));
    expect(chunks.map((p) => p.replace(/-[\w-]{8}\.js$/, ''))).toEqual(['/assets/core', '/assets/event']);
    const preloads = await page.evaluate(() =>
      [...document.head.querySelectorAll('link[rel=modulepreload]')].map((l) => new URL((l as HTMLLinkElement).href).pathname),
    );
    expect(preloads.sort()).toEqual([...chunks].sort());
    const calls = await page.evaluate(() => (window as any).__standIn.calls.map((c: any) => c.cmd));
    expect(calls.slice(0, 4).sort()).toEqual(['event|listen', 'get_config', 'get_environment', 'get_state'].sort());
    expect(calls.slice(0, 2).sort()).toEqual(['get_config', 'get_state']);
    expect(calls[2]).toBe('event|listen');
    expect(calls[3]).toBe('get_environment');
    expect(await page.evaluate(() => (window as any).__standIn.listenerCount('node_state'))).toBe(1);
    expect(await page.locator('.version').innerText()).toBe('v9.8.7 · gateway.tavo.example');
  });

  it('replaces the node state with each delivered payload, hostile text included', async () => {
    await open(seedFor());
    await page.locator('.status-card').waitFor();
    const state = fullState(5, { logLines: 0, jobs: 0, phase: 'online' });
    state.logTail = ['</script><script>window.__pwned=1</script>', 'line\u2028sep\u2029end "quoted" \\ back'];
    await emit(state);
    await expect.poll(() => page.getByTestId('overview-status').innerText()).toBe('ONLINE');
    await page.locator('summary').click();
    expect(await page.locator('.log').textContent()).toBe(state.logTail.join('\n'));
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
    expect(await page.locator('.stat').first().innerText()).toBe('SESSION REQS\n5');

    await emit({ ...state, phase: 'downloading', download: { file: 'model.gguf', pct: 42 } });
    await expect.poll(() => page.getByTestId('overview-status').innerText()).toBe('DOWNLOADING 42%');
    expect(await page.locator('.progress .pct').innerText()).toBe('model.gguf — 42%');
    await h.screenshot(page, 'overview-downloading');
  });

  it('flashes a refused start with the command message unchanged', async () => {
    await open({ ...seedFor(), failures: { start_node: 'invalid gateway: must start with ws:// or wss://' } });
    await page.getByRole('button', { name: 'START NODE' }).click();
    await expect
      .poll(() => page.locator('.notice-lime').innerText())
      .toBe('invalid gateway: must start with ws:// or wss://');
  });

  it.each([
    ['get_config', 'cannot read /home/op/.tavo-node/app.json: bad'],
    ['get_environment', 'environment probe failed'],
    ['event|listen', 'event.listen not allowed'],
  ])('shows APP ERROR when %s fails', async (cmd, message) => {
    await open({ ...seedFor(), failures: { [cmd]: message } });
    await expect.poll(() => page.locator('.notice-err').innerText()).toBe(`APP ERROR\n${message}`);
    if (cmd === 'get_environment') await h.screenshot(page, 'app-error');
  });
});
