#!/usr/bin/env node
// Node-state throughput of the Overview page on the native bridge: a stand-in IPC global
// delivers 2,000 full node states (300 log lines, 200 jobs each), each in its own task, the
// next as soon as the page has rendered the last. Prints states applied per second and the
// longest main-thread stall.
import { spawnSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fullState, installStandInIpc, seedFor } from '../tests/fixtures/stand-in-ipc.mjs';
import { launchBrowser } from './browser.mjs';
import { distIsStale } from './freshness.mjs';
import { serveDist } from './serve.mjs';

const STATES = 2000;
const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(ui, '..', 'dist');

if (distIsStale(ui, dist)) {
  const build = spawnSync(process.execPath, [join(ui, 'node_modules/vite/bin/vite.js'), 'build'], {
    cwd: ui,
    stdio: 'inherit',
  });
  if (build.status !== 0) process.exit(1);
}

const main = readdirSync(join(dist, 'assets')).find((n) => /^index-.{8}\.js$/.test(n));
const server = await serveDist(dist);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.addInitScript(installStandInIpc, seedFor({ logLines: 300, jobs: 200, phase: 'online' }));
  await page.goto(`${server.url}/index.html`);
  await page.locator('.status-card').waitFor();
  await page.locator('summary').click(); // the open log is the heavier case

  // Each state is made and serialised outside the timed part: the shell hands the page JSON
  // text, so parsing is measured, making the payload is not.
  const result = await page.evaluate(async ({ count, makeState }) => {
    const fullState = new Function(`return (${makeState})`)();
    const tile = document.querySelectorAll('.stat .v')[0];
    const fmt = new Intl.NumberFormat('en-US');
    const label = (n) => (n >= 10000 ? (n / 1000).toFixed(1) + 'k' : fmt.format(n));
    let longest = 0;
    const longTasks = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
    });
    longTasks.observe({ type: 'longtask', buffered: false });
    let lastFrame = performance.now();
    let worstFrameGap = 0;
    let framing = true;
    const frame = (t) => {
      worstFrameGap = Math.max(worstFrameGap, t - lastFrame);
      lastFrame = t;
      if (framing) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);

    const channel = new MessageChannel();
    const nextTask = () => new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
    const rendered = (text) => new Promise((resolve) => {
      if (tile.textContent === text) return resolve();
      const mo = new MutationObserver(() => {
        if (tile.textContent === text) {
          mo.disconnect();
          resolve();
        }
      });
      mo.observe(tile, { childList: true, characterData: true, subtree: true });
    });

    let elapsed = 0;
    const start = performance.now();
    for (let i = 0; i < count; i++) {
      const json = JSON.stringify(fullState(i + 1));
      await nextTask();
      const t0 = performance.now();
      window.__standIn.emitJson('node_state', json);
      await rendered(label(i + 1));
      elapsed += performance.now() - t0;
    }
    const wall = performance.now() - start;
    framing = false;
    await new Promise((r) => setTimeout(r, 50));
    longTasks.disconnect();
    return { elapsed, wall, longest, worstFrameGap };
  }, { count: STATES, makeState: fullState.toString() });

  // Wall time includes the frames the browser renders between states and making the payloads.
  const perSecond = (STATES / result.wall) * 1000;
  console.log(
    `node states applied: ${STATES} in ${result.wall.toFixed(0)} ms ` +
      `(${result.elapsed.toFixed(0)} ms from delivery to render)`,
  );
  console.log(`states/s: ${perSecond.toFixed(0)} (target >= 200)`);
  console.log(
    `longest main-thread stall: ${result.longest ? result.longest.toFixed(0) + ' ms' : 'none over 50 ms'} ` +
      `(longest gap between frames ${result.worstFrameGap.toFixed(0)} ms; target: no stall over 100 ms)`,
  );
  console.log(`main script: ${(statSync(join(dist, 'assets', main)).size / 1024).toFixed(1)} KB (target < 300 KB)`);
} finally {
  await browser.close().catch(() => {});
  await server.close();
}
