import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, EnvironmentReport, Leaderboard, NodePhase, NodeState } from '../../src/bridge/types';
import { DashboardShell } from '../../src/dashboard/DashboardShell';
import { OverviewPage } from '../../src/dashboard/OverviewPage';
import { overviewPill, overviewStatus, sidebarStatus } from '../../src/dashboard/status';
import { deferred, entry, fakeBridge, makeBoard, makeConfig, makeEnv, makeNode } from './fixtures';

// jsdom lays nothing out; the test says when the observed text changes its height.
const observers = new Set<FakeResizeObserver>();
class FakeResizeObserver {
  constructor(private readonly callback: () => void) {}
  observe() {
    observers.add(this);
  }
  disconnect() {
    observers.delete(this);
  }
  static resize() {
    act(() => observers.forEach((o) => o.callback()));
  }
}
beforeEach(() => vi.stubGlobal('ResizeObserver', FakeResizeObserver));

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('status pills', () => {
  it.each<[NodePhase, object | null, string, string, string]>([
    ['online', null, 'pill pill-online', 'SERVING', 'ONLINE'],
    ['stopped', null, 'pill', 'OFFLINE', 'OFFLINE'],
    ['error', null, 'pill pill-error', 'ERROR', 'ERROR'],
    ['starting', null, 'pill pill-busy', 'STARTING', 'STARTING'],
    ['downloading', { file: 'm.gguf', pct: 42 }, 'pill pill-busy', 'DOWNLOADING', 'DOWNLOADING 42%'],
    ['downloading', null, 'pill pill-busy', 'DOWNLOADING', 'DOWNLOADING'],
    ['loading_model', null, 'pill pill-busy', 'LOADING MODEL', 'LOADING MODEL'],
    ['connecting', null, 'pill pill-busy', 'CONNECTING', 'CONNECTING'],
    ['reconnecting', null, 'pill pill-busy', 'RECONNECTING', 'RECONNECTING'],
    ['stopping', null, 'pill pill-busy', 'STOPPING', 'STOPPING'],
  ])('%s (download %o): sidebar %s %s, overview %s', (phase, download, pill, side, overview) => {
    const node = makeNode({ phase, download: download as NodeState['download'] });
    expect(sidebarStatus(node)).toEqual({ pill, label: side });
    expect(overviewStatus(node)).toBe(overview);
    expect(overviewPill(phase)).toBe(pill);
  });
});

function shell(over: { node?: Partial<NodeState>; config?: Partial<AppConfig>; env?: EnvironmentReport | null } = {}) {
  const onNavigate = vi.fn();
  const utils = render(
    <DashboardShell
      page="overview"
      onNavigate={onNavigate}
      node={makeNode(over.node)}
      config={makeConfig(over.config)}
      env={over.env === undefined ? makeEnv() : over.env}
    >
      <p>page body</p>
    </DashboardShell>,
  );
  return { ...utils, onNavigate };
}

