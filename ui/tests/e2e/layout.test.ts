// Layout that depends on the engine: each case in Chromium and in WebKitGTK, the engine the
// application ships, on the same stand-in IPC.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain ES module of our fixtures
import { seedFor } from '../fixtures/stand-in-ipc.mjs';
import { ARTIFACTS, chromiumRunner, useBrowser, useWebKit, type EngineRunner } from './harness';
import { logEndProbe, logPinProbe, logReaderProbe, modelHeadsProbe, navProbe, selectsProbe, tablePillsProbe, tableScrollProbe, topbarProbe, chipGapsProbe } from './probes';

const engines: [string, EngineRunner][] = [
  ['Chromium', chromiumRunner(useBrowser())],
  ['WebKitGTK', useWebKit()],
];

type LogEnd = Awaited<ReturnType<typeof logEndProbe>>;
type TableScroll = Awaited<ReturnType<typeof tableScrollProbe>>;

/** A stopped node whose log has 300 lines, every fourth (the newest among them) long enough to wrap. */
function wrappingLogSeed() {
  const seed = seedFor();
  seed.state.logTail = Array.from({ length: 300 }, (_, k) =>
    k % 4 === 3
      ? `[llama] line ${k}: ` + 'prompt eval time = 12.34 ms / 56 tokens ( 0.22 ms per token, 4545.45 tokens per second) '.repeat(3)
      : `[job] line ${k} completed in 1.6s`,
  );
  return seed;
}

/** A node with jobs of a long-named model and a rate card of four models. */
function tablesSeed() {
  const seed = seedFor({ jobs: 30 });
  for (const job of seed.state.jobs) {
    job.model = 'community/llama-3.2-3b-instruct';
    job.inTok += 12000;
    job.outTok += 24000;
  }
  seed.pricing = ['qwen2.5-7b-instruct', 'llama-3.2-3b-instruct', 'qwen2.5-coder-7b', 'phi-4'].map((m, i) => ({
    id: `community/${m}`,
    context_length: 32768,
    pricing: { input_per_1m_micro: 48000 + i * 12000, output_per_1m_micro: 120000 + i * 24000 },
  }));
  return seed;
}

/**
 * The tables' seed with a running and a failed job, and payouts whose statuses have spaces, one
 * so long that the payouts table needs more room than the minimum window has.
 */
function pillsSeed() {
  const seed = tablesSeed();
  seed.state.jobs[0].ok = null;
  seed.state.jobs[2].ok = false;
  seed.state.jobs[2].error = 'local server HTTP 500: model not loaded';
  const payout = (status: string, i: number) => ({
    created_at: `2026-07-${10 + i}T02:00:00Z`,
    amount_micro: 3120000 + i,
    status,
    tx_sig: `5xTxSig${i}abcdefghijklmnopqrstuvwxyz`,
  });
  seed.earnings = {
    owed_micro: 1264500,
    claimable: true,
    payouts_enabled: true,
    payouts: ['paid', 'in flight', 'held for review: the settlement desk sends it with the next weekly sweep'].map(payout),
  };
  return seed;
}

