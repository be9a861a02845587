// @vitest-environment node
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
// @ts-expect-error plain ES module of our scripts
import { collectAssets, embed } from '../../scripts/embed.mjs';

let dir: string;
const files: Record<string, string | Buffer> = {
  'index.html': '<!doctype html><html lang="en"></html>\n',
  'assets/index-AbCd_12-.js': 'console.log("main é");',
  'assets/core-Zz9_xY0-.js': 'export const invoke = 1;',
  'assets/event-00000000.js': 'import "./core-Zz9_xY0-.js";',
  'assets/index-Qq1234Rr.css': ':root{--ink:#141414}',
  'assets/inter-latin-400-normal-Bx_9aa00.woff2': Buffer.from([0x77, 0x4f, 0x46, 0x32, 0, 1, 2, 255]),
  'assets/Z-upper-00000000.woff': Buffer.from([0x77, 0x4f, 0x46, 0x46]),
};

beforeEach(() => {
  dir = mkdtempSync(join(tmpdir(), 'tavo-embed-'));
  for (const [name, body] of Object.entries(files)) {
    mkdirSync(join(dir, 'dist', name, '..'), { recursive: true });
    writeFileSync(join(dir, 'dist', name), body);
  }
});
afterEach(() => rmSync(dir, { recursive: true, force: true }));

const sha = (s: string | Buffer) => `'sha256-${createHash('sha256').update(s).digest('base64')}'`;

/** Reads the generated table back: path, type, the decompressed bytes and both sizes. */
function parse(source: string) {
  const arrays = new Map<string, Buffer>();
  for (const m of source.matchAll(/static const unsigned char (kData\d+)\[\] = \{([^}]*)\};/g)) {
    arrays.set(m[1], Buffer.from(m[2].split(',').map((x) => x.trim()).filter(Boolean).map(Number)));
  }
  const rows = [...source.matchAll(/^ {2}\{("[^"]*"), ("[^"]*"), (kData\d+), (\d+), (\d+)\},$/gm)].map((m) => {
    const data = arrays.get(m[3])!;
    return {
      path: JSON.parse(m[1]) as string,
      mime: JSON.parse(m[2]) as string,
      body: brotliDecompressSync(data),
      size: Number(m[4]),
      rawSize: Number(m[5]),
      stored: data.length,
    };
  });
  const hashes = [...source.matchAll(/^ {2}("'sha256-[^"]*'"),$/gm)].map((m) => JSON.parse(m[1]) as string);
  const count = Number(/kEmbeddedAssetCount = (\d+);/.exec(source)![1]);
  return { rows, hashes, count };
}

describe('embed.mjs', () => {
  it('writes every file compressed, with its path and type, sorted by path bytes', () => {
    const out = join(dir, 'gen', 'assets.cpp');
    expect(embed(join(dir, 'dist'), out)).toBe(true);
    const source = readFileSync(out, 'utf8');
    expect(source).toContain('#include "shell/embedded_assets.h"');
    const { rows, count } = parse(source);
    expect(count).toBe(7);
    expect(rows.map((r) => [r.path, r.mime])).toEqual([
      ['/assets/Z-upper-00000000.woff', 'font/woff'],
      ['/assets/core-Zz9_xY0-.js', 'text/javascript; charset=utf-8'],
      ['/assets/event-00000000.js', 'text/javascript; charset=utf-8'],
      ['/assets/index-AbCd_12-.js', 'text/javascript; charset=utf-8'],
      ['/assets/index-Qq1234Rr.css', 'text/css; charset=utf-8'],
      ['/assets/inter-latin-400-normal-Bx_9aa00.woff2', 'font/woff2'],
      ['/index.html', 'text/html; charset=utf-8'],
    ]);
    for (const r of rows) {
      const original = readFileSync(join(dir, 'dist', r.path.slice(1)));
      expect(r.body.equals(original)).toBe(true);
      expect([r.size, r.rawSize]).toEqual([r.stored, original.length]);
    }
  });

  it('hashes the decompressed scripts in the order event chunk, main script, core chunk', () => {
    const out = join(dir, 'assets.cpp');
    embed(join(dir, 'dist'), out);
    const { hashes } = parse(readFileSync(out, 'utf8'));
    expect(hashes).toEqual([
      sha(files['assets/event-00000000.js']),
      sha(Buffer.from(files['assets/index-AbCd_12-.js'] as string, 'utf8')),
      sha(files['assets/core-Zz9_xY0-.js']),
    ]);
    for (const h of hashes) expect(h).toHaveLength(53);
  });

  it('leaves an unchanged output alone and rewrites it after a change', () => {
    const out = join(dir, 'assets.cpp');
    embed(join(dir, 'dist'), out);
    utimesSync(out, 1000, 1000);
    expect(embed(join(dir, 'dist'), out)).toBe(false);
    expect(statSync(out).mtimeMs).toBe(1_000_000);
    writeFileSync(join(dir, 'dist', 'assets', 'core-Zz9_xY0-.js'), 'export const invoke = 2;');
    expect(embed(join(dir, 'dist'), out)).toBe(true);
    expect(parse(readFileSync(out, 'utf8')).hashes[2]).toBe(sha('export const invoke = 2;'));
  });

  it.each([
    ['missing', (d: string) => rmSync(join(d, 'assets', 'core-Zz9_xY0-.js'))],
    ['doubled', (d: string) => writeFileSync(join(d, 'assets', 'core-11111111.js'), 'x')],
  ])('refuses a build whose core chunk is %s', (_w, change) => {
    change(join(dir, 'dist'));
    expect(() => collectAssets(join(dir, 'dist'))).toThrow('expected one core script');
  });
});
