import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
// @ts-expect-error plain ES module of our fixtures
import { addStandInIpc, seedFor } from '../fixtures/stand-in-ipc.mjs';
import { useBrowser } from './harness';

const h = useBrowser();
let page: Page & { errors: string[] };

afterEach(async () => {
  expect(page.errors).toEqual([]);
  await page.close();
});

async function simulator(nav: string) {
  page = await h.page();
  // The simulated node steps on the page's timers; a test holds that clock to see each step.
  await page.clock.install();
  await page.goto(`${h.url}/index.html?dash`);
  await page.getByRole('button', { name: nav }).click();
}

async function standIn(seed: object, nav: string) {
  page = await h.page();
  await addStandInIpc(page, seed);
  await page.goto(`${h.url}/index.html`);
  await page.getByRole('button', { name: nav }).click();
}

const css = (selector: string, prop: string) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);
const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;
const rowCells = (table: string, i: number) =>
  page.locator(`${table} tbody tr`).nth(i).locator('td').allInnerTexts();

describe('the Jobs page', () => {
  it('lists the simulated history, the failed job with its error as the tooltip', async () => {
    await simulator('Jobs');
    await expect.poll(() => page.locator('.jobs-table tbody tr').count()).toBe(20);
    expect(await page.locator('.stat').first().innerText()).toBe('SHOWING\n20 jobs');
    expect(await page.locator('.stat').nth(2).innerText()).toBe('LATEST\n7m ago');
    expect(await page.locator('.stat .v.earned').innerText()).toMatch(/^\$0\.(00|0\d{5})$/);
    expect(await css('.stat .v.earned', 'color')).toBe('rgb(77, 122, 0)');
    const first = await rowCells('.jobs-table', 0);
    expect(first.slice(0, 4)).toEqual(['qwen2.5-7b-instruct', 'COMPLETED', '$0.000019', '90 in / 160 out']);
    expect(first[4]).toMatch(/^\d{1,2}\/\d{1,2}\/\d{4}, \d{1,2}:\d\d:\d\d [AP]M$/);
    expect((await rowCells('.jobs-table', 7)).slice(1, 4)).toEqual(['FAILED', '—', '—']);
    expect(await page.locator('.jobs-table tbody tr').nth(7).locator('.pill-tiny').getAttribute('title')).toBe(
      'local server HTTP 500: model not loaded',
    );
    expect(await css('.jobs-table .pill-tiny.bad', 'background-color')).toBe('rgb(255, 77, 77)');
    await h.screenshot(page, 'jobs');
  });

  it('shows a job running on the node, then completed', async () => {
    await simulator('Overview');
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'START NODE' }).click();
    await page.clock.runFor(500);
    await expect.poll(() => page.getByTestId('overview-status').innerText()).toBe('CONNECTING');
    await page.clock.runFor(900);
    await expect.poll(() => page.getByTestId('overview-status').innerText()).toBe('ONLINE');
    await page.getByRole('button', { name: 'Jobs' }).click();
    await page.clock.runFor(4000);
    const status = page.locator('.jobs-table tbody tr').first().locator('.pill-tiny');
    await expect.poll(() => status.innerText()).toBe('RUNNING');
    expect(await page.locator('.stat').first().innerText()).toBe('SHOWING\n21 jobs');
    expect((await rowCells('.jobs-table', 0)).slice(2, 4)).toEqual(['—', '—']);
    await h.screenshot(page, 'jobs-running');
    await page.clock.runFor(1600);
    await expect.poll(() => status.innerText()).toBe('COMPLETED');
  });

  it('says NO JOBS YET for a node without jobs', async () => {
    await standIn(seedFor(), 'Jobs');
    await page.locator('.card-title', { hasText: 'NO JOBS YET' }).waitFor();
    expect(await page.locator('.stat').allInnerTexts()).toEqual([
      'SHOWING\n0 jobs',
      'EARNED TODAY (80% SHARE)\n$0.00',
      'LATEST\n—',
    ]);
    await h.screenshot(page, 'jobs-empty');
  });
});

