#!/usr/bin/env node
// Node-state throughput of the Overview page: a stand-in IPC global delivers full-size node states
// (300 log lines of 120 bytes, 200 jobs with their model: about 75 KB of JSON, the shape of the
// native writer's benchmark state) as JSON text, each in its own task; a state counts once the
// frame that shows it is painted, and the next follows then. Once with the node log closed, once open. Run in the engine
// the application ships (a bare WebKitGTK window, under Xvfb when there is no display) and, as a
// reference of the same run, in headless Chromium.
// Reference, in the same page, five frames after every ten states: the same loop painting the
// least change (a counter), its rate the page's frame rate. A state can be painted at most once a frame, so the
// goal is a share of that rate.
// Goal in WebKitGTK: a painted state in >= 0.9 of the frames with the log closed, in >= 0.5
// with it open, no state over 50 ms (or three of the reference's frames where that is more) from
// its delivery to its painted frame.
// The last line is "PASS" or "FALLS SHORT".
// usage: node scripts/bench.mjs [states per case]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { addStandInIpc, seedFor, standInScript } from '../tests/fixtures/stand-in-ipc.mjs';
import { launchBrowser } from './browser.mjs';
import { distIsStale } from './freshness.mjs';
import { serveDist } from './serve.mjs';
import { webkitDisplay } from './webkit.mjs';

const STATES = Number(process.argv[2]) || 300;
// Shares of the frame rate; the longest state in ms, or three frames of the reference where more,
// or the reference's own longest frame: a stall of the engine's that a counter meets too.
const GOAL = { closed: 0.9, open: 0.5, task: 50 };
const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(ui, '..', 'dist');

if (distIsStale(ui, dist)) {
  const build = spawnSync(process.execPath, [join(ui, 'node_modules/vite/bin/vite.js'), 'build'], {
    cwd: ui,
    stdio: 'inherit',
  });
  if (build.status !== 0) process.exit(1);
}

// A full-size state as the node brings it: 300 log lines of 120 bytes (some with an em dash or
// accents), 200 jobs with the node's long ids, a few failed with a reason, the newest running.
// `n` is the session count; `tag`, nine characters, is in every log line and job id.
function realisticState(n, tag) {
  const now = 1765000000000;
  const model = 'llama-3.1-8b-instruct-q4_k_m';
  const fit = (s) => (s.length >= 120 ? s.slice(0, 120) : s + '.'.repeat(120 - s.length));
  const id = (k) => `job-${(0x3f2a9c00 + k).toString(16)}-4d2e-${tag}-${String(k).padStart(6, '0')}`;
  const logTail = [];
  for (let k = 0; k < 300; k++) {
    if (k % 10 === 0) logTail.push(fit(`[job] ${id(k)} completed in 1.4s (in ${500 + k} out ${120 + k} tok) `));
    else if (k % 50 === 7) logTail.push(fit(`[ws] registered as node-7f3c2a for ${model} \u2014 bond 100 TAVO, café ${tag} `));
    else logTail.push(fit(`[llama] slot update_slots: id 0 | task ${tag}-${k} | prompt processing progress `));
  }
  const jobs = [];
  for (let k = 0; k < 200; k++) {
    const running = k === 0;
    const ok = running ? null : k % 25 !== 0;
    jobs.push({
      id: id(k),
      model,
      stream: k % 2 === 0,
      startedMs: now - k * 1000,
      endedMs: running ? null : now - k * 1000 + 850,
      ok,
      inTok: ok ? 512 + k : null,
      outTok: ok ? 128 + k : null,
      error: ok === false ? 'délai dépassé \u2014 upstream did not answer' : null,
    });
  }
  return {
    phase: 'online',
    nodeId: 'node-7f3c2a',
    model,
    wallet: '7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU',
    onlineSinceMs: now - 3600000,
    sessionRequests: n,
    download: null,
    lastError: null,
    logTail,
    jobs,
  };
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
  const channel = new MessageChannel();
  const nextTask = () =>
    new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
  // The task after a frame's callbacks runs once that frame is painted.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => nextTask().then(resolve)));

  // The reference, taking turns with the states: the same loop painting the least change a frame
  // can show, a counter in a small box of its own. Its rate is the page's frame rate.
  const probe = document.createElement('div');
  probe.style.cssText = 'position:fixed;right:0;bottom:0;font:10px monospace;pointer-events:none';
  document.body.appendChild(probe);
  let counted = 0;
  let refTime = 0;
  let refWorst = 0;
  const reference = async (n) => {
    const t0 = performance.now();
    for (let k = 0, last = t0; k < n; k++) {
      await nextTask();
      probe.textContent = String(++counted);
      await painted();
      const now = performance.now();
      refWorst = Math.max(refWorst, now - last);
      last = now;
    }
    refTime += performance.now() - t0;
  };
  await painted();

  let lastFrame = performance.now();
  let worstFrameGap = 0;
  let framing = true;
  const frame = (t) => {
    worstFrameGap = Math.max(worstFrameGap, t - lastFrame);
    lastFrame = t;
    if (framing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);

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
  // state with marks where they differ, the marks replaced for each (the tag keeps its width).
  const mark = '987654321';
  const tagMark = 'zqzqzqzqz';
  let made = fullState(Number(mark), tagMark);
  if (oneLine) {
    // As the node's output brings them: the same state but its count and its newest log line.
    made = fullState(0, 'a1b2c3d4e');
    made.sessionRequests = Number(mark);
    made.logTail[made.logTail.length - 1] = `[llama] slot update_slots: id 0 | task ${tagMark} | prompt processing progress `.padEnd(120, '.');
  }
  const template = JSON.stringify(made);
  const tagged = (i) => template.replaceAll(tagMark, String(i).padStart(9, '0'));
  const bytes = new TextEncoder().encode(tagged(0).replaceAll(mark, String(base))).length;
  let worstState = 0;
  let wall = 0;
  for (let i = 0; i < count; i++) {
    // Ten states, then five counter frames.
    if (i % 10 === 0) await reference(5);
    const json = tagged(base + i).replaceAll(mark, String(base + i));
    await nextTask();
    const t0 = performance.now();
    window.__standIn.emitJson('node_state', json);
    await rendered(label(base + i));
    await painted();
    const took = performance.now() - t0;
    wall += took;
    worstState = Math.max(worstState, took);
  }
  framing = false;
  probe.remove();
  const perSecond = (count / wall) * 1000;
  const frameRate = (counted / refTime) * 1000;
  return { perSecond, frameRate, share: perSecond / frameRate, worstState, refWorst, worstFrameGap, bytes };
}

const CASES = [
  { key: 'closed', logOpen: false, oneLine: false, name: 'log closed' },
  { key: 'open', logOpen: true, oneLine: false, name: 'log open' },
  // Not a goal: what a state costs that changes only what output changes.
  { key: 'line', logOpen: true, oneLine: true, name: 'log open, one new line a state' },
];

function line(engine, name, r) {
  return (
    `${engine}, ${name}: ${r.perSecond.toFixed(1)} states/s painted = ${r.share.toFixed(2)} x its ` +
    `${r.frameRate.toFixed(1)} frames/s of a counter, longest state ${r.worstState.toFixed(0)} ms ` +
    `(longest counter frame ${r.refWorst.toFixed(0)} ms), ` +
    `longest gap between frames ${r.worstFrameGap.toFixed(0)} ms, ${(r.bytes / 1024).toFixed(1)} KB a state`
  );
}

const seed = seedFor({ logLines: 300, jobs: 200, phase: 'online' });
seed.state = realisticState(0, 'a1b2c3d4e');
const makeState = realisticState.toString();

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
  const display = await webkitDisplay();
  const { env } = display;
  try {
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
    display.close();
    rmSync(work, { recursive: true, force: true });
  }
}

