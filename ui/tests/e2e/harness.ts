import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
// @ts-expect-error plain ES module of our scripts
import { launchBrowser } from '../../scripts/browser.mjs';
// @ts-expect-error plain ES module of our scripts
import { serveDist } from '../../scripts/serve.mjs';
// @ts-expect-error plain ES module of our scripts
import { runWebKitPage, webkitDisplay } from '../../scripts/webkit.mjs';
// @ts-expect-error plain ES module of our fixtures
import { standInScript } from '../fixtures/stand-in-ipc.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, '..', '..', '..', 'dist');
export const ARTIFACTS = join(here, '..', '..', '..', 'artifacts', 'ui');

export interface Harness {
  url: string;
  context: BrowserContext;
  /** A fresh page; its uncaught errors and failed requests (other than the icon) are recorded. */
  page(): Promise<Page & { errors: string[] }>;
  screenshot(page: Page, name: string): Promise<void>;
}

/** One static server and one browser per suite file. */
export function useBrowser(): Harness {
  let server: { url: string; close(): Promise<void> };
  let browser: { context: BrowserContext; close(): Promise<void> };
  const h = {} as Harness;
  beforeAll(async () => {
    server = await serveDist(DIST);
    browser = await launchBrowser();
    h.url = server.url;
    h.context = browser.context;
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  h.page = async () => {
    const page = (await h.context.newPage()) as Page & { errors: string[] };
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    page.on('response', (r) => {
      if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) page.errors.push(`${r.status()} ${r.url()}`);
    });
    return page;
  };
  h.screenshot = async (page, name) => {
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
  };
  return h;
}

/** A point of the page's viewport, in CSS pixels. */
export type Point = { x: number; y: number };

/**
 * A step of a run in either engine: a probe with its argument, a screenshot into ARTIFACTS, a
 * key press (Playwright's names, e.g. "Shift+Tab"), which in WebKitGTK is typed through the X
 * server into the window and is over once the page has seen every key of it come up, or a mouse
 * press, release or click of the left button at the point that `at` (run in the page, like a
 * probe) gives: the pointer moves there first. In WebKitGTK it goes through the X server too and
 * is over once the page has seen its press (or release) and the events that follow it at once.
 */
export type Step =
  | { probe: (arg?: any) => Promise<unknown>; arg?: unknown }
  | { shot: string }
  | { key: string }
  | { mouse: 'down' | 'up' | 'click'; at: (arg?: any) => Promise<Point>; arg?: unknown };

/** xdotool's names for Playwright's: "Shift+Tab" is typed as "shift+Tab". */
const XDOTOOL_KEYS: Record<string, string> = { Shift: 'shift', Control: 'ctrl', Alt: 'alt', Enter: 'Return' };
const xdotoolKeys = (key: string) => key.split('+').map((k) => XDOTOOL_KEYS[k] ?? k).join('+');

export interface EngineRunner {
  /** Loads the page on the stand-in IPC of `seed` and runs the steps. */
  run(seed: object, steps: Step[], size?: { width: number; height: number }): Promise<unknown[]>;
}

/** One display for a suite file; each run is a fresh WebKitGTK window. */
export function useWebKit(): EngineRunner {
  let display: { env: NodeJS.ProcessEnv; close(): void };
  let work: string;
  beforeAll(async () => {
    display = await webkitDisplay();
    work = mkdtempSync(join(tmpdir(), 'tavo-ui-webkit-'));
  });
  afterAll(() => {
    display?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });
  let n = 0;
  return {
    async run(seed, steps, size = { width: 1120, height: 780 }) {
      mkdirSync(ARTIFACTS, { recursive: true });
      const post = 'window.webkit.messageHandlers.bench.postMessage';
      const body = steps
        .map((s) => {
          if ('shot' in s) {
            return (
              `for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));\n` +
              `await new Promise((r) => { window.__shotTaken = r; ${post}(${JSON.stringify(`shot ${join(ARTIFACTS, `${s.shot}.png`)}`)}); });`
            );
          }
          if ('key' in s) return `await press(${JSON.stringify(xdotoolKeys(s.key))}, ${s.key.split('+').length});`;
          if ('mouse' in s) return `await mouse(${JSON.stringify(s.mouse)}, await (${s.at})(${JSON.stringify(s.arg)}));`;
          return `out.push(await (${s.probe})(${JSON.stringify(s.arg)}));`;
        })
        .join('\n');
      // Each key of a press comes up after its own effects (focus moves, default actions).
      const press =
        `const press = (keys, count) => new Promise((resolve) => {\n` +
        `  const up = () => { if (--count === 0) { removeEventListener('keyup', up, true); resolve(); } };\n` +
        `  addEventListener('keyup', up, true);\n` +
        `  ${post}('key ' + keys);\n` +
        `});\n` +
        // A release's click (and a press's focus move) comes in the same turn as the event itself.
        `const mouse = (action, at) => new Promise((resolve) => {\n` +
        `  const type = action === 'down' ? 'mousedown' : 'mouseup';\n` +
        `  const seen = () => { removeEventListener(type, seen, true); setTimeout(resolve, 0); };\n` +
        `  addEventListener(type, seen, true);\n` +
        `  ${post}(\`mouse \${action} \${Math.round(at.x)} \${Math.round(at.y)}\`);\n` +
        `});\n`;
      const script = join(work, `run-${n++}.js`);
      writeFileSync(
        script,
        standInScript(seed) +
          `(async () => { const out = [];\n${press}${body}\nreturn out; })().then(` +
          `(r) => ${post}('done ' + JSON.stringify({ ok: r })),` +
          `(e) => ${post}('done ' + JSON.stringify({ err: e && e.stack ? String(e) + '\\n' + e.stack : String(e) })));`,
      );
      const { done } = await runWebKitPage({ dist: DIST, script, env: display.env, ...size });
      const answer = JSON.parse(done);
      if ('err' in answer) throw new Error(`in WebKitGTK: ${answer.err}`);
      return answer.ok;
    },
  };
}

/** The same steps in Chromium: a fresh page of the given size on the stand-in IPC of `seed`. */
export function chromiumRunner(h: Harness): EngineRunner {
  return {
    async run(seed, steps, size = { width: 1120, height: 780 }) {
      const page = await h.page();
      try {
        await page.setViewportSize(size);
        await page.addInitScript({ content: standInScript(seed) });
        await page.goto(`${h.url}/index.html`);
        const out: unknown[] = [];
        for (const s of steps) {
          if ('shot' in s) await h.screenshot(page, s.shot);
          else if ('key' in s) await page.keyboard.press(s.key);
          else if ('mouse' in s) {
            const at = await page.evaluate(s.at, s.arg);
            await page.mouse.move(at.x, at.y);
            if (s.mouse === 'click') await page.mouse.click(at.x, at.y);
            else await page.mouse[s.mouse]();
          }
          else out.push(await page.evaluate(s.probe, s.arg));
        }
        expect(page.errors).toEqual([]);
        return out;
      } finally {
        await page.close();
      }
    },
  };
}