describe('the Earnings page', () => {
  it('shows the ledger, and claims through the dialog', async () => {
    await simulator('Earnings');
    await expect.poll(() => page.getByTestId('owed').innerText()).toBe('$1.26');
    expect(await page.locator('.ledger-card .row-between .tiny').innerText()).toBe('owed to 7NodeM…XXXX');
    expect(await css('[data-testid=owed]', 'font-size')).toBe('30px');
    expect(await page.locator('.ledger-card .kv').allInnerTexts()).toEqual([
      'Lifetime accrued\n$1.26',
      'Reserved (in-flight payout)\n$0.00',
      'Self-claim minimum\n$1.00',
      'Payouts\nARMED — weekly sweep + self-claim',
    ]);
    expect(await rowCells('.payouts-table', 0)).toEqual(['2026-07-14', '$3.12', 'PAID', '—']);
    await h.screenshot(page, 'earnings');

    await page.getByRole('button', { name: 'CLAIM', exact: true }).click();
    await page.locator('.modal').waitFor();
    expect((await box('.modal')).width).toBeLessThanOrEqual(420);
    expect(await css('.modal-backdrop', 'background-color')).toBe('rgba(20, 20, 20, 0.45)');
    expect(await page.locator('.claim-text').innerText()).toBe('Send $1.26 USDC to your node wallet 7NodeM…XXXX?');
    await h.screenshot(page, 'earnings-claim-dialog');

    // The simulated claim stays on its way until the clock runs again.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'CONFIRM CLAIM' }).click();
    expect(await page.getByRole('button', { name: 'CLAIMING…' }).isDisabled()).toBe(true);
    // The backdrop does not close the dialog while the claim runs.
    await page.mouse.click(5, 5);
    expect(await page.locator('.modal').count()).toBe(1);
    await page.clock.resume();
    await expect.poll(() => page.locator('.notice-lime').innerText()).toBe('PAID — $1.26 USDC sent to your wallet');
    expect(await page.locator('.modal').count()).toBe(0);
    await h.screenshot(page, 'earnings-paid');
  });

  it('keeps the keyboard in the claim dialog and gives it back to CLAIM', async () => {
    const earnings = { owed_micro: 1264500, claimable: true, payouts_enabled: true, payouts: [] };
    // The claim never answers: the dialog stays in its claiming state.
    await standIn({ ...seedFor(), earnings, pending: ['claim_earnings'] }, 'Earnings');
    const claim = page.getByRole('button', { name: 'CLAIM', exact: true });
    await claim.focus();
    await page.keyboard.press('Enter');
    await page.locator('.modal').waitFor();
    const focus = () =>
      page.evaluate(() => {
        const el = document.activeElement!;
        return el.closest('.modal') ? el.textContent : `outside: ${el.tagName} ${el.textContent?.slice(0, 20)}`;
      });
    expect(await page.evaluate(() => !!document.activeElement?.closest('.modal'))).toBe(true);
    const walk: (string | null)[] = [];
    for (const k of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(k);
      walk.push(await focus());
    }
    expect(walk).toEqual(['CONFIRM CLAIM', 'CANCEL', 'CONFIRM CLAIM', 'CANCEL', 'CONFIRM CLAIM']);
    await page.keyboard.press('Escape');
    expect(await page.locator('.modal').count()).toBe(0);
    expect(await claim.evaluate((el) => el === document.activeElement)).toBe(true);

    // A claim started from the keyboard: its buttons turn disabled, the focus stays in the box.
    await page.keyboard.press('Enter');
    await page.locator('.modal').waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'CLAIMING…' }).waitFor();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Tab');
    expect(await page.locator('.modal').count()).toBe(1);
    expect(await page.evaluate(() => !!document.activeElement?.closest('.modal'))).toBe(true);
  });

  it('draws the cells of a payout in monospace, an absent status\'s "—" too', async () => {
    const earnings = {
      owed_micro: 0,
      claimable: false,
      payouts: [{ created_at: '2026-07-14T02:00:00Z', amount_micro: 3120000, tx_sig: 'sig' }],
    };
    await standIn({ ...seedFor(), earnings }, 'Earnings');
    await page.locator('.payouts-table tbody tr').waitFor();
    expect(await rowCells('.payouts-table', 0)).toEqual(['2026-07-14', '$3.12', '—', 'sig']);
    const fonts = await page
      .locator('.payouts-table tbody td')
      .evaluateAll((tds) => tds.map((td) => getComputedStyle(td).fontFamily));
    expect(new Set(fonts)).toEqual(new Set(['"Kode Mono", ui-monospace, monospace']));
  });

  it('reads loading… while the first ledger is on its way', async () => {
    await standIn({ ...seedFor(), pending: ['fetch_earnings'] }, 'Earnings');
    await expect.poll(() => page.locator('.ledger-card').innerText()).toBe(
      'PAYOUT WALLET LEDGER\nREFRESH\nloading…\nWEB EARNINGS PAGE (PHANTOM) →',
    );
    await h.screenshot(page, 'earnings-loading');
  });

  it('shows UNAVAILABLE with the error when the ledger cannot be loaded', async () => {
    await standIn({ ...seedFor(), failures: { fetch_earnings: 'cannot reach gateway: connection refused' } }, 'Earnings');
    await expect
      .poll(() => page.locator('.ledger-card .notice-err').innerText())
      .toBe('UNAVAILABLE\ncannot reach gateway: connection refused');
    expect(await page.getByRole('button', { name: 'CLAIM', exact: true }).count()).toBe(0);
    await h.screenshot(page, 'earnings-unavailable');
  });
});