describe('DashboardShell', () => {
  it('lists the seven pages in order, marks the current one and navigates by key', () => {
    const { onNavigate } = shell();
    const items = [...document.querySelectorAll('.nav-item')];
    expect(items.map((b) => b.textContent)).toEqual([
      '▦Overview', '≡Jobs', '◎Earnings', '▤Models', '$Pricing', '✉Request', '⚙Settings',
    ]);
    expect(items.filter((b) => b.classList.contains('active')).map((b) => b.textContent)).toEqual(['▦Overview']);
    fireEvent.click(items[4]);
    expect(onNavigate).toHaveBeenCalledWith('pricing');
    expect(document.querySelector('.topbar .title')!.textContent).toBe('Overview');
    expect(document.querySelector('.content')!.textContent).toBe('page body');
  });

  it.each([
    ['online with a model', { phase: 'online', model: 'community/phi-4', nodeId: 'n_abcdef123456' }, {}, 'phi-4 · node n_abcd…3456'],
    ['online without a model', { phase: 'online', nodeId: 'n_abcdef123456' }, {}, 'node n_abcd…3456'],
    ['offline with a model left over', { phase: 'stopped', model: 'community/phi-4', nodeId: 'n_abcdef123456' }, {}, 'node n_abcd…3456'],
    ['offline, id only in the settings', {}, { knownNodeId: 'n_known0000009999' }, 'node n_know…9999'],
    ['without any id', {}, {}, 'node —'],
  ])('node chip %s, its whole text as its tooltip', (_w, node, config, chip) => {
    shell({ node: node as Partial<NodeState>, config });
    expect(document.querySelector('.node-chip')!.textContent).toBe(chip);
    expect(document.querySelector('.node-chip')!.getAttribute('title')).toBe(chip);
  });

  it.each([
    ['the node state', 'NodeWallet1111111111111111111111111111111111', 'EnvWallet', 'NodeWa…1111'],
    ['the environment report', null, 'EnvWallet22222222222222222222222222222222222', 'EnvWal…2222'],
  ])('shows the wallet from %s', (_w, nodeWallet, envWallet, text) => {
    shell({ node: { wallet: nodeWallet }, env: makeEnv({ wallet: { path: '/k', exists: true, pubkey: envWallet, error: null } }) });
    const link = document.querySelector('.side-foot .link')!;
    expect(link.textContent).toBe(text);
    expect(link.getAttribute('title')).toBe(nodeWallet ?? envWallet);
  });

  it('reads "no wallet yet" without a wallet and "…" for the version before the report', () => {
    shell({ env: null });
    expect(document.querySelector('.side-foot')!.textContent).toContain('no wallet yet');
    expect(document.querySelector('.version')!.textContent).toBe('v… · gateway.tavo.example');
  });

  it('copies the whole wallet and shows COPIED ✓ for 1.5 s, only when the copy worked', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const wallet = 'NodeWallet1111111111111111111111111111111111';
    shell({ node: { wallet } });
    const link = () => document.querySelector('.side-foot .link')!;
    await act(async () => fireEvent.click(link()));
    expect(writeText).toHaveBeenCalledWith(wallet);
    expect(link().textContent).toBe('COPIED ✓');
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(link().textContent).toBe('COPIED ✓');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(link().textContent).toBe('NodeWa…1111');

    writeText.mockRejectedValue(new Error('denied'));
    document.execCommand = () => false;
    await act(async () => fireEvent.click(link()));
    expect(link().textContent).toBe('NodeWa…1111');
  });
});

function overview(over: {
  node?: Partial<NodeState>;
  config?: Partial<AppConfig>;
  env?: EnvironmentReport | null;
  board?: Leaderboard | null;
  bridge?: ReturnType<typeof fakeBridge>;
} = {}) {
  const bridge = over.bridge ?? fakeBridge();
  const props = {
    bridge,
    config: makeConfig(over.config),
    env: over.env === undefined ? makeEnv() : over.env,
    board: over.board ?? null,
  };
  const utils = render(<OverviewPage {...props} node={makeNode(over.node)} />);
  const update = (node: Partial<NodeState>) => utils.rerender(<OverviewPage {...props} node={makeNode(node)} />);
  return { ...utils, bridge, update };
}

const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;
const kv = (key: string) =>
  [...document.querySelectorAll('.kv')].find((r) => r.querySelector('.k')!.textContent === key)?.querySelector('.v')!.textContent ?? null;
const stats = () => [...document.querySelectorAll('.stat')].map((s) => s.textContent);
const actionButton = () => document.querySelector<HTMLButtonElement>('.action')!;

