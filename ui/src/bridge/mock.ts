// In-browser simulator: the bridge of a page that runs outside the desktop shell.
import { DEFAULT_GATEWAY_ORIGIN } from '../constants';
import type {
  AppConfig,
  Bridge,
  CatalogModel,
  ClaimResult,
  EarningsLedger,
  EnvironmentReport,
  JobRecord,
  Leaderboard,
  NodeState,
  Unlisten,
} from './types';

export const MOCK_WALLET = '7NodeMockWa11etPubkeyBase58Examp1eXXXXXXXXXX';
export const MOCK_MODEL = 'community/qwen2.5-7b-instruct';
export const MOCK_NODE_ID = 'n_mock1234abcd5678';
const LOG_LIMIT = 300;
const JOBS_LIMIT = 200;
const JOB_EVERY_MS = 4000;
const JOB_TAKES_MS = 1600;
const MINUTE = 60_000;

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function dashFlag(): boolean {
  return typeof location !== 'undefined' && new URLSearchParams(location.search).has('dash');
}

function historyJobs(now: number): JobRecord[] {
  const jobs: JobRecord[] = [];
  for (let i = 0; i < 20; i++) {
    const startedMs = now - (i + 1) * 7 * MINUTE;
    const failed = i === 7;
    jobs.push({
      id: 'j_hist' + String(i).padStart(2, '0'),
      model: MOCK_MODEL,
      stream: i % 3 !== 0,
      startedMs,
      endedMs: startedMs + 1800,
      ok: !failed,
      inTok: failed ? null : 90 + ((37 * i) % 140),
      outTok: failed ? null : 160 + ((53 * i) % 260),
      error: failed ? 'local server HTTP 500: model not loaded' : null,
    });
  }
  return jobs;
}

function randomInt(below: number): number {
  return Math.floor(Math.random() * below);
}

const PRICING: CatalogModel[] = [
  ['community/qwen2.5-7b-instruct', 'Qwen2.5 7B Instruct', 32768, 48000, 120000, '$0.048', '$0.12'],
  ['community/llama-3.2-3b-instruct', 'Llama 3.2 3B Instruct', 32768, 18000, 36000, '$0.018', '$0.036'],
  ['community/qwen2.5-coder-7b', 'Qwen2.5 Coder 7B', 32768, 48000, 120000, '$0.048', '$0.12'],
  ['community/phi-4', 'Phi-4', 16384, 84000, 168000, '$0.084', '$0.168'],
].map(([id, name, ctx, inMicro, outMicro, inText, outText]) => ({
  id: id as string,
  name,
  context_length: ctx as number,
  pricing: {
    input_per_1m: inText,
    output_per_1m: outText,
    input_per_1m_micro: inMicro as number,
    output_per_1m_micro: outMicro as number,
  },
}));

const SERVABLE: [string, number, number][] = [
  ['community/qwen2.5-7b-instruct', 16, 32768],
  ['community/llama-3.2-3b-instruct', 8, 32768],
  ['community/qwen2.5-coder-7b', 16, 32768],
  ['community/phi-4', 24, 16384],
];

export class MockBridge implements Bridge {
  private settings: AppConfig;
  private node: NodeState;
  private readonly listeners = new Set<(state: NodeState) => void>();
  private jobTimer: ReturnType<typeof setInterval> | null = null;
  private autostart = false;
  // A stop supersedes a start still on its way to online.
  private run = 0;

  constructor() {
    const dash = dashFlag();
    this.settings = {
      onboarded: dash,
      walletBackedUp: dash,
      model: null,
      backend: { kind: 'auto' },
      gateway: DEFAULT_GATEWAY_ORIGIN,
      keypairPath: '/Users/you/.config/solana/id.json',
      parallel: 2,
      knownNodeId: dash ? MOCK_NODE_ID : null,
    };
    this.node = {
      phase: 'stopped',
      nodeId: null,
      model: null,
      wallet: dash ? MOCK_WALLET : null,
      onlineSinceMs: null,
      sessionRequests: 0,
      download: null,
      lastError: null,
      logTail: [],
      jobs: dash ? historyJobs(Date.now()) : [],
    };
  }

  private snapshot(): NodeState {
    return structuredClone(this.node);
  }

  private announce(): void {
    for (const listener of this.listeners) listener(this.snapshot());
  }

  private log(line: string): void {
    const tail = [...this.node.logTail, line];
    this.node.logTail = tail.length > LOG_LIMIT ? tail.slice(tail.length - LOG_LIMIT) : tail;
  }

  private stopJobs(): void {
    if (this.jobTimer !== null) clearInterval(this.jobTimer);
    this.jobTimer = null;
  }

  private addJob(): void {
    if (this.node.phase !== 'online') return;
    const job: JobRecord = {
      id: 'j_' + Math.random().toString(36).slice(2, 8),
      model: MOCK_MODEL,
      stream: Math.random() < 0.7,
      startedMs: Date.now(),
      endedMs: null,
      ok: null,
      inTok: null,
      outTok: null,
      error: null,
    };
    this.node.jobs = [job, ...this.node.jobs].slice(0, JOBS_LIMIT);
    this.node.sessionRequests += 1;
    this.log(`[job] ${job.id} (${job.stream ? 'stream' : 'json'})`);
    this.announce();
    setTimeout(() => {
      const inTok = 80 + randomInt(160);
      const outTok = 150 + randomInt(300);
      this.node.jobs = this.node.jobs.map((j) =>
        j.id === job.id ? { ...j, endedMs: Date.now(), ok: true, inTok, outTok } : j,
      );
      this.log(`[job] ${job.id} completed in 1.6s (in ${inTok} out ${outTok} tok)`);
      this.announce();
    }, JOB_TAKES_MS);
  }

