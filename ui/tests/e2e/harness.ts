import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
// @ts-expect-error plain ES module of our scripts
import { launchBrowser } from '../../scripts/browser.mjs';
// @ts-expect-error plain ES module of our scripts
import { serveDist } from '../../scripts/serve.mjs';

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
