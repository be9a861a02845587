// The keyboard in Chromium and in WebKitGTK, the engine the application ships, where each key is
// typed through the X server into the window: WebKitGTK names some keys differently (Shift+Tab
// comes as ISO_Left_Tab, whose key is "Unidentified").
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain ES module of our fixtures
import { seedFor } from '../fixtures/stand-in-ipc.mjs';
import { chromiumRunner, useBrowser, useWebKit, type EngineRunner, type Step } from './harness';
import { claimFocusedProbe, focusProbe, navProbe } from './probes';

const engines: [string, EngineRunner][] = [
  ['Chromium', chromiumRunner(useBrowser())],
  ['WebKitGTK', useWebKit()],
];

// Each WebKitGTK run starts a browser of its own; a crowded machine takes its time.
const RUN_TIMEOUT = 120_000;

type Focus = Awaited<ReturnType<typeof focusProbe>>;

describe.each(engines)('in %s', (engine, run) => {
  it.each([
    ['1120 x 780', { width: 1120, height: 780 }],
    ['940 x 640', { width: 940, height: 640 }],
  ])('keeps the focus in the claim dialog both ways round, also while a claim runs, at %s', async (_n, size) => {
    const earnings = { owed_micro: 1264500, claimable: true, payouts_enabled: true, payouts: [] };
    // The claim never answers: the dialog stays in its claiming state.
    const seed = { ...seedFor(), earnings, pending: ['claim_earnings'] };
    const slug = `${engine.toLowerCase()}-${size.width}x${size.height}`;
    // Each key press, then where the focus is; `until` first waits for the dialog's state.
    const keys = (...list: [string, ('open' | 'claiming' | 'closed')?][]): Step[] =>
      list.flatMap(([key, until]) => [{ key }, { probe: focusProbe, arg: until }]);
    const out = await run.run(
      seed,
      [
        { probe: navProbe, arg: 'Earnings' },
        { probe: claimFocusedProbe },
        ...keys(['Enter', 'open'], ['Shift+Tab'], ['Shift+Tab'], ['Shift+Tab'], ['Tab'], ['Tab'], ['Tab']),
        { shot: `claim-dialog-focus-${slug}` },
        ...keys(['Escape', 'closed'], ['Enter', 'open'], ['Tab'], ['Enter', 'claiming']),
        ...keys(['Shift+Tab'], ['Tab'], ['Shift+Tab'], ['Escape']),
        { shot: `claim-dialog-claiming-${slug}` },
      ],
      size,
    );
    const [, focused, ...walk] = out as [string, boolean, ...Focus[]];
    expect(focused).toBe(true);
    expect(walk.map((f) => [f.focus, f.open])).toEqual([
      ['dialog', true],
      ['CANCEL', true],
      ['CONFIRM CLAIM', true],
      ['CANCEL', true],
      ['CONFIRM CLAIM', true],
      ['CANCEL', true],
      ['CONFIRM CLAIM', true],
      // Escape gives the focus back to CLAIM; Enter there opens the dialog again.
      ['CLAIM', false],
      ['dialog', true],
      ['CONFIRM CLAIM', true],
      // The claim runs: both buttons are disabled, the box keeps the focus and Escape cancels nothing.
      ['dialog', true],
      ['dialog', true],
      ['dialog', true],
      ['dialog', true],
      ['dialog', true],
    ]);
    // Not even for a moment did anything behind the backdrop have the focus.
    expect(walk[walk.length - 1].strays).toEqual([]);
  }, RUN_TIMEOUT);
});
