import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MOCK_NODE_ID, MOCK_WALLET, MockBridge } from '../../src/bridge/mock';
import type { NodeState } from '../../src/bridge/types';

const NOW = Date.UTC(2026, 6, 14, 12, 0, 0);

function withQuery(query: string) {
  history.replaceState(null, '', `/index.html${query}`);
}

async function started(bridge: MockBridge, seen: NodeState[]) {
  await bridge.onNodeState((s) => seen.push(s));
  const start = bridge.startNode();
  await vi.advanceTimersByTimeAsync(1400);
  await start;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  withQuery('');
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('MockBridge data', () => {
  it.each([
    ['?dash', true],
    ['?dash=1&x=2', true],
    ['', false],
    ['?dashboard', false],
  ])('with query "%s" starts onboarded: %s', async (query, dash) => {
    withQuery(query);
    const b = new MockBridge();
    const cfg = await b.getConfig();
    const state = await b.getState();
    const env = await b.getEnvironment();
    expect([cfg.onboarded, cfg.walletBackedUp]).toEqual([dash, dash]);
    expect(cfg.knownNodeId).toBe(dash ? MOCK_NODE_ID : null);
    expect(state.wallet).toBe(dash ? MOCK_WALLET : null);
    expect(state.jobs).toHaveLength(dash ? 20 : 0);
    expect(env.wallet).toEqual({
      path: '/Users/you/.config/solana/id.json',
      exists: dash,
      pubkey: dash ? MOCK_WALLET : null,
      error: null,
    });
    expect(cfg).toMatchObject({ model: null, backend: { kind: 'auto' }, parallel: 2 });
    expect(cfg.gateway).toMatch(/^wss:\/\//);
  });

  it('makes twenty history jobs, newest first, record 7 failed', async () => {
    withQuery('?dash');
    const jobs = (await new MockBridge().getState()).jobs;
    expect(jobs.map((j) => j.id)).toEqual(Array.from({ length: 20 }, (_, i) => `j_hist${String(i).padStart(2, '0')}`));
    expect(jobs[0]).toEqual({
      id: 'j_hist00', model: 'community/qwen2.5-7b-instruct', stream: false,
      startedMs: NOW - 7 * 60_000, endedMs: NOW - 7 * 60_000 + 1800, ok: true, inTok: 90, outTok: 160, error: null,
    });
    expect(jobs[4]).toMatchObject({ stream: true, startedMs: NOW - 35 * 60_000, inTok: 90 + 148 % 140, outTok: 160 + 212 });
    expect(jobs[19]).toMatchObject({ inTok: 90 + (37 * 19) % 140, outTok: 160 + (53 * 19) % 260 });
    expect(jobs[7]).toMatchObject({ ok: false, inTok: null, outTok: null, error: 'local server HTTP 500: model not loaded' });
  });

  it('answers copies that callers cannot change', async () => {
    withQuery('?dash');
    const b = new MockBridge();
    (await b.getState()).jobs.length = 0;
    (await b.getConfig()).onboarded = false;
    expect((await b.getState()).jobs).toHaveLength(20);
    expect((await b.getConfig()).onboarded).toBe(true);
    const cfg = await b.getConfig();
    await b.setConfig(cfg);
    cfg.parallel = 9;
    expect((await b.getConfig()).parallel).toBe(2);
  });

  it('finds the simulated node as rank 2 of 2 and prices four models', async () => {
    const b = new MockBridge();
    const board = await b.fetchLeaderboard();
    expect(board.nodes.find((n) => n.nodeId === MOCK_NODE_ID)).toMatchObject({ rank: 2, healthScore: 95, requests: 128, tokens: 24_050 });
    expect(board.totals).toEqual({ nodes: 2, online: 1, requests: 540, tokens: 112_170, earningsMicro: 1_666_500 });
    const pricing = await b.fetchPricing();
    expect(pricing.map((p) => [p.id, p.context_length, p.pricing!.input_per_1m_micro, p.pricing!.output_per_1m_micro])).toEqual([
      ['community/qwen2.5-7b-instruct', 32768, 48000, 120000],
      ['community/llama-3.2-3b-instruct', 32768, 18000, 36000],
      ['community/qwen2.5-coder-7b', 32768, 48000, 120000],
      ['community/phi-4', 16384, 84000, 168000],
    ]);
    const env = await b.getEnvironment();
    expect(env.models.map((m) => [m.wireId, m.minRamGb, m.ctx, m.fits])).toEqual([
      ['community/qwen2.5-7b-instruct', 16, 32768, true],
      ['community/llama-3.2-3b-instruct', 8, 32768, true],
      ['community/qwen2.5-coder-7b', 16, 32768, true],
      ['community/phi-4', 24, 16384, true],
    ]);
    expect((await b.fetchEarnings()).owed_micro).toBe(1_264_500);
  });
});

describe('MockBridge node runs', () => {
  it('goes starting → connecting (0.5 s) → online (1.4 s), then resolves the start', async () => {
    const b = new MockBridge();
    const seen: NodeState[] = [];
    await b.onNodeState((s) => seen.push(s));
    let resolved = false;
    b.startNode().then(() => (resolved = true));
    expect(seen.map((s) => s.phase)).toEqual(['starting']);
    expect(seen[0].logTail).toEqual([
      '[node] serving community/qwen2.5-7b-instruct (machine RAM 64GB)',
      `[node] wallet ${MOCK_WALLET}`,
    ]);
    await vi.advanceTimersByTimeAsync(499);
    expect(seen).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen[1].phase).toBe('connecting');
    expect(seen[1].logTail[2]).toBe(
      '[ws] connecting to wss://gateway.tavo.example/api/node/v1/connect?model=community/qwen2.5-7b-instruct',
    );
    await vi.advanceTimersByTimeAsync(899);
    expect(resolved).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(resolved).toBe(true);
    expect(seen[2]).toMatchObject({ phase: 'online', nodeId: MOCK_NODE_ID, model: 'community/qwen2.5-7b-instruct', onlineSinceMs: NOW + 1400 });
    expect(seen[2].logTail[3]).toBe('[ws] registered as n_mock1234abcd5678 for community/qwen2.5-7b-instruct — serving jobs');
  });

  it.each(['starting', 'online', 'stopping'])('refuses a start while %s', async (phase) => {
    const b = new MockBridge();
    const first = b.startNode();
    if (phase !== 'starting') await vi.advanceTimersByTimeAsync(1400);
    if (phase === 'stopping') void b.stopNode();
    await expect(b.startNode()).rejects.toBe('node is already running');
    await vi.advanceTimersByTimeAsync(2000);
    await first;
  });

  it('adds a running job every 4 s while online and completes it 1.6 s later', async () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const b = new MockBridge();
    const seen: NodeState[] = [];
    await started(b, seen);
    await vi.advanceTimersByTimeAsync(4000);
    const running = seen.at(-1)!;
    expect(running.sessionRequests).toBe(1);
    expect(running.jobs[0]).toMatchObject({ id: 'j_i', model: 'community/qwen2.5-7b-instruct', stream: true, startedMs: NOW + 5400, ok: null, endedMs: null });
    expect(running.logTail.at(-1)).toBe('[job] j_i (stream)');
    await vi.advanceTimersByTimeAsync(1600);
    const done = seen.at(-1)!;
    expect(done.jobs[0]).toMatchObject({ ok: true, endedMs: NOW + 7000, inTok: 160, outTok: 300 });
    expect(done.logTail.at(-1)).toBe('[job] j_i completed in 1.6s (in 160 out 300 tok)');
    expect(running.jobs[0].ok).toBeNull(); // an earlier snapshot is not changed afterwards
  });

  it('stops from online: stopping, then stopped 400 ms later, keeping id and model; no more jobs', async () => {
    const b = new MockBridge();
    const seen: NodeState[] = [];
    await started(b, seen);
    const stop = b.stopNode();
    expect(seen.at(-1)!.phase).toBe('stopping');
    expect(seen.at(-1)!.logTail.at(-1)).toBe('[node] shutting down');
    await vi.advanceTimersByTimeAsync(400);
    await stop;
    expect(seen.at(-1)).toMatchObject({ phase: 'stopped', onlineSinceMs: null, nodeId: MOCK_NODE_ID, model: 'community/qwen2.5-7b-instruct' });
    const count = seen.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(seen).toHaveLength(count);
  });

  it('lets a stop during the start win over the start still on its way', async () => {
    const b = new MockBridge();
    const seen: NodeState[] = [];
    await b.onNodeState((s) => seen.push(s));
    const start = b.startNode();
    await vi.advanceTimersByTimeAsync(600); // connecting
    void b.stopNode();
    await vi.advanceTimersByTimeAsync(3000);
    await start;
    expect(seen.map((s) => s.phase)).toEqual(['starting', 'connecting', 'stopping', 'stopped']);
  });

  it('keeps the newest 300 log lines and the first 200 jobs', async () => {
    withQuery('?dash');
    const b = new MockBridge();
    const seen: NodeState[] = [];
    await started(b, seen);
    await vi.advanceTimersByTimeAsync(4000 * 200);
    const last = seen.at(-1)!;
    expect(last.logTail).toHaveLength(300);
    expect(last.logTail[0]).toMatch(/^\[job\] /);
    expect(last.jobs).toHaveLength(200);
    expect(last.jobs.some((j) => j.id.startsWith('j_hist'))).toBe(false);
  });

  it('creates the wallet after 400 ms without announcing it', async () => {
    const b = new MockBridge();
    const listener = vi.fn();
    await b.onNodeState(listener);
    const key = b.ensureWallet();
    await vi.advanceTimersByTimeAsync(400);
    expect(await key).toBe(MOCK_WALLET);
    expect((await b.getState()).wallet).toBe(MOCK_WALLET);
    expect(listener).not.toHaveBeenCalled();
  });

  it('stops announcing to a listener that unsubscribed', async () => {
    const b = new MockBridge();
    const listener = vi.fn();
    const unlisten = await b.onNodeState(listener);
    unlisten();
    void b.startNode();
    expect(listener).not.toHaveBeenCalled();
  });

  it('stores the launch-at-login choice and claims after 600 ms', async () => {
    const b = new MockBridge();
    expect(await b.getAutostart()).toBe(false);
    expect(await b.setAutostart(true)).toBe(true);
    expect(await b.getAutostart()).toBe(true);
    const claim = b.claimEarnings();
    await vi.advanceTimersByTimeAsync(600);
    expect(await claim).toEqual({ claimed: true, outcome: 'paid', owed_micro: 1_264_500 });
  });
});
