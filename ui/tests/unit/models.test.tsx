import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, CatalogModel, EnvironmentReport, NodePhase, NodeState } from '../../src/bridge/types';
import { ModelsPage } from '../../src/pages/ModelsPage';
import { deferred, fakeBridge, makeConfig, makeEnv, makeNode, type FakeBridge } from './fixtures';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const QWEN = 'community/qwen2.5-7b-instruct';
const HUGE = 'community/llama-3.3-70b-instruct';
const PHI = 'community/phi-4';

const env = (over: Partial<EnvironmentReport> = {}) =>
  makeEnv({
    ramGb: 32,
    models: [
      { wireId: QWEN, minRamGb: 8, ctx: 32768, fits: true },
      { wireId: HUGE, minRamGb: 48, ctx: 131072, fits: false },
      { wireId: PHI, minRamGb: 24, ctx: 16384, fits: true },
    ],
    ...over,
  });

const price = (id: string, inMicro: number, outMicro: number): CatalogModel => ({
  id,
  context_length: 32768,
  pricing: { input_per_1m_micro: inMicro, output_per_1m_micro: outMicro },
});

function page(over: {
  bridge?: FakeBridge;
  config?: Partial<AppConfig>;
  env?: EnvironmentReport | null;
  node?: Partial<NodeState>;
  pricing?: CatalogModel[] | null;
} = {}) {
  const bridge = over.bridge ?? fakeBridge();
  const onConfigSaved = vi.fn();
  const config = makeConfig({
    gateway: 'wss://gw.example.net',
    keypairPath: '/k/id.json',
    parallel: 5,
    knownNodeId: 'n_known0000009999',
    ...over.config,
  });
  const props = {
    bridge,
    config,
    env: over.env === undefined ? env() : over.env,
    pricing: over.pricing ?? null,
    onConfigSaved,
  };
  const utils = render(<ModelsPage {...props} node={makeNode(over.node)} />);
  const setNode = (node: Partial<NodeState>) => utils.rerender(<ModelsPage {...props} node={makeNode(node)} />);
  return { ...utils, bridge, onConfigSaved, config, setNode };
}

const cards = () => [...document.querySelectorAll('.model-card')];
const cardOf = (name: string) => cards().find((c) => c.querySelector('.model-name')?.textContent === name)!;
const pillOf = (card: Element) => {
  const p = card.querySelector('.pill-tiny');
  return p ? `${p.className}${p.querySelector('.dot') ? ' +dot' : ''}: ${p.textContent}` : null;
};
const buttonOf = (card: Element) => card.querySelector('button') as HTMLButtonElement;
const kvOf = (card: Element) => [...card.querySelectorAll('.kv')].map((r) => r.textContent);
const flash = () => document.querySelector('.notice-lime')?.textContent ?? null;