const main = readdirSync(join(dist, 'assets')).find((n) => /^index-.{8}\.js$/.test(n));
console.log(
  `goal in WebKitGTK: a painted state in >= ${GOAL.closed} of the frames with the log closed, ` +
    `>= ${GOAL.open} open, no state over max(${GOAL.task} ms, 3 frames, the longest counter frame); ` +
    `${STATES} states per case`,
);
const chromium = await inChromium();
const webkit = await inWebKit();
for (const [engine, r] of [['Chromium (reference)', chromium], ['WebKitGTK', webkit]]) {
  for (const c of CASES) console.log(line(engine, c.name, r[c.key]));
}
console.log(`main script: ${(statSync(join(dist, 'assets', main)).size / 1024).toFixed(1)} KB`);
// Three frames of the reference: 50 ms at 60 frames a second.
const taskGoal = (r) => Math.max(GOAL.task, (3 * 1000) / r.frameRate, r.refWorst);
const over = (r) => r.worstState / taskGoal(r);
const worst = over(webkit.closed) >= over(webkit.open) ? webkit.closed : webkit.open;
const pass = webkit.closed.share >= GOAL.closed && webkit.open.share >= GOAL.open && over(worst) <= 1;
const vsChromium = (k) => (webkit[k].perSecond / chromium[k].perSecond).toFixed(2);
console.log(
  `${pass ? 'PASS' : 'FALLS SHORT'}: WebKitGTK log closed ${webkit.closed.share.toFixed(2)} x frame rate ` +
    `(goal >= ${GOAL.closed}; ${webkit.closed.perSecond.toFixed(1)} states/s, ${vsChromium('closed')} x Chromium), ` +
    `log open ${webkit.open.share.toFixed(2)} x (goal >= ${GOAL.open}; ${webkit.open.perSecond.toFixed(1)} states/s, ` +
    `${vsChromium('open')} x Chromium), longest state ${worst.worstState.toFixed(0)} ms ` +
    `(goal <= ${taskGoal(worst).toFixed(0)}, three frames or the longest counter frame)`,
);
