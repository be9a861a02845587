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
  // The simulated node steps on the page's timers; a test holds that clock to look at a step.
  await page.clock.install();
  await page.goto(`${h.url}/index.html?dash`);
  await page.locator('.stat').first().waitFor();
});

afterEach(async () => {
  expect(page.errors).toEqual([]);
  await page.close();
});

const css = (selector: string, prop: string) =>
  page.locator(selector).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), prop);
const box = async (selector: string) => (await page.locator(selector).first().boundingBox())!;

const INK = 'rgb(20, 20, 20)';
const CREAM = 'rgb(242, 238, 227)';
const CARD = 'rgb(255, 254, 251)';
const LIME = 'rgb(191, 255, 0)';
const WARN = 'rgb(255, 184, 0)';
const LINE = 'rgb(221, 216, 201)';

/** The colours on screen in a rectangle of the page, row by row, as a user sees them. */
async function pixels(x: number, y: number, width = 1, height = 1): Promise<string[]> {
  const png = await page.screenshot({ clip: { x, y, width, height } });
  return page.evaluate(
    async ([data, w, h]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext('2d')!;
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, w, h).data;
      const out: string[] = [];
      for (let i = 0; i < d.length; i += 4) out.push(`rgb(${d[i]}, ${d[i + 1]}, ${d[i + 2]})`);
      return out;
    },
    [png.toString('base64'), width, height] as const,
  );
}
const pixel = async (x: number, y: number) => (await pixels(x, y))[0];

/** The height of the glyph boxes of an element's first text, which follows its font size. */
const textHeight = (selector: string) =>
  page.locator(selector).first().evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    range.selectNodeContents(walker.nextNode()!);
    return range.getBoundingClientRect().height;
  });

