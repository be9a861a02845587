import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { CatalogModel } from '../../src/bridge/types';
import { PricingPage } from '../../src/pages/PricingPage';
import { RequestPage } from '../../src/pages/RequestPage';
import { fakeBridge } from './fixtures';

afterEach(cleanup);

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const text = (sel: string) => q(sel)?.textContent ?? null;
const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === name) ?? null;
const cells = () =>
  [...document.querySelectorAll('.rate-card tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));

const SPLIT =
  'HOW THE SPLIT WORKSOperator (you)80%$TAVO burn flywheel10%Network ops10%' +
  'Rates are the live retail prices the gateway charges per 1M tokens — synced from the same catalog the storefront shows. Your share accrues per request and settles in USDC.' +
  'FULL CATALOG →';

function pricingPage(pricing: CatalogModel[] | null, pricingErr: string | null = null) {
  const bridge = fakeBridge();
  render(<PricingPage bridge={bridge} pricing={pricing} pricingErr={pricingErr} />);
  return bridge;
}

describe('PricingPage', () => {
  it.each<[string, CatalogModel, string[]]>([
    [
      'a share taken of the micro-dollar price',
      { id: 'community/qwen', context_length: 32768, pricing: { input_per_1m_micro: 48_000, output_per_1m_micro: 120_000 } },
      ['qwen', (32768).toLocaleString(), '$0.0480', '$0.1200', '$0.0384', '$0.0960'],
    ],
    [
      // $0.000012 formatted, then taken 80 %, would read $0.000010
      'a tiny price whose share rounds on its own',
      { id: 'community/tiny', context_length: 1024, pricing: { input_per_1m_micro: 12, output_per_1m_micro: 3_000_000 } },
      ['tiny', (1024).toLocaleString(), '$0.000012', '$3.00', '$0.000010', '$2.40'],
    ],
    [
      'an entry without a price',
      { id: 'community/free', context_length: 131072, pricing: null },
      ['free', (131072).toLocaleString(), '—', '—', '—', '—'],
    ],
    [
      'an id of another prefix',
      { id: 'qwen/qwen2.5-coder-14b', context_length: 16384, pricing: { input_per_1m_micro: 0, output_per_1m_micro: 1_250_000 } },
      ['qwen/qwen2.5-coder-14b', (16384).toLocaleString(), '$0.00', '$1.25', '$0.00', '$1.00'],
    ],
    [
      'an entry without its id and context',
      { pricing: { input_per_1m_micro: 10_000, output_per_1m_micro: 10_000 } } as unknown as CatalogModel,
      ['—', '—', '$0.0100', '$0.0100', '$0.008000', '$0.008000'],
    ],
  ])('shows %s', (_w, entry, row) => {
    pricingPage([entry]);
    expect(cells()).toEqual([row]);
    const tds = [...document.querySelectorAll('.rate-card td')];
    expect(tds.every((td) => td.classList.contains('num'))).toBe(true);
    expect(tds.map((td) => td.classList.contains('share'))).toEqual([false, false, false, false, true, true]);
  });

  it('shows the rate card in the list order and an empty list as its head row only', () => {
    pricingPage([]);
    expect([...document.querySelectorAll('.rate-card th')].map((th) => th.textContent)).toEqual([
      'Model', 'Context', 'Retail In /1M', 'Retail Out /1M', 'Your Share In /1M', 'Your Share Out /1M',
    ]);
    expect(cells()).toEqual([]);
    expect(q('.table-wrap .rate-card')).not.toBeNull();
  });

  it.each<[string, CatalogModel[] | null, string | null, string]>([
    ['no list yet', null, null, 'loading live rate card…'],
    ['an answer that is not a list', { models: [] } as unknown as CatalogModel[], null, 'loading live rate card…'],
    ['a failed poll over a held list', [{ id: 'community/a', context_length: 1, pricing: null }], 'gateway request failed (HTTP 502)', 'RATE CARD UNAVAILABLEgateway request failed (HTTP 502)'],
  ])('with %s shows the first state that applies and the split card', (_w, list, err, first) => {
    pricingPage(list, err);
    expect(q('.rate-card')).toBeNull();
    expect(q('.content, body')!.firstElementChild!.firstElementChild!.textContent).toBe(first);
    expect(text('.card:last-child')).toBe(SPLIT);
  });

  it('opens the full catalog without waiting, a failure showing nothing', async () => {
    const bridge = pricingPage([]);
    bridge.openExternal.mockImplementation(async () => {
      throw 'no browser';
    });
    await act(async () => fireEvent.click(button('FULL CATALOG →')!));
    expect(bridge.openExternal).toHaveBeenCalledWith('https://tavo.example/console/models');
    expect(text('.card:last-child')).toBe(SPLIT);
  });
});

describe('RequestPage', () => {
  it('shows its two cards', () => {
    render(<RequestPage bridge={fakeBridge()} />);
    expect([...document.querySelectorAll('.card')].map((c) => c.textContent)).toEqual([
      "REQUEST A MODELWant to serve a model that isn't in the community registry yet? Model listings are curated so every node stays routable — ping us with the exact HF repo + GGUF quant you'd run and the hardware you have.DM @tavocomputeCOMPUTE DOCS",
      "GET HELPNode won't registercheck the bond (100k $TAVO) + Overview logNo jobs arrivingnormal at low volume — watch the gridEverything elsedocs → then DM with your node idPROVIDE-A-NODE GUIDE →",
    ]);
  });

  it.each([
    ['DM @tavocompute', 'https://social.tavo.example/tavocompute'],
    ['COMPUTE DOCS', 'https://docs.tavo.example/compute'],
    ['PROVIDE-A-NODE GUIDE →', 'https://tavo.example/console/provide'],
  ])('%s opens %s without waiting for it', (label, url) => {
    const bridge = fakeBridge({ openExternal: () => new Promise(() => {}) });
    render(<RequestPage bridge={bridge} />);
    fireEvent.click(button(label)!);
    fireEvent.click(button(label)!);
    expect(bridge.openExternal.mock.calls).toEqual([[url], [url]]);
  });
});
