import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DIST } from './harness';

const assets = readdirSync(join(DIST, 'assets')).sort();
const one = (re: RegExp) => {
  const found = assets.filter((n) => re.test(n));
  expect(found).toHaveLength(1);
  return found[0];
};

describe('the build output', () => {
  it('is the page and 47 content-hashed assets', () => {
    expect(readdirSync(DIST).sort()).toEqual(['assets', 'index.html']);
    expect(assets).toHaveLength(47);
    const names = assets.map((n) => n.replace(/-[A-Za-z0-9_-]{8}(\.\w+)$/, '$1'));
    const fonts = names.filter((n) => /\.woff2?$/.test(n));
    expect(fonts).toHaveLength(43);
    for (const f of fonts) expect(f).toMatch(/^(inter|kode-mono|press-start-2p)-[a-z-]+-(400|600|700)-normal\.woff2?$/);
    expect(names.filter((n) => !/\.woff2?$/.test(n)).sort()).toEqual(['core.js', 'event.js', 'index.css', 'index.js']);
    // the three smallest wordmark woff files travel inside the stylesheet
    for (const s of ['cyrillic-ext', 'cyrillic', 'greek']) {
      expect(names).not.toContain(`press-start-2p-${s}-400-normal.woff`);
      expect(names).toContain(`press-start-2p-${s}-400-normal.woff2`);
    }
  });

  it('has the page skeleton, loading only the main script and the stylesheet', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    const main = one(/^index-.{8}\.js$/);
    const style = one(/^index-.{8}\.css$/);
    expect(html).toMatch(/^<!doctype html>\s*<html lang="en">/i);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<title>TAVO Node</title>');
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const script = head.indexOf(`<script type="module" crossorigin src="./assets/${main}"></script>`);
    const link = head.indexOf(`<link rel="stylesheet" crossorigin href="./assets/${style}">`);
    expect(script).toBeGreaterThan(0);
    expect(link).toBeGreaterThan(script);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html.slice(html.indexOf('<body>'), html.indexOf('</body>')).trim()).toBe('<body>\n    <div id="root"></div>');
  });

  it('writes 23 font-face rules first, in the order of families, weights and subsets', () => {
    const css = readFileSync(join(DIST, 'assets', one(/^index-.{8}\.css$/)), 'utf8');
    const rules = [...css.matchAll(/@font-face\s*{([^}]*)}/g)].map((m) => m[1]);
    const order = rules.map((r) => {
      const family = /font-family:\s*'([^']+)'/.exec(r)![1];
      const weight = /font-weight:\s*(\d+)/.exec(r)![1];
      const subset = /url\(\.\/[a-z0-9-]+?-((?:cyrillic|greek|latin|vietnamese)(?:-ext)?)-\d+-normal/.exec(r)![1];
      expect(r).toMatch(/font-style:\s*normal;/);
      expect(r).toMatch(/font-display:\s*swap;/);
      expect(r).toMatch(/src:\s*url\([^)]+\.woff2\) format\('woff2'\), url\([^)]+\) format\('woff'\);/);
      return `${family} ${weight} ${subset}`;
    });
    const inter = ['cyrillic-ext', 'cyrillic', 'greek-ext', 'greek', 'vietnamese', 'latin-ext', 'latin'];
    const expected = [
      ...inter.map((s) => `Inter 400 ${s}`),
      ...inter.map((s) => `Inter 600 ${s}`),
      ...['latin-ext', 'latin'].map((s) => `Kode Mono 400 ${s}`),
      ...['latin-ext', 'latin'].map((s) => `Kode Mono 700 ${s}`),
      ...['cyrillic-ext', 'cyrillic', 'greek', 'latin-ext', 'latin'].map((s) => `Press Start 2P 400 ${s}`),
    ];
    expect(order).toEqual(expected);
    expect(css.indexOf(':root')).toBeGreaterThan(css.lastIndexOf('@font-face'));
    expect(css.match(/url\(data:font\/woff;base64,/g)).toHaveLength(3);
    expect(css).toContain('unicode-range: U+1F00-1FFF;');
    expect(css).toContain('unicode-range: U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F;');
  });

  it('keeps the main script under 300 KB and the shell glue in its own two chunks', () => {
    expect(statSync(join(DIST, 'assets', one(/^index-.{8}\.js$/))).size).toBeLessThan(300 * 1024);
    const event = readFileSync(join(DIST, 'assets', one(/^event-.{8}\.js$/)), 'utf8');
    expect(event).toContain(`from"./${one(/^core-.{8}\.js$/)}"`);
  });
});
