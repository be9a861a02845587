#!/usr/bin/env node
// Node-state throughput of the Overview page: a stand-in IPC global delivers full node states
// (300 log lines, 200 jobs each) as JSON text, each in its own task, the next as soon as the page
// has rendered the last; once with the node log closed, once open. Run in the engine the
// application ships (a bare WebKitGTK window, under Xvfb when there is no display) and, as the
// reference of the same run, in headless Chromium.
// Goal in WebKitGTK: >= 250 states/s with the log closed, >= 150 open, no state's task over 50 ms.
// The last line is "PASS" or "FALLS SHORT".
// usage: node scripts/bench.mjs [states per case]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { addStandInIpc, fullState, seedFor, standInScript } from '../tests/fixtures/stand-in-ipc.mjs';
import { launchBrowser } from './browser.mjs';
import { distIsStale } from './freshness.mjs';
import { serveDist } from './serve.mjs';

const STATES = Number(process.argv[2]) || 600;
const GOAL = { closed: 250, open: 150, task: 50 };
const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(ui, '..', 'dist');

if (distIsStale(ui, dist)) {
  const build = spawnSync(process.execPath, [join(ui, 'node_modules/vite/bin/vite.js'), 'build'], {
    cwd: ui,
    stdio: 'inherit',
  });
  if (build.status !== 0) process.exit(1);
}

// Runs in the page. The shell hands the page JSON text, so parsing is measured; making the
// payloads is kept cheap.
async function pageBench({ count, logOpen, oneLine, makeState }) {
  const fullState = new Function(`return (${makeState})`)();
  while (!document.querySelector('.status-card')) await new Promise((r) => setTimeout(r, 20));
  const details = document.querySelector('details.log-wrap');
  if (details.open !== logOpen) {
    document.querySelector('details.log-wrap summary').click();
    while (details.open !== logOpen) await new Promise((r) => setTimeout(r, 20));
  }
  const tile = document.querySelectorAll('.stat .v')[0];
  const fmt = new Intl.NumberFormat('en-US');
  const label = (n) => (n >= 10000 ? (n / 1000).toFixed(1) + 'k' : fmt.format(n));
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
  const nextTask = () =>
    new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
  const rendered = (text) =>
    new Promise((resolve) => {
      if (tile.textContent === text) return resolve();
      const mo = new MutationObserver(() => {
        if (tile.textContent === text) {
          mo.disconnect();
          resolve();
        }
      });
      mo.observe(tile, { childList: true, characterData: true, subtree: true });
    });

  // A different session count each time, so the rendered tile tells when the state is applied.
  const base = 1000 * (logOpen ? 2 : 1) + (oneLine ? 5000 : 0);
  // Every state differs from the last in its session count, log lines and job ids: one made
  // state with a mark where they differ, the mark replaced for each.
  const mark = '987654321';
  let made = fullState(Number(mark));
  if (oneLine) {
    // As the node's output brings them: the same state but its count and its newest log line.
    made = fullState(0);
    made.sessionRequests = Number(mark);
    made.logTail[made.logTail.length - 1] = `[llama] slot ${mark} done`;
  }
  const template = JSON.stringify(made);
  let worstState = 0;
  const start = performance.now();
  for (let i = 0; i < count; i++) {
    const json = template.replaceAll(mark, String(base + i));
    await nextTask();
    const t0 = performance.now();
    window.__standIn.emitJson('node_state', json);
    await rendered(label(base + i));
    worstState = Math.max(worstState, performance.now() - t0);
  }
  const wall = performance.now() - start;
  framing = false;
  return { perSecond: (count / wall) * 1000, worstState, worstFrameGap };
}

const CASES = [
  { key: 'closed', logOpen: false, oneLine: false, name: 'log closed' },
  { key: 'open', logOpen: true, oneLine: false, name: 'log open' },
  // Not a goal: what a state costs that changes only what output changes.
  { key: 'line', logOpen: true, oneLine: true, name: 'log open, one new line a state' },
];

function line(engine, name, r) {
  return (
    `${engine}, ${name}: ${r.perSecond.toFixed(0)} states/s, ` +
    `longest state ${r.worstState.toFixed(0)} ms, longest gap between frames ${r.worstFrameGap.toFixed(0)} ms`
  );
}

