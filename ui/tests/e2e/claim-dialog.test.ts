// The claim dialog under the mouse, and where the focus goes when it closes over a card that has
// changed, in Chromium and in WebKitGTK, the engine the application ships, where every press and
// release goes through the X server into the window as a mouse makes them.
import { describe, expect, it } from 'vitest';
// @ts-expect-error plain ES module of our fixtures
import { seedFor } from '../fixtures/stand-in-ipc.mjs';
import { chromiumRunner, useBrowser, useWebKit, type EngineRunner, type Step } from './harness';
import { claimFocusedProbe, focusProbe, navProbe, pointProbe, pollProbe, settledProbe, standInProbe } from './probes';

const engines: [string, EngineRunner][] = [
  ['Chromium', chromiumRunner(useBrowser())],
  ['WebKitGTK', useWebKit()],
];

// Each WebKitGTK run starts a browser of its own; a crowded machine takes its time.
const RUN_TIMEOUT = 120_000;

const LEDGER = { owed_micro: 1264500, claimable: true, payouts_enabled: true, payouts: [] };
// The claim never answers unless a case says otherwise: the dialog can be held in its claiming state.
const seed = () => ({ ...seedFor(), earnings: LEDGER, pending: ['claim_earnings'] });

type Settled = Awaited<ReturnType<typeof settledProbe>>;

const press = (at: string): Step => ({ mouse: 'down', at: pointProbe, arg: at });
const release = (at: string): Step => ({ mouse: 'up', at: pointProbe, arg: at });
const click = (at: string): Step => ({ mouse: 'click', at: pointProbe, arg: at });
const settled = (until?: Parameters<typeof settledProbe>[0]): Step => ({ probe: settledProbe, arg: until });
const slug = (engine: string) => engine.toLowerCase();

describe.each(engines)('in %s', (engine, run) => {
  it('closes only for a press and a release both on the backdrop', async () => {
    const out = (await run.run(seed(), [
      { probe: navProbe, arg: 'Earnings' },
      click('CLAIM'),
      settled('open'),
      // A drag out of the box, a drag into it, a click inside it.
      press('box'),
      release('backdrop'),
      settled(),
      press('backdrop'),
      release('box'),
      settled(),
      press('box'),
      release('box'),
      settled(),
      { shot: `claim-dialog-drags-${slug(engine)}` },
      press('backdrop'),
      release('backdrop'),
      settled('closed'),
    ])) as [string, Settled, ...Settled[]];
    expect(out.slice(1)).toEqual([
      { open: true, focus: 'dialog' },
      { open: true, focus: 'dialog' },
      { open: true, focus: 'dialog' },
      { open: true, focus: 'dialog' },
      { open: false, focus: 'CLAIM' },
    ]);
  }, RUN_TIMEOUT);

  it('keeps the focus in the box for a click on the backdrop while a claim runs', async () => {
    const out = (await run.run(seed(), [
      { probe: navProbe, arg: 'Earnings' },
      click('CLAIM'),
      settled('open'),
      click('CONFIRM CLAIM'),
      { probe: focusProbe, arg: 'claiming' },
      click('backdrop'),
      settled(),
      { shot: `claim-dialog-claiming-click-${slug(engine)}` },
    ])) as [string, Settled, Awaited<ReturnType<typeof focusProbe>>, Settled];
    expect(out[2].focus).toBe('dialog');
    expect(out[3]).toEqual({ open: true, focus: 'dialog' });
  }, RUN_TIMEOUT);

  const unclaimable = { ...LEDGER, owed_micro: 0, claimable: false };
  it.each([
    [
      'an earnings poll failed while it was open',
      [{ probe: standInProbe, arg: { cmd: 'fetch_earnings', fail: 'gateway unreachable' } }, { probe: pollProbe, arg: 'unavailable' }, { key: 'Escape' }],
      'unavailable',
      'REFRESH',
    ],
    [
      'an earnings poll made the ledger unclaimable while it was open',
      [{ probe: standInProbe, arg: { cmd: 'fetch_earnings', value: unclaimable } }, { probe: pollProbe, arg: 'unclaimable' }, click('CANCEL')],
      'unclaimable',
      'REFRESH',
    ],
    [
      'the claim was paid and the reloaded ledger is not claimable',
      [
        { probe: standInProbe, arg: { cmd: 'claim_earnings', value: { claimed: true, owed_micro: 1264500 } } },
        { probe: standInProbe, arg: { cmd: 'fetch_earnings', value: unclaimable } },
        click('CONFIRM CLAIM'),
      ],
      'unclaimable',
      'REFRESH',
    ],
    [
      'the claim was not made and the reload failed',
      [
        { probe: standInProbe, arg: { cmd: 'claim_earnings', value: { claimed: false, reason: 'below_minimum' } } },
        { probe: standInProbe, arg: { cmd: 'fetch_earnings', fail: 'gateway unreachable' } },
        { key: 'Tab' },
        { key: 'Enter' },
      ],
      'unavailable',
      'REFRESH',
    ],
    ['nothing changed meanwhile', [{ key: 'Escape' }], 'closed', 'CLAIM'],
  ] as [string, Step[], Parameters<typeof settledProbe>[0], string][])(
    'gives the focus to the card when the dialog closes and %s',
    async (_name, meanwhile, until, focus) => {
      const out = (await run.run(seed(), [
        { probe: navProbe, arg: 'Earnings' },
        { probe: claimFocusedProbe },
        { key: 'Enter' },
        settled('open'),
        ...meanwhile,
        settled(until),
      ])) as unknown[];
      expect(out[out.length - 1]).toEqual({ open: false, focus });
    },
    RUN_TIMEOUT,
  );
});