describe('ModelsPage', () => {
  it('waits for the report with "detecting environment…"', () => {
    page({ env: null });
    expect(document.querySelector('.content, body')!.textContent).toBe('detecting environment…');
    expect(document.querySelector('.model-grid')).toBeNull();
  });

  it.each<[string, NodePhase, string | null, string | null, string | null, string | null]>([
    // what, phase, node model, settings model, pill of qwen, pill of the huge model
    ['nothing chosen', 'stopped', null, null, null, 'pill-tiny bad: TOO BIG'],
    ['qwen chosen', 'stopped', null, QWEN, 'pill-tiny ok: SELECTED', 'pill-tiny bad: TOO BIG'],
    ['qwen served but not chosen', 'online', QWEN, null, 'pill-tiny ok +dot: SERVING', 'pill-tiny bad: TOO BIG'],
    ['qwen chosen and served', 'online', QWEN, QWEN, 'pill-tiny ok +dot: SERVING', 'pill-tiny bad: TOO BIG'],
    ['qwen left over from a stopped run', 'stopped', QWEN, null, null, 'pill-tiny bad: TOO BIG'],
    ['a chosen model that no longer fits', 'stopped', null, HUGE, null, 'pill-tiny ok: SELECTED'],
    ['a served model that no longer fits', 'online', HUGE, HUGE, null, 'pill-tiny ok +dot: SERVING'],
  ])('pills with %s', (_w, phase, nodeModel, chosen, qwen, huge) => {
    page({ node: { phase, model: nodeModel }, config: { model: chosen } });
    expect(pillOf(cardOf('qwen2.5-7b-instruct'))).toBe(qwen);
    expect(pillOf(cardOf('llama-3.3-70b-instruct'))).toBe(huge);
  });

  it.each<[string | null, [string, boolean][]]>([
    [null, [['ACTIVE', true], ['SELECT', false], ['SELECT', true], ['SELECT', false]]],
    [QWEN, [['SELECT', false], ['ACTIVE', true], ['SELECT', true], ['SELECT', false]]],
    [HUGE, [['SELECT', false], ['SELECT', false], ['ACTIVE', true], ['SELECT', false]]],
  ])('with the settings model %s reads and disables the buttons', (chosen, buttons) => {
    page({ config: { model: chosen } });
    expect(cards().map((c) => [buttonOf(c).textContent, buttonOf(c).disabled])).toEqual(buttons);
    expect(pillOf(cards()[0])).toBe(chosen === null ? 'pill-tiny ok: SELECTED' : null);
  });

  it('shows needs, context and the price of the first matching catalog entry', () => {
    page({ pricing: [price('community/other', 1, 1), price(QWEN, 48_000, 120_000), price(QWEN, 9, 9), { ...price(PHI, 1, 1), pricing: null }] });
    expect(kvOf(cardOf('qwen2.5-7b-instruct'))).toEqual([
      'Needs8GB RAM',
      'Context32,768',
      'Retail / 1M$0.0480 in · $0.1200 out',
    ]);
    expect(kvOf(cardOf('phi-4'))[2]).toBe('Retail / 1M—');
    expect(kvOf(cardOf('llama-3.3-70b-instruct'))).toEqual(['Needs48GB RAM', 'Context131,072', 'Retail / 1M—']);
    expect(cards()[0].textContent).toContain(
      'Serve the most capable model this machine fits comfortably — currently the best pick for 32GB RAM.',
    );
  });

  it('shows "—" for a catalog price that lacks its numbers, never "$NaN"', () => {
    const broken = { ...price(QWEN, 1, 1), pricing: {} } as unknown as CatalogModel;
    page({ pricing: [broken, price(QWEN, 48_000, 120_000), { ...price(PHI, 1, 1), pricing: { input_per_1m_micro: 5 } } as unknown as CatalogModel] });
    expect(kvOf(cardOf('qwen2.5-7b-instruct'))[2]).toBe('Retail / 1M—');
    expect(kvOf(cardOf('phi-4'))[2]).toBe('Retail / 1M—');
  });

  it.each<[string, unknown]>([
    ['no pricing list', null],
    ['a pricing answer that is not a list', { [QWEN]: price(QWEN, 48_000, 120_000) }],
  ])('shows "—" for every price with %s', (_w, pricing) => {
    page({ pricing: pricing as CatalogModel[] | null });
    expect(cards().slice(1).map((c) => kvOf(c)[2])).toEqual(['Retail / 1M—', 'Retail / 1M—', 'Retail / 1M—']);
  });

  it.each<[string, Partial<EnvironmentReport>, string]>([
    ['llama.cpp', { llamaServerPath: '/usr/bin/llama-server', lmStudio: { reachable: true, models: [] } }, ' · llama.cpp at /usr/bin/llama-server'],
    ['LM Studio', { llamaServerPath: null, lmStudio: { reachable: true, models: [] } }, ' · LM Studio detected'],
    ['nothing', { llamaServerPath: null, lmStudio: { reachable: false, models: [] } }, ' · no local inference backend detected'],
  ])('names %s in the footnote', (_w, over, tail) => {
    page({ env: env(over) });
    expect(document.querySelector('.model-grid + p')!.textContent).toBe(
      `One node serves one model at a time. This machine: 32GB RAM${tail}.`,
    );
  });

  it.each<[string, NodePhase, 'auto' | 'phi-4', string]>([
    ['stopped, automatic', 'stopped', 'auto', 'Saved — auto pick will be served on start'],
    ['stopped, a model', 'stopped', 'phi-4', 'Saved — phi-4 will be served on start'],
    ['in error, a model', 'error', 'phi-4', 'Saved — phi-4 will be served on start'],
    ['online, automatic', 'online', 'auto', 'Saved — applies the next time the node starts'],
    ['connecting, a model', 'connecting', 'phi-4', 'Saved — applies the next time the node starts'],
  ])('saves at once and flashes the text of a node %s', async (_w, phase, pick, text) => {
    const { bridge, onConfigSaved, config } = page({ node: { phase }, config: { model: QWEN } });
    const card = pick === 'auto' ? cards()[0] : cardOf('phi-4');
    await act(async () => fireEvent.click(buttonOf(card)));
    const saved = { ...config, model: pick === 'auto' ? null : PHI };
    expect(bridge.setConfig).toHaveBeenCalledWith(saved);
    expect(onConfigSaved).toHaveBeenCalledWith(saved);
    expect(flash()).toBe(text);
  });

  it('names the node state of the answer, not of the click', async () => {
    const answer = deferred<null>();
    const { setNode } = page({ bridge: fakeBridge({ setConfig: () => answer.promise }) });
    await act(async () => fireEvent.click(buttonOf(cardOf('phi-4'))));
    setNode({ phase: 'starting' });
    await act(async () => answer.resolve(null));
    expect(flash()).toBe('Saved — applies the next time the node starts');
  });

  it('flashes a refused save for 4 s, leaving the settings alone', async () => {
    vi.useFakeTimers();
    const bridge = fakeBridge({ setConfig: () => Promise.reject('cannot write /h/.tavo-node/app.json: No space left on device (os error 28)') });
    const { onConfigSaved } = page({ bridge });
    await act(async () => fireEvent.click(buttonOf(cardOf('phi-4'))));
    expect(flash()).toBe('cannot write /h/.tavo-node/app.json: No space left on device (os error 28)');
    expect(document.querySelector('.notice-lime')!.className).toBe('notice notice-lime tiny mono');
    expect(onConfigSaved).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(3999));
    expect(flash()).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(flash()).toBeNull();
  });

  it('starts no flash timer for an answer that lands after the page was left', async () => {
    vi.useFakeTimers();
    const answer = deferred<null>();
    const { unmount, onConfigSaved } = page({ bridge: fakeBridge({ setConfig: () => answer.promise }) });
    await act(async () => fireEvent.click(buttonOf(cardOf('phi-4'))));
    unmount();
    await act(async () => answer.resolve(null));
    expect(onConfigSaved).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sends one save per click, and the timer of an earlier flash clears a later one', async () => {
    vi.useFakeTimers();
    const { bridge } = page();
    const phi = buttonOf(cardOf('phi-4'));
    await act(async () => fireEvent.click(phi));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await act(async () => fireEvent.click(buttonOf(cardOf('qwen2.5-7b-instruct'))));
    expect(bridge.setConfig).toHaveBeenCalledTimes(2);
    expect(flash()).toBe('Saved — qwen2.5-7b-instruct will be served on start');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(flash()).toBeNull();
  });
});
