import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './harness';

const h = useBrowser();
let page: Page & { errors: string[] };
let requested: string[];

afterEach(async () => {
  expect(page.errors).toEqual([]);
  await page.close();
});

async function open(query: string) {
  page = await h.page();
  requested = [];
  page.on('request', (r) => requested.push(new URL(r.url()).pathname));
  // The simulated node steps on the page's timers; a test holds that clock to see each step.
  await page.clock.install();
  await page.goto(`${h.url}/index.html${query}`);
}

const overviewPill = () => page.getByTestId('overview-status');
const stat = (i: number) => page.locator('.stat').nth(i).innerText();

describe('the page on the simulator', () => {
  it('with ?dash boots into the dashboard, the node rank 2 of 2, without the shell glue', async () => {
    await open('?dash');
    await expect.poll(() => stat(3)).toBe('GRID RANK\n#2 / 2');
    expect(await stat(0)).toBe('SESSION REQS\n0');
    expect(await stat(1)).toBe('LIFETIME REQS\n128');
    expect(await stat(2)).toBe('LIFETIME TOKENS\n24.1k');
    expect(await page.locator('.kv', { hasText: 'Health' }).innerText()).toBe('Health\n95/100');
    expect(await page.locator('.node-chip').innerText()).toBe('node n_mock…5678');
    expect(await page.locator('.version').innerText()).toBe('v0.2.0 · gateway.tavo.example');
    expect(await page.locator('.side-foot .link').getAttribute('title')).toBe(
      '7NodeMockWa11etPubkeyBase58Examp1eXXXXXXXXXX',
    );
    expect(await page.locator('.notice-warn').innerText()).toContain('CLI NODE DETECTED');
    expect(requested.filter((p) => /\/(core|event)-/.test(p))).toEqual([]);
    await h.screenshot(page, 'overview-offline');
  });

  it('without ?dash shows the setup', async () => {
    await open('');
    await page.locator('.setup').waitFor();
    expect(await page.locator('.setup .wordmark').innerText()).toBe('TAVO\nNODE SETUP');
    expect(await page.locator('.shell').count()).toBe(0);
  });

  it('START NODE steps to CONNECTING after 0.5 s and ONLINE 0.9 s later; a second start flashes the refusal', async () => {
    await open('?dash');
    const start = page.getByRole('button', { name: 'START NODE' });
    await start.waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    // Two clicks in one task: the second lands before the button is disabled.
    await start.evaluate((b: HTMLButtonElement) => {
      b.click();
      b.click();
    });
    await expect.poll(() => page.locator('.notice-lime').innerText()).toBe('node is already running');
    const starting = await overviewPill().innerText();
    expect(starting).not.toBe('OFFLINE');
    await page.clock.runFor(499);
    expect(await overviewPill().innerText()).toBe(starting);
    await page.clock.runFor(1);
    await expect.poll(() => overviewPill().innerText()).toBe('CONNECTING');
    await page.clock.runFor(899);
    expect(await overviewPill().innerText()).toBe('CONNECTING');
    await page.clock.runFor(1);
    await expect.poll(() => overviewPill().innerText()).toBe('ONLINE');
    expect(await page.getByTestId('sidebar-status').innerText()).toBe('SERVING');
    expect(await page.locator('.node-chip').textContent()).toBe('qwen2.5-7b-instruct · node n_mock…5678');
    const marker = () => page.locator('summary').evaluate((el) => getComputedStyle(el, '::before').content);
    expect(await marker()).toBe('"▸ "');
    await page.locator('summary').click();
    expect(await page.locator('summary').innerText()).toBe('NODE LOG (4)');
    expect(await marker()).toBe('"▾ "');
    // The log's lines are laid out once on screen: wait for them rather than read at once.
    await expect.poll(() => page.locator('.log').innerText()).toContain('[ws] registered as n_mock1234abcd5678');
    await page.clock.runFor(2000);
    await expect.poll(() => page.locator('.status-card .row-between').innerText()).toBe('ONLINE\nup 2s');
    await h.screenshot(page, 'overview-online');

    // The refusal's flash lasts 4 s from the clicks.
    await page.clock.runFor(4000 - 3400 - 1);
    expect(await page.locator('.notice-lime').count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => page.locator('.notice-lime').count()).toBe(0);
    await page.clock.resume();
    await page.getByRole('button', { name: 'STOP NODE' }).click();
    await expect.poll(() => overviewPill().innerText()).toBe('OFFLINE');
    expect(await page.getByRole('button', { name: 'START NODE' }).isEnabled()).toBe(true);
  });

  it('adds a running job every 4 s while online, each done 1.6 s later', async () => {
    await open('?dash');
    const start = page.getByRole('button', { name: 'START NODE' });
    await start.waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await start.click();
    await page.clock.runFor(500);
    await expect.poll(() => overviewPill().innerText()).toBe('CONNECTING');
    await page.clock.runFor(900);
    await expect.poll(() => overviewPill().innerText()).toBe('ONLINE');
    await page.locator('summary').click();
    await page.clock.runFor(3999);
    expect(await stat(0)).toBe('SESSION REQS\n0');
    await page.clock.runFor(1);
    await expect.poll(() => stat(0)).toBe('SESSION REQS\n1');
    await expect.poll(() => page.locator('.log').innerText()).toMatch(/\[job\] j_[0-9a-z]+ \((stream|json)\)$/);
    await page.clock.runFor(1599);
    expect(await page.locator('.log').innerText()).not.toContain('completed');
    await page.clock.runFor(1);
    await expect.poll(() => page.locator('.log').innerText()).toMatch(
      /\[job\] j_[0-9a-z]+ completed in 1\.6s \(in \d+ out \d+ tok\)$/,
    );
  });

  it('navigates between the pages, keeping Overview the start page', async () => {
    await open('?dash');
    await page.getByRole('button', { name: 'Jobs' }).click();
    expect(await page.locator('.topbar .title').innerText()).toBe('JOBS');
    await expect.poll(() => page.locator('.stat').first().innerText()).toBe('SHOWING\n20 jobs');
    expect(await page.locator('.nav-item.active').innerText()).toContain('JOBS');
    await page.getByRole('button', { name: 'Overview' }).click();
    await page.locator('.status-card').waitFor();
  });
});