  async getConfig(): Promise<AppConfig> {
    return structuredClone(this.settings);
  }

  async setConfig(cfg: AppConfig): Promise<null> {
    this.settings = structuredClone(cfg);
    return null;
  }

  async getState(): Promise<NodeState> {
    return this.snapshot();
  }

  async ensureWallet(): Promise<string> {
    await sleep(400);
    this.node.wallet = MOCK_WALLET;
    return MOCK_WALLET;
  }

  async startNode(): Promise<null> {
    if (this.node.phase !== 'stopped' && this.node.phase !== 'error') {
      throw 'node is already running';
    }
    const run = ++this.run;
    this.node.phase = 'starting';
    this.node.sessionRequests = 0;
    this.node.lastError = null;
    this.node.logTail = [];
    this.log(`[node] serving ${MOCK_MODEL} (machine RAM 64GB)`);
    this.log(`[node] wallet ${MOCK_WALLET}`);
    this.announce();

    await sleep(500);
    if (run !== this.run) return null;
    this.node.phase = 'connecting';
    this.log(`[ws] connecting to ${DEFAULT_GATEWAY_ORIGIN}/api/node/v1/connect?model=${MOCK_MODEL}`);
    this.announce();

    await sleep(900);
    if (run !== this.run) return null;
    this.node.phase = 'online';
    this.node.nodeId = MOCK_NODE_ID;
    this.node.model = MOCK_MODEL;
    this.node.onlineSinceMs = Date.now();
    this.log(`[ws] registered as ${MOCK_NODE_ID} for ${MOCK_MODEL} — serving jobs`);
    this.announce();
    this.stopJobs();
    this.jobTimer = setInterval(() => this.addJob(), JOB_EVERY_MS);
    return null;
  }

  async stopNode(): Promise<null> {
    this.run++;
    this.stopJobs();
    this.node.phase = 'stopping';
    this.log('[node] shutting down');
    this.announce();
    await sleep(400);
    this.node.phase = 'stopped';
    this.node.onlineSinceMs = null;
    this.announce();
    return null;
  }

  async fetchEarnings(): Promise<EarningsLedger> {
    return {
      wallet: MOCK_WALLET,
      accrued_micro: 1_264_500,
      reserved_micro: 0,
      owed_micro: 1_264_500,
      min_payout_micro: 1_000_000,
      payouts_enabled: true,
      claimable: true,
      payouts: [{ status: 'paid', amount_micro: 3_120_000, created_at: '2026-07-14T02:00:00Z' }],
    };
  }

  async claimEarnings(): Promise<ClaimResult> {
    await sleep(600);
    return { claimed: true, outcome: 'paid', owed_micro: 1_264_500 };
  }

  async fetchLeaderboard(): Promise<Leaderboard> {
    return {
      nodes: [
        {
          rank: 1,
          nodeId: 'n_d51e5ed56c38568f',
          wallet: '2xef…m7Lf',
          model: 'community/qwen2.5-7b-instruct',
          status: 'online',
          healthScore: 100,
          requests: 412,
          tokens: 88_120,
          earningsMicro: 1_264_500,
        },
        {
          rank: 2,
          nodeId: MOCK_NODE_ID,
          wallet: '7Nod…XXXX',
          model: 'community/phi-4',
          status: 'offline',
          healthScore: 95,
          requests: 128,
          tokens: 24_050,
          earningsMicro: 402_000,
        },
      ],
      totals: { nodes: 2, online: 1, requests: 540, tokens: 112_170, earningsMicro: 1_666_500 },
    };
  }

  async fetchPricing(): Promise<CatalogModel[]> {
    return structuredClone(PRICING);
  }

  async getEnvironment(): Promise<EnvironmentReport> {
    return {
      appVersion: '0.2.0',
      ramGb: 64,
      models: SERVABLE.map(([wireId, minRamGb, ctx]) => ({ wireId, minRamGb, ctx, fits: true })),
      llamaServerPath: null,
      lmStudio: {
        reachable: true,
        models: ['qwen2.5-7b-instruct', 'llama-3.2-3b-instruct', 'qwen/qwen2.5-coder-14b'],
      },
      launchAgentActive: true,
      wallet: {
        path: this.settings.keypairPath,
        exists: this.settings.onboarded,
        pubkey: this.settings.onboarded ? MOCK_WALLET : null,
        error: null,
      },
    };
  }

  async revealKeypair(): Promise<null> {
    return null;
  }

  async openExternal(url: string): Promise<null> {
    window.open(url, '_blank', 'noopener');
    return null;
  }

  async setAutostart(enabled: boolean): Promise<boolean> {
    this.autostart = enabled;
    return enabled;
  }

  async getAutostart(): Promise<boolean> {
    return this.autostart;
  }

  async onNodeState(callback: (state: NodeState) => void): Promise<Unlisten> {
    this.listeners.add(callback);
    return () => {
      this.listeners.delete(callback);
    };
  }
}