const seed = seedFor({ logLines: 300, jobs: 200, phase: 'online' });
const makeState = fullState.toString();

async function inChromium() {
  const server = await serveDist(dist);
  const browser = await launchBrowser();
  try {
    const out = {};
    for (const { key, logOpen, oneLine } of CASES) {
      const page = await browser.context.newPage();
      await addStandInIpc(page, seed);
      await page.goto(`${server.url}/index.html`);
      out[key] = await page.evaluate(pageBench, { count: STATES, logOpen, oneLine, makeState });
      await page.close();
    }
    return out;
  } finally {
    await browser.close().catch(() => {});
    await server.close();
  }
}

// The same cases in a bare WebKitGTK window; each case in a fresh window, as in Chromium.
async function inWebKit() {
  const work = mkdtempSync(join(tmpdir(), 'tavo-ui-webkit-'));
  let xvfb = null;
  const env = { ...process.env, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
  delete env.WAYLAND_DISPLAY;
  try {
    if (!env.DISPLAY) {
      let n = 150;
      while (existsSync(`/tmp/.X11-unix/X${n}`)) n++;
      xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
      for (let k = 0; k < 50 && !existsSync(`/tmp/.X11-unix/X${n}`); k++) await new Promise((r) => setTimeout(r, 100));
      env.DISPLAY = `:${n}`;
    }
    const out = {};
    for (const { key, logOpen, oneLine } of CASES) {
      const script = join(work, 'init.js');
      writeFileSync(
        script,
        standInScript(seed) +
          `(${pageBench})(${JSON.stringify({ count: STATES, logOpen, oneLine, makeState })}).then(` +
          `(r) => window.webkit.messageHandlers.bench.postMessage('done ' + JSON.stringify(r)),` +
          `(e) => window.webkit.messageHandlers.bench.postMessage('done failed ' + e));`,
      );
      const run = spawnSync('/usr/bin/python3', [join(ui, 'scripts', 'webkit-page.py'), dist, script], {
        env,
        encoding: 'utf8',
        maxBuffer: 1 << 26,
      });
      const done = (run.stdout || '').split('\n').find((l) => l.startsWith('done'));
      if (!done || !done.startsWith('done {')) throw new Error(`WebKitGTK run failed: ${done || run.stderr}`);
      out[key] = JSON.parse(done.slice(5));
    }
    return out;
  } finally {
    if (xvfb) xvfb.kill();
    rmSync(work, { recursive: true, force: true });
  }
}

const main = readdirSync(join(dist, 'assets')).find((n) => /^index-.{8}\.js$/.test(n));
console.log(
  `goal in WebKitGTK: >= ${GOAL.closed} states/s with the log closed, >= ${GOAL.open} open, no state over ${GOAL.task} ms; ` +
    `${STATES} states per case`,
);
const chromium = await inChromium();
const webkit = await inWebKit();
for (const [engine, r] of [['Chromium (reference)', chromium], ['WebKitGTK', webkit]]) {
  for (const c of CASES) console.log(line(engine, c.name, r[c.key]));
}
console.log(`main script: ${(statSync(join(dist, 'assets', main)).size / 1024).toFixed(1)} KB`);
const pass =
  webkit.closed.perSecond >= GOAL.closed &&
  webkit.open.perSecond >= GOAL.open &&
  Math.max(webkit.closed.worstState, webkit.open.worstState) <= GOAL.task;
const ratio = (k) => (webkit[k].perSecond / chromium[k].perSecond).toFixed(2);
console.log(
  `${pass ? 'PASS' : 'FALLS SHORT'}: WebKitGTK ${webkit.closed.perSecond.toFixed(0)} states/s log closed ` +
    `(goal >= ${GOAL.closed}, ${ratio('closed')} x Chromium), ${webkit.open.perSecond.toFixed(0)} open ` +
    `(goal >= ${GOAL.open}, ${ratio('open')} x Chromium), longest state ` +
    `${Math.max(webkit.closed.worstState, webkit.open.worstState).toFixed(0)} ms (goal <= ${GOAL.task})`,
);
