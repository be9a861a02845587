import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './harness';

const h = useBrowser();
let page: Page & { errors: string[] };
let requested: string[];

beforeEach(async () => {
  page = await h.page();
  requested = [];
  page.on('request', (r) => requested.push(new URL(r.url()).pathname));
  await page.goto(`${h.url}/index.html?dash`);
  await page.locator('.stat').first().waitFor();
});

afterEach(async () => {
  expect(page.errors).toEqual([]);
  await page.close();
});

const css = (selector: string, prop: string) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);

describe('the theme in Chromium', () => {
  it.each([
    ['body', 'background-color', 'rgb(242, 238, 227)'],
    ['body', 'font-size', '13px'],
    ['body', 'user-select', 'none'],
    ['.sidebar', 'width', '218px'],
    ['.sidebar', 'border-right', '2px solid rgb(20, 20, 20)'],
    ['.side-head', 'border-bottom', '2px dashed rgb(221, 216, 201)'],
    ['.nav-item.active', 'background-color', 'rgb(191, 255, 0)'],
    ['.nav-item.active', 'box-shadow', 'rgb(20, 20, 20) 3px 3px 0px 0px'],
    ['.nav-item', 'font-family', '"Kode Mono", ui-monospace, monospace'],
    ['.topbar .title', 'font-size', '18px'],
    ['.topbar .title', 'text-transform', 'uppercase'],
    ['.content', 'padding', '18px 22px 24px'],
    ['.card', 'box-shadow', 'rgb(20, 20, 20) 4px 4px 0px 0px'],
    ['.card', 'background-color', 'rgb(255, 254, 251)'],
    ['.btn', 'box-shadow', 'rgb(20, 20, 20) 3px 3px 0px 0px'],
    ['.btn-block', 'font-size', '14px'],
    ['.action', 'max-width', '420px'],
    ['.stat .v', 'font-size', '19px'],
    ['.stat', 'box-shadow', 'none'],
    ['.cards4', 'column-gap', '12px'],
    ['.notice-warn', 'background-color', 'rgb(255, 184, 0)'],
    ['.wordmark', 'font-family', '"Press Start 2P", "Kode Mono", ui-monospace, monospace'],
    ['.wordmark .small', 'letter-spacing', '2px'],
    ['.version', 'font-size', '9px'],
    ['.log', 'height', '130px'],
    ['.log', 'color', 'rgb(216, 255, 216)'],
    ['.log', 'user-select', 'text'],
  ])('%s has %s %s', async (selector, prop, value) => {
    // a closed disclosure lays out nothing inside it
    if (selector.startsWith('.log')) await page.locator('summary').click();
    expect(await css(selector, prop)).toBe(value);
  });

  it('blinks the dot of a busy pill in two jumping steps', async () => {
    await page.getByRole('button', { name: 'START NODE' }).click();
    await page.locator('.pill-busy').first().waitFor();
    expect(await css('.pill-busy .dot', 'animation')).toBe('1s steps(2, jump-start) infinite blink');
    const frames = await page.evaluate(() => {
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (rule instanceof CSSKeyframesRule && rule.name === 'blink') {
            return [...rule.cssRules].map((k) => k.cssText);
          }
        }
      }
      return [];
    });
    expect(frames).toEqual(['50% { opacity: 0.2; }']);
  });

  it('presses a button down and right by its shadow', async () => {
    const btn = page.getByRole('button', { name: 'START NODE' });
    const box = (await btn.boundingBox())!;
    await page.mouse.move(box.x + 20, box.y + 10);
    await page.mouse.down();
    await page.waitForTimeout(120);
    expect(await css('.action', 'transform')).toBe('matrix(1, 0, 0, 1, 3, 3)');
    expect(await css('.action', 'box-shadow')).toBe('rgb(20, 20, 20) 0px 0px 0px 0px');
    await page.mouse.move(box.x - 200, box.y - 200);
    await page.mouse.up();
  });

  it('selects no text by dragging, except in the node log', async () => {
    const card = (await page.locator('.status-card').boundingBox())!;
    await page.mouse.move(card.x + 5, card.y + 5);
    await page.mouse.down();
    await page.mouse.move(card.x + card.width - 5, card.y + card.height - 5, { steps: 8 });
    await page.mouse.up();
    expect(await page.evaluate(() => String(getSelection()))).toBe('');

    await page.locator('summary').click();
    await page.locator('.log').evaluate(() => undefined);
    const log = (await page.locator('.log').boundingBox())!;
    await page.mouse.move(log.x + 4, log.y + 4);
    await page.mouse.down();
    await page.mouse.move(log.x + log.width - 4, log.y + log.height - 4, { steps: 8 });
    await page.mouse.up();
    expect(await page.evaluate(() => String(getSelection()))).toBe('no output yet');
  });

  it('scrolls only the content when the page is taller than the window', async () => {
    await page.setViewportSize({ width: 940, height: 420 });
    await page.locator('summary').click();
    const content = page.locator('.content');
    const box = (await content.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 600);
    await expect.poll(() => content.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
    expect(await page.evaluate(() => [document.scrollingElement!.scrollTop, document.body.scrollTop])).toEqual([0, 0]);
    expect((await page.locator('.topbar').boundingBox())!.y).toBe(0);
    expect((await page.locator('.side-head').boundingBox())!.y).toBe(0);
    await h.screenshot(page, 'overview-small-window-scrolled');
  });

  it.each([
    ['Greek', 'Inter', 400, 'Καλημέρα κόσμε', /^\/assets\/inter-greek-400-normal-[\w-]{8}\.woff2$/],
    ['Cyrillic', 'Inter', 600, 'Привет мир', /^\/assets\/inter-cyrillic-600-normal-[\w-]{8}\.woff2$/],
    ['Vietnamese', 'Inter', 400, 'Tiếng Việt', /^\/assets\/inter-vietnamese-400-normal-[\w-]{8}\.woff2$/],
    ['Latin extended', 'Kode Mono', 700, 'Łódź', /^\/assets\/kode-mono-latin-ext-700-normal-[\w-]{8}\.woff2$/],
  ])('loads the %s subset of %s %i only when such text shows', async (_w, family, weight, text, file) => {
    expect(requested.some((p) => file.test(p))).toBe(false);
    await page.evaluate(
      async ([f, w, t]) => {
        const el = document.createElement('div');
        el.style.fontFamily = `'${f}'`;
        el.style.fontWeight = String(w);
        el.textContent = String(t);
        document.body.append(el);
        await document.fonts.ready;
      },
      [family, weight, text] as const,
    );
    await expect.poll(() => requested.some((p) => file.test(p))).toBe(true);
  });

  it('draws Greek and Cyrillic in the wordmark font from their own subsets', async () => {
    const before = requested.length;
    const loaded = await page.evaluate(async () => {
      const faces = await document.fonts.load("13px 'Press Start 2P'", 'Ωмж');
      return faces.length;
    });
    expect(loaded).toBe(2); // the Greek and the Cyrillic face
    expect(requested.slice(before).filter((p) => p.includes('press-start-2p'))).toEqual(
      expect.arrayContaining([expect.stringMatching(/press-start-2p-(greek|cyrillic)-400-normal-[\w-]{8}\.woff2$/)]),
    );
  });
});