/** One row of a screenshot's pixels as "#rrggbb" texts, read with ImageMagick. */
function pixelRow(png: string, x: number, y: number, width: number): string[] {
  const run = spawnSync('convert', [png, '-crop', `${width}x1+${x}+${y}`, '-depth', '8', 'txt:-'], { encoding: 'utf8' });
  return [...run.stdout.matchAll(/#([0-9A-F]{6})/gi)].map((m) => '#' + m[1].toLowerCase());
}
const INK = '#141414';
const LINE = '#ddd8c9';

/** Settings saved with a model and an LM Studio id, beside the models that the environment lists. */
function savedChoicesSeed(model: string, localId: string) {
  const seed = seedFor();
  seed.config.model = model;
  seed.config.backend = { kind: 'byo', url: 'http://127.0.0.1:1234/v1/chat/completions', localId };
  seed.env.ramGb = 16;
  seed.env.models = [
    { wireId: 'community/qwen2.5-7b-instruct', minRamGb: 8, ctx: 32768, fits: true },
    { wireId: 'community/phi-4', minRamGb: 24, ctx: 16384, fits: false },
  ];
  seed.env.lmStudio = { reachable: true, models: ['qwen2.5-7b-instruct', 'phi-4'] };
  return seed;
}

/** Models whose long names do not fit this machine, beside a short one. */
function longNamesSeed() {
  const seed = seedFor();
  seed.env.ramGb = 16;
  seed.env.models = [
    { wireId: 'community/phi-4', minRamGb: 8, ctx: 16384, fits: true },
    { wireId: 'community/deepseek-r1-distill-llama-70b-instruct', minRamGb: 48, ctx: 131072, fits: false },
    { wireId: 'community/qwen2.5-coder-32b-instruct-abliterated', minRamGb: 24, ctx: 32768, fits: false },
  ];
  return seed;
}

const LONG_MODEL = 'community/an-extremely-long-model-name-that-goes-on-and-on-q4-k-m-instruct-32k';

/** A node online with a model whose name is longer than the top bar has room for at 940 px. */
function longModelSeed() {
  const seed = seedFor({ phase: 'online' });
  seed.state.model = LONG_MODEL;
  seed.state.nodeId = 'n_audit7f3e9c21d4';
  return seed;
}

/** A name so long that the chip cuts it even in the full-size window. */
const CUT_MODEL = LONG_MODEL + '-with-a-merged-adapter-and-a-rope-scaling-suffix-that-keeps-going';

const MIN = { width: 940, height: 640 };
// Each WebKitGTK run starts a browser of its own; a crowded machine takes its time.
const RUN_TIMEOUT = 120_000;
const FULL = { width: 1120, height: 780 };
const slug = (engine: string) => engine.toLowerCase();

describe.each(engines)('in %s', (engine, run) => {
  it.each([
    ['1120 x 780', FULL],
    ['940 x 640', MIN],
  ])('opens the node log at its newest line when every fourth line wraps, at %s', async (_name, size) => {
    const [end, reader] = (await run.run(
      wrappingLogSeed(),
      [{ probe: logEndProbe }, { shot: `log-${slug(engine)}-${size.width}x${size.height}` }, { probe: logReaderProbe }],
      size,
    )) as [LogEnd, { put: number; after: number }];
    // The fixture's newest line wraps, so an estimate of its height would be wrong.
    expect(end.lastLineHeight).toBeGreaterThan(28);
    expect(end.lastVisible).toBe(299);
    expect(end.lastLineAboveFoot).toBeGreaterThanOrEqual(0);
    expect(end.lastLineAboveFoot).toBeLessThanOrEqual(9); // the box's bottom padding
    expect(end.leftToScroll).toBeLessThanOrEqual(1);
    // A reader who scrolls back is left where they scrolled.
    expect(reader.after).toBe(reader.put);
  }, RUN_TIMEOUT);

  it('follows the node log while it is scrolled to within a pixel of its end, and only then', async () => {
    const aways = [0, 1, 3, 10];
    const [, pin] = (await run.run(wrappingLogSeed(), [{ probe: logEndProbe }, { probe: logPinProbe, arg: aways }], MIN)) as [
      LogEnd,
      Awaited<ReturnType<typeof logPinProbe>>,
    ];
    for (const p of pin) expect(p.grew).toBeGreaterThan(0);
    expect(pin.map((p) => [p.away, p.leftToScroll <= 1])).toEqual([
      [0, true],
      [1, true],
      [3, false],
      [10, false],
    ]);
  }, RUN_TIMEOUT);

  it.each([
    ['Pricing', '.rate-card'],
    ['Jobs', '.jobs-table'],
  ])('lets the %s table scroll sideways at the minimum window, and only sideways', async (label, table) => {
    const shot = `table-${label.toLowerCase()}-${slug(engine)}-940x640`;
    const [, t] = (await run.run(
      tablesSeed(),
      [
        { probe: navProbe, arg: label },
        { probe: tableScrollProbe, arg: `.table-wrap:has(${table})` },
        { shot },
      ],
      MIN,
    )) as [string, TableScroll];
    // The last column lies beyond the box's right edge.
    expect(t.overflow).toBeGreaterThan(0);
    expect(t.lastHeadRight).toBeGreaterThan(t.wrapRight);
    expect(t.verticalOverflow).toBeLessThanOrEqual(0);
    expect(t.scrollbarWidth).toBe(0);
    // Chromium runs headless with its scroll bars hidden; WebKitGTK draws them.
    if (engine !== 'WebKitGTK') return;
    expect(t.scrollbarHeight).toBe(8);
    const png = join(ARTIFACTS, `${shot}.png`);
    const width = t.strip.right - t.strip.left;
    // Under the table a track in the line colour spans the box, the ink thumb in its middle rows
    // from the left (the box is scrolled to its start) and the track beyond it.
    expect(new Set(pixelRow(png, t.strip.left, t.strip.top - 1, width))).not.toContain(INK);
    const rim = new Set(pixelRow(png, t.strip.left, t.strip.top + 1, width));
    expect(rim.has(LINE) && !rim.has(INK)).toBe(true);
    const middle = pixelRow(png, t.strip.left, t.strip.top + 4, width);
    expect(middle.slice(2, 20)).toEqual(Array(18).fill(INK)); // after its 2 px cream rim
    expect(middle.filter((c) => c === INK).length).toBeGreaterThan(width / 3);
    // The thumb's length follows the overflow, which follows the cells' texts (the times among them).
    const thumbEnd = middle.findIndex((c, i) => i >= 2 && c !== INK);
    expect(thumbEnd).toBeGreaterThan(2);
    const track = middle.slice(thumbEnd + 2); // after the thumb's 2 px rim
    expect(track.length).toBeGreaterThan(0);
    expect(track).toEqual(Array(track.length).fill(LINE));
  }, RUN_TIMEOUT);

  it.each([
    ['no longer listed', 'community/gone-13b', 'gone-13b', 'gone-13b (not listed now)', 'gone-13b (not listed now)'],
    ['still listed', 'community/qwen2.5-7b-instruct', 'phi-4', 'qwen2.5-7b-instruct · needs 8GB', 'phi-4'],
  ])('shows saved choices that are %s once, as they are saved', async (name, model, localId, modelShown, idShown) => {
    const [, selects] = (await run.run(savedChoicesSeed(model, localId), [
      { probe: navProbe, arg: 'Settings' },
      { probe: selectsProbe },
      { shot: `settings-${name.replaceAll(' ', '-')}-${slug(engine)}` },
    ])) as [string, Awaited<ReturnType<typeof selectsProbe>>];
    expect(selects.map((s) => s.shown)).toEqual([modelShown, idShown]);
    // Each saved choice is one option of its select, the mark only on one no longer listed.
    for (const [s, shown] of [[selects[0], modelShown], [selects[1], idShown]] as const) {
      expect(s.options.filter((o) => o === shown)).toEqual([shown]);
      expect(s.options.filter((o) => o!.includes('(not listed now)'))).toEqual(shown.includes('(not listed now)') ? [shown] : []);
    }
  }, RUN_TIMEOUT);

  it('keeps the status pills of the Jobs and payouts tables on one line at the minimum window', async () => {
    type Pills = Awaited<ReturnType<typeof tablePillsProbe>>;
    const [, jobs, , payouts] = (await run.run(
      pillsSeed(),
      [
        { probe: navProbe, arg: 'Jobs' },
        { probe: tablePillsProbe, arg: '.jobs-table' },
        { probe: navProbe, arg: 'Earnings' },
        { probe: tablePillsProbe, arg: '.payouts-table' },
        { shot: `table-pills-${slug(engine)}-940x640` },
      ],
      MIN,
    )) as [string, Pills, string, Pills];
    expect(new Set(jobs.map((p) => p.text))).toEqual(new Set(['Running', 'Completed', 'Failed']));
    expect(payouts.map((p) => p.text)).toEqual(['PAID', 'IN FLIGHT', 'HELD FOR REVIEW: THE SETTLEMENT DESK SENDS IT WITH THE NEXT WEEKLY SWEEP']);
    for (const pills of [jobs, payouts]) {
      for (const p of pills) expect([p.text, p.lines, p.whiteSpace, p.height]).toEqual([p.text, 1, 'nowrap', pills[0].height]);
    }
  }, RUN_TIMEOUT);

  it('keeps each model pill on one line beside a long name, which wraps instead', async () => {
    const [, heads] = (await run.run(
      longNamesSeed(),
      [{ probe: navProbe, arg: 'Models' }, { probe: modelHeadsProbe }, { shot: `models-long-names-${slug(engine)}-940x640` }],
      MIN,
    )) as [string, Awaited<ReturnType<typeof modelHeadsProbe>>];
    const big = heads.filter((h) => h.pill === 'TOO BIG');
    expect(big).toHaveLength(2);
    // The fixture's names need more than one line at this width.
    expect(big.some((h) => h.nameLines > 1)).toBe(true);
    for (const h of big) expect([h.pillLines, h.apart, h.inside]).toEqual([1, true, true]);
  }, RUN_TIMEOUT);

  it.each([
    ['1120 x 780', FULL, false],
    ['940 x 640', MIN, true],
  ])('shows the node id whole in the top bar beside a long model name, at %s', async (_n, size, cut) => {
    const [bar] = (await run.run(
      longModelSeed(),
      [{ probe: topbarProbe }, { shot: `topbar-long-model-${slug(engine)}-${size.width}x${size.height}` }],
      size,
    )) as [Awaited<ReturnType<typeof topbarProbe>>];
    expect(bar.tooltip).toBe(`${LONG_MODEL.slice('community/'.length)} · node n_audi…21d4`);
    expect(bar.idWhole).toBe(true);
    expect(bar.titleWhole).toBe(true);
    // Where the room runs out the name gives way, with an ellipsis, and stays clear of the title.
    expect([bar.nameCut, bar.nameEllipsis]).toEqual([cut, 'ellipsis']);
    expect(bar.nameLeft).toBeGreaterThan(bar.titleRight);
  }, RUN_TIMEOUT);

  it.each([
    ['a short model name at 1120 x 780', 'community/qwen2.5-7b-instruct', FULL, false],
    ['a short model name at 940 x 640', 'community/qwen2.5-7b-instruct', MIN, false],
    ['a cut model name at 1120 x 780', CUT_MODEL, FULL, true],
    ['a cut model name at 940 x 640', CUT_MODEL, MIN, true],
  ])('sets the chip\'s "·" one space from the model and one from the node, with %s', async (_n, model, size, cut) => {
    const seed = longModelSeed();
    seed.state.model = model;
    const [gaps] = (await run.run(
      seed,
      [{ probe: chipGapsProbe }, { shot: `chip-gaps-${cut ? 'cut' : 'short'}-${slug(engine)}-${size.width}x${size.height}` }],
      size,
    )) as [Awaited<ReturnType<typeof chipGapsProbe>>];
    expect(gaps.cut).toBe(cut);
    // A space's width on both sides, to within rounding.
    expect(Math.abs(gaps.before - gaps.space)).toBeLessThan(0.75);
    expect(Math.abs(gaps.after - gaps.space)).toBeLessThan(0.75);
  }, RUN_TIMEOUT);
});