describe('the look in Chromium', () => {
  it('lays out a 218 px sidebar beside the top bar and the content, edged in ink', async () => {
    expect(await box('.sidebar')).toEqual({ x: 0, y: 0, width: 218, height: 780 });
    expect(await box('.main')).toEqual({ x: 218, y: 0, width: 1120 - 218, height: 780 });
    const top = await box('.topbar');
    const content = await box('.content');
    expect(content.y).toBe(top.y + top.height);
    // The sidebar's right border and the top bar's bottom border are 2 px of ink.
    expect(await pixels(214, 500, 5, 1)).toEqual([CREAM, CREAM, INK, INK, CREAM]);
    expect(await pixels(600, top.height - 3, 1, 4)).toEqual([CREAM, INK, INK, CREAM]);
    // The head's rule below the wordmark is dashed: line colour with cream gaps.
    const head = await box('.side-head');
    const rule = await pixels(0, head.height - 1, 200, 1);
    expect(new Set(rule)).toEqual(new Set([LINE, CREAM]));
    // The first card sits inside the content's padding.
    const card = await box('.status-card');
    expect([card.x - content.x, card.y - content.y]).toEqual([22, 18]);
  });

  it('sets the four stat tiles in one row of equal tiles 12 px apart, START NODE at most 420 px wide', async () => {
    const tiles = await page.locator('.cards4 .stat').evaluateAll((els) =>
      els.map((e) => e.getBoundingClientRect().toJSON() as DOMRect),
    );
    expect(tiles).toHaveLength(4);
    expect(new Set(tiles.map((t) => t.y)).size).toBe(1);
    for (const t of tiles) expect(t.width).toBeCloseTo(tiles[0].width, 0);
    for (let i = 1; i < 4; i++) expect(tiles[i].x - (tiles[i - 1].x + tiles[i - 1].width)).toBeCloseTo(12, 0);
    const card = await box('.status-card');
    const button = await box('.action');
    expect(card.width).toBeGreaterThan(500);
    expect(button.width).toBe(420);
  });

  it('draws cream page, card-coloured cards with a hard ink shadow and a lime active entry', async () => {
    expect(await pixel(100, 600)).toBe(CREAM);
    const card = await box('.status-card');
    expect(await pixel(card.x + 5, card.y + 5)).toBe(CARD);
    // A 4 px shadow without blur: ink right and below, none beside the card's top corner.
    expect(await pixel(card.x + card.width + 2, card.y + card.height + 2)).toBe(INK);
    expect(await pixel(card.x + card.width + 2, card.y + 1)).toBe(CREAM);
    // A stat tile has a border but no shadow: the page shows beside its corner.
    const tile = await box('.stat');
    expect(await pixel(tile.x + tile.width + 2, tile.y + tile.height + 2)).toBe(CREAM);
    const button = await box('.action');
    expect(await pixel(button.x + 4, button.y + 4)).toBe(LIME);
    expect(await pixel(button.x + button.width + 1, button.y + button.height + 1)).toBe(INK);
    const active = await box('.nav-item.active');
    const other = await box('.nav-item:not(.active)');
    expect([await pixel(active.x + 4, active.y + 4), await pixel(other.x + 4, other.y + 4)]).toEqual([LIME, CREAM]);
    const warn = await box('.notice-warn');
    expect(await pixel(warn.x + 4, warn.y + 4)).toBe(WARN);
  });

  it('colours both pills by the phase: plain while stopped, amber while busy, lime online', async () => {
    const fills = async () => {
      const out: string[] = [];
      for (const id of ['overview-status', 'sidebar-status']) {
        const b = (await page.getByTestId(id).boundingBox())!;
        out.push(await pixel(b.x + 3, b.y + b.height / 2));
      }
      return out;
    };
    expect(await fills()).toEqual([CARD, CARD]);
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.getByRole('button', { name: 'START NODE' }).click();
    await page.locator('.pill-busy').first().waitFor();
    expect(await fills()).toEqual([WARN, WARN]);
    await page.clock.runFor(500);
    await expect.poll(() => page.getByTestId('overview-status').innerText()).toBe('CONNECTING');
    expect(await fills()).toEqual([WARN, WARN]);
    await page.clock.runFor(900);
    await expect.poll(() => page.getByTestId('overview-status').innerText()).toBe('ONLINE');
    expect(await fills()).toEqual([LIME, LIME]);
  });

  it('shows labels in capitals and values in their own case', async () => {
    expect(await page.locator('.topbar .title').innerText()).toBe('OVERVIEW');
    expect(await page.locator('.nav-item').nth(1).innerText()).toMatch(/JOBS$/);
    expect(await page.locator('.card-title').nth(0).innerText()).toMatch(/^NETWORK/);
    expect(await page.getByRole('button', { name: 'OPEN GRID →' }).innerText()).toBe('OPEN GRID →');
    expect(await page.locator('.kv .k').first().innerText()).toBe('Model');
    // The wallet address is a link, yet keeps its letters as they are.
    const wallet = page.locator('.side-foot .link');
    expect(await wallet.innerText()).toBe(await wallet.textContent());
    expect(await wallet.innerText()).toMatch(/[a-z]/);
  });

  it('ranks the text sizes: stat values and the title large, the version line smallest', async () => {
    const [value, title, nav, body, version] = [
      await textHeight('.stat .v'),
      await textHeight('.topbar .title'),
      await textHeight('.nav-item'),
      await textHeight('.notice-warn'),
      await textHeight('.version'),
    ];
    expect(value).toBeGreaterThanOrEqual(title);
    expect(title).toBeGreaterThan(nav);
    expect(nav).toBeGreaterThan(version);
    expect(body).toBeGreaterThan(version);
  });

  it('draws the text in its three families, each loaded from its Latin files', async () => {
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family.replaceAll('"', '')} ${f.weight}`),
    );
    expect(loaded).toEqual(expect.arrayContaining(['Inter 400', 'Kode Mono 400', 'Kode Mono 700', 'Press Start 2P 400']));
    for (const name of ['inter-latin-400', 'kode-mono-latin-700', 'press-start-2p-latin-400']) {
      expect(requested.some((p) => p.startsWith(`/assets/${name}-normal-`))).toBe(true);
    }
  });

  it('opens the node log as a dark 130 px box with light text', async () => {
    await page.locator('summary').click();
    const log = await box('.log');
    expect(log.height).toBe(130);
    expect(await pixel(log.x + log.width - 6, log.y + log.height - 6)).toBe(INK);
    // The glyphs of the first line are pale green on the ink (smoothed at their edges).
    const line = await pixels(log.x + 8, log.y + 8, 80, 12);
    const rgb = line.map((c) => c.match(/\d+/g)!.map(Number));
    expect(rgb.some(([r, g, b]) => g > 230 && r > 180 && b > 180 && g > r)).toBe(true);
  });

  it('blinks the dot of a busy pill in two jumping steps', async () => {
    await page.clock.pauseAt(Date.now() + 60_000);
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
    await expect.poll(() => css('.action', 'transform')).toBe('matrix(1, 0, 0, 1, 3, 3)');
    await expect.poll(() => css('.action', 'box-shadow')).toBe('rgb(20, 20, 20) 0px 0px 0px 0px');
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