describe('the Pricing page', () => {
  it('shows the live rate card with the operator share', async () => {
    await simulator('Pricing');
    await expect.poll(() => page.locator('.rate-card tbody tr').count()).toBe(4);
    expect(await page.locator('.rate-card th').allInnerTexts()).toEqual([
      'MODEL', 'CONTEXT', 'RETAIL IN /1M', 'RETAIL OUT /1M', 'YOUR SHARE IN /1M', 'YOUR SHARE OUT /1M',
    ]);
    expect(await rowCells('.rate-card', 0)).toEqual(['qwen2.5-7b-instruct', '32,768', '$0.0480', '$0.1200', '$0.0384', '$0.0960']);
    expect(await rowCells('.rate-card', 3)).toEqual(['phi-4', '16,384', '$0.0840', '$0.1680', '$0.0672', '$0.1344']);
    expect(await css('.rate-card td.share', 'color')).toBe('rgb(77, 122, 0)');
    expect(await css('.rate-card td.share', 'font-weight')).toBe('700');
    expect(await css('.rate-card td', 'font-family')).toBe('"Kode Mono", ui-monospace, monospace');
    await h.screenshot(page, 'pricing');
  });

  it('shows RATE CARD UNAVAILABLE when the catalog cannot be loaded', async () => {
    await standIn({ ...seedFor(), failures: { fetch_pricing: 'gateway request failed (HTTP 502)' } }, 'Pricing');
    await expect
      .poll(() => page.locator('.notice-err').innerText())
      .toBe('RATE CARD UNAVAILABLE\ngateway request failed (HTTP 502)');
    expect(await page.locator('.card-title', { hasText: 'HOW THE SPLIT WORKS' }).count()).toBe(1);
    await h.screenshot(page, 'pricing-unavailable');
  });
});

describe('the Request page', () => {
  it('shows its two cards at most 640 px wide and opens the docs in a new tab', async () => {
    await simulator('Request');
    await page.locator('.request-card').first().waitFor();
    for (const card of await page.locator('.request-card').all()) {
      expect((await card.boundingBox())!.width).toBeLessThanOrEqual(640);
    }
    expect(await css('.request-text', 'font-size')).toBe('12.5px');
    await h.screenshot(page, 'request');
    const [tab] = await Promise.all([
      h.context.waitForEvent('page'),
      page.getByRole('button', { name: 'COMPUTE DOCS' }).click(),
    ]);
    await expect.poll(() => tab.url()).toMatch(/^(https:\/\/docs\.tavo\.example\/compute|chrome-error:.*)$/);
    await tab.close();
  });
});