describe('OverviewPage', () => {
  it('shows an online node with its uptime counting from 0s every second', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const { update } = overview();
    update({ phase: 'online', onlineSinceMs: 1_000_500, model: 'community/phi-4', nodeId: 'n_abcdef1234567890' });
    expect(text('.status-card .row-between')).toBe('ONLINEup 0s');
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(text('.status-card .row-between')).toBe('ONLINEup 1s');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(text('.status-card .row-between')).toBe('ONLINEup 1m 1s');
    expect(kv('Model')).toBe('phi-4');
    expect(kv('Node ID')).toBe('n_abcdef…7890');
    expect(actionButton().textContent).toBe('STOP NODE');
    expect(actionButton().className).toBe('btn btn-ink btn-block action');
    update({ phase: 'stopping', onlineSinceMs: 1_000_500 });
    expect(text('.status-card .row-between')).toBe('STOPPING');
  });

  it.each([
    ['the node state', { model: 'community/qwen' }, { model: 'community/phi-4' }, 'qwen'],
    ['the settings', {}, { model: 'community/phi-4' }, 'phi-4'],
    ['nowhere', {}, {}, 'auto (RAM-fit)'],
  ])('takes the model from %s', (_w, node, config, shown) => {
    overview({ node, config });
    expect(kv('Model')).toBe(shown);
  });

  it('shows a download in progress, and no bar without a download', () => {
    const { update } = overview({ node: { phase: 'downloading', download: { file: 'qwen.gguf', pct: 42 } } });
    expect(text('.pill')).toBe('DOWNLOADING 42%');
    expect(document.querySelector<HTMLElement>('.progress .bar')!.style.width).toBe('42%');
    expect(text('.progress .pct')).toBe('qwen.gguf — 42%');
    update({ phase: 'downloading' });
    expect(text('.pill')).toBe('DOWNLOADING');
    expect(document.querySelector('.progress')).toBeNull();
  });

  it('disables STOPPING… while stopping', () => {
    overview({ node: { phase: 'stopping' } });
    expect(actionButton().textContent).toBe('STOPPING…');
    expect(actionButton().disabled).toBe(true);
    expect(document.querySelector('.pill')!.className).toBe('pill pill-busy');
  });

  it('titles the last error by its code and offers START NODE after an error', () => {
    overview({ node: { phase: 'error', lastError: { code: 'bond_too_low', message: 'hold 100k $TAVO' } } });
    expect(text('.notice-err')).toBe('BOND TOO LOWhold 100k $TAVO');
    expect(actionButton().textContent).toBe('START NODE');
    expect(document.querySelector('.pill')!.className).toBe('pill pill-error');
  });

  it('warns of a CLI node while stopped, without blocking, and drops it once running', () => {
    const { update } = overview({ env: makeEnv({ launchAgentActive: true }) });
    expect(text('.notice-warn')).toBe(
      'CLI NODE DETECTEDexample.tavo.node LaunchAgent is already serving on this Mac — starting here too would double-run the same wallet.',
    );
    expect(actionButton().disabled).toBe(false);
    update({ phase: 'starting' });
    expect(document.querySelector('.notice-warn')).toBeNull();
  });

  it.each([
    ['no id anywhere', {}, {}, makeBoard([entry('n_other', 1)]), '—', null, ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—']],
    ['an id only in the settings', {}, { knownNodeId: 'n_known0000009999' }, makeBoard([entry('n_known0000009999', 2)]), 'n_known0…9999', '88/100', ['SESSION REQS0', 'LIFETIME REQS12.3k', 'LIFETIME TOKENS2.5M', 'GRID RANK#2 / 7']],
    ['a board without the node', { nodeId: 'n_live000011112222', sessionRequests: 24_050 }, {}, makeBoard([entry('n_other', 1)]), 'n_live00…2222', null, ['SESSION REQS24.1k', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—']],
    ['no board yet', { nodeId: 'n_live000011112222' }, {}, null, 'n_live00…2222', null, ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—']],
  ])('with %s', (_w, node, config, board, nodeId, health, tiles) => {
    overview({ node, config, board });
    expect(kv('Node ID')).toBe(nodeId);
    expect(kv('Health')).toBe(health);
    expect(stats()).toEqual(tiles);
  });

  // The gateway's answer is passed through unchecked: whatever it lacks shows as "—", never as a
  // blank window, "NaN" or "undefined".
  const mine = 'n_live000011112222';
  const totals = makeBoard().totals;
  it.each<[string, unknown, string | null, string[], string[]]>([
    ['no nodes', { totals }, null,
      ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—'], ['7 (3 online)', '54.3k', '$1.13']],
    ['nodes that are not an array', { nodes: { [mine]: entry(mine, 1) }, totals }, null,
      ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—'], ['7 (3 online)', '54.3k', '$1.13']],
    ['no totals', { nodes: [entry(mine, 2)] }, '88/100',
      ['SESSION REQS0', 'LIFETIME REQS12.3k', 'LIFETIME TOKENS2.5M', 'GRID RANK#2'], ['—', '—', '—']],
    ['totals that are not an object', { nodes: [entry(mine, 2)], totals: 'soon' }, '88/100',
      ['SESSION REQS0', 'LIFETIME REQS12.3k', 'LIFETIME TOKENS2.5M', 'GRID RANK#2'], ['—', '—', '—']],
    ['totals with some numbers missing', { nodes: [], totals: { nodes: 7, requests: 'many' } }, null,
      ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—'], ['7 (— online)', '—', '—']],
    ['an entry of the node without numbers', { nodes: [null, { nodeId: mine }], totals }, '—',
      ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK— / 7'], ['7 (3 online)', '54.3k', '$1.13']],
    ['an entry of the node with texts for numbers', { nodes: [{ ...entry(mine, 1), rank: 'first', requests: '5', tokens: null, healthScore: NaN }], totals }, '—',
      ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK— / 7'], ['7 (3 online)', '54.3k', '$1.13']],
    ['an empty answer', {}, null,
      ['SESSION REQS0', 'LIFETIME REQS—', 'LIFETIME TOKENS—', 'GRID RANK—'], ['—', '—', '—']],
  ])('with a leaderboard of %s', (_w, board, health, tiles, network) => {
    overview({ node: { nodeId: mine }, board: board as Leaderboard });
    expect(kv('Node ID')).toBe('n_live00…2222');
    expect(kv('Health')).toBe(health);
    expect(stats()).toEqual(tiles);
    expect(['Nodes', 'Network requests', 'Operator earnings (all nodes)'].map(kv)).toEqual(network);
    expect(document.body.textContent).not.toMatch(/NaN|undefined|null/);
  });

  it('fills the NETWORK card from the board, and shows — without one', () => {
    const { unmount } = overview({ board: makeBoard() });
    expect(kv('Nodes')).toBe('7 (3 online)');
    expect(kv('Network requests')).toBe('54.3k');
    expect(kv('Operator earnings (all nodes)')).toBe('$1.13');
    unmount();
    overview();
    expect([...document.querySelectorAll('.card')][1].textContent).toBe('NETWORKOPEN GRID →CONSOLE →—');
  });

  it('opens the grid and the console pages, ignoring a failure', async () => {
    const bridge = fakeBridge({ openExternal: () => Promise.reject('no browser') });
    overview({ bridge });
    await act(async () => fireEvent.click(screen.getByText('OPEN GRID →')));
    await act(async () => fireEvent.click(screen.getByText('CONSOLE →')));
    expect(bridge.openExternal.mock.calls).toEqual([['https://tavo.example/console/grid'], ['https://tavo.example/console']]);
    expect(document.querySelector('.notice')).toBeNull();
  });

  const toggleLog = (open: boolean) =>
    act(() => {
      const details = document.querySelector('details')!;
      details.open = open;
      details.dispatchEvent(new Event('toggle'));
    });

  it('heads an empty log NODE LOG (0), closed and without its text, reading "no output yet" once open', () => {
    overview();
    expect(text('summary')).toBe('NODE LOG (0)');
    expect(document.querySelector('details')!.open).toBe(false);
    expect(document.querySelector('.log')).toBeNull();
    toggleLog(true);
    expect(text('.log')).toBe('no output yet');
    toggleLog(false);
    expect(document.querySelector('.log')).toBeNull();
  });

  it('shows the log oldest first and, while open, follows its end with each new tail', async () => {
    const { update } = overview({ node: { logTail: ['a', 'b'] } });
    const nextFrame = () => act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    update({ logTail: ['a', 'b', 'c'] });
    expect(text('summary')).toBe('NODE LOG (3)');
    expect(document.querySelector('.log')).toBeNull(); // closed: nothing to render or follow

    toggleLog(true);
    const log = document.querySelector<HTMLElement>('.log')!;
    let scrolled = 0;
    let height = 500;
    Object.defineProperty(log, 'scrollHeight', { get: () => height });
    Object.defineProperty(log, 'scrollTop', { set: (v) => (scrolled = v), get: () => scrolled, configurable: true });
    await nextFrame();
    expect(scrolled).toBe(500); // opened: at the end at once
    expect(log.textContent).toBe('a\nb\nc');
    height = 600;
    update({ logTail: ['a', 'b', 'c', 'd'] });
    await nextFrame();
    expect(log.textContent).toBe('a\nb\nc\nd');
    expect(text('summary')).toBe('NODE LOG (4)');
    expect(scrolled).toBe(600);
    toggleLog(false);
    expect(observers.size).toBe(0);
  });

  // Opens the log in a box 110 px high whose text is 500 px to begin with; jsdom lays out nothing.
  const openLogBox = () => {
    toggleLog(true);
    const log = document.querySelector<HTMLElement>('.log')!;
    const box = { log, scrolled: 0, height: 500 };
    Object.defineProperty(log, 'clientHeight', { get: () => 110 });
    Object.defineProperty(log, 'scrollHeight', { get: () => box.height });
    const set = (v: number) => (box.scrolled = Math.max(0, Math.min(v, box.height - 110)));
    Object.defineProperty(log, 'scrollTop', { set, get: () => box.scrolled, configurable: true });
    return box;
  };
  const nextFrame = () => act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));

  it('keeps to the end while lines laid out late change the height, until the reader scrolls away', async () => {
    const { update } = overview({ node: { logTail: ['a', 'b'] } });
    const box = openLogBox();
    const log = box.log;
    await nextFrame();
    expect(box.scrolled).toBe(390);
    fireEvent.scroll(log);
    // The lines near the end turn out taller than their estimate: the end moves, the box follows.
    box.height = 650;
    FakeResizeObserver.resize();
    expect(box.scrolled).toBe(540);
    fireEvent.scroll(log);
    // A reader scrolls up; lines laid out then do not pull the box back down.
    box.scrolled = 200;
    fireEvent.scroll(log);
    box.height = 700;
    FakeResizeObserver.resize();
    expect(box.scrolled).toBe(200);
    // The next tail goes to the end again, and follows it.
    update({ logTail: ['a', 'b', 'c'] });
    await nextFrame();
    expect(box.scrolled).toBe(590);
    box.height = 720;
    FakeResizeObserver.resize();
    expect(box.scrolled).toBe(610);
  });

  // The engine leaves a box that was scrolled to its end a pixel short at times; a reader who
  // scrolled back even a little is reading.
  it.each([
    [0, true],
    [1, true],
    [3, false],
    [10, false],
  ])('counts the log %i px from its end as at its end: %s', async (away, follows) => {
    overview({ node: { logTail: ['a', 'b'] } });
    const box = openLogBox();
    const log = box.log;
    await nextFrame();
    expect(box.scrolled).toBe(390);
    box.scrolled = 390 - away;
    fireEvent.scroll(log);
    box.height = 650;
    FakeResizeObserver.resize();
    expect(box.scrolled).toBe(follows ? 540 : 390 - away);
  });

  it('disables START NODE during the call and flashes a refusal for 4 s', async () => {
    vi.useFakeTimers();
    const call = deferred<never>();
    const bridge = fakeBridge({ startNode: () => call.promise });
    overview({ bridge });
    await act(async () => fireEvent.click(actionButton()));
    expect(actionButton().disabled).toBe(true);
    call.reject('node is already running');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(actionButton().disabled).toBe(false);
    expect(document.querySelector('.notice-lime')!.className).toBe('notice notice-lime tiny mono');
    expect(text('.notice-lime')).toBe('node is already running');
    await act(() => vi.advanceTimersByTimeAsync(3999));
    expect(text('.notice-lime')).toBe('node is already running');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(document.querySelector('.notice-lime')).toBeNull();
  });

  it('lets the timer of an earlier flash clear a later one', async () => {
    vi.useFakeTimers();
    const answers = ['first refusal', 'second refusal'];
    const bridge = fakeBridge({ stopNode: () => Promise.reject(answers.shift()) });
    overview({ bridge, node: { phase: 'online' } });
    await act(async () => fireEvent.click(actionButton()));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    await act(async () => fireEvent.click(actionButton()));
    expect(text('.notice-lime')).toBe('second refusal');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(document.querySelector('.notice-lime')).toBeNull();
  });

  it('leaves the phase to the node state after a successful start', async () => {
    const bridge = fakeBridge();
    overview({ bridge });
    await act(async () => fireEvent.click(actionButton()));
    expect(bridge.startNode).toHaveBeenCalledTimes(1);
    expect(actionButton().textContent).toBe('START NODE');
    expect(document.querySelector('.notice-lime')).toBeNull();
  });
});
