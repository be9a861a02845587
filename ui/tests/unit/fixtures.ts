import { vi } from 'vitest';
import type {
  AppConfig,
  Bridge,
  EnvironmentReport,
  Leaderboard,
  NodeState,
} from '../../src/bridge/types';

export function makeConfig(over: Partial<AppConfig> = {}): AppConfig {
  return {
    onboarded: true,
    walletBackedUp: true,
    model: null,
    backend: { kind: 'auto' },
    gateway: 'wss://gateway.tavo.example',
    keypairPath: '/home/u/.config/solana/id.json',
    parallel: 2,
    knownNodeId: null,
    ...over,
  };
}

export function makeNode(over: Partial<NodeState> = {}): NodeState {
  return {
    phase: 'stopped',
    nodeId: null,
    model: null,
    wallet: null,
    onlineSinceMs: null,
    sessionRequests: 0,
    download: null,
    lastError: null,
    logTail: [],
    jobs: [],
    ...over,
  };
}

export function makeEnv(over: Partial<EnvironmentReport> = {}): EnvironmentReport {
  return {
    appVersion: '1.2.3',
    ramGb: 32,
    models: [],
    llamaServerPath: null,
    lmStudio: { reachable: false, models: [] },
    launchAgentActive: false,
    wallet: { path: '/home/u/.config/solana/id.json', exists: true, pubkey: null, error: null },
    ...over,
  };
}

export function makeBoard(nodes: Leaderboard['nodes'] = []): Leaderboard {
  return {
    nodes,
    totals: { nodes: 7, online: 3, requests: 54_321, earningsMicro: 1_125_000 },
  };
}

export const entry = (nodeId: string, rank: number) => ({
  nodeId,
  rank,
  healthScore: 88,
  requests: 12_345,
  tokens: 2_500_000,
});

export type FakeBridge = { [K in keyof Bridge]: ReturnType<typeof vi.fn> } & Bridge;

/** A bridge whose every method is a spy answering a sensible default. */
export function fakeBridge(over: Partial<Record<keyof Bridge, (...a: never[]) => unknown>> = {}): FakeBridge {
  const defaults: Record<keyof Bridge, (...a: never[]) => unknown> = {
    getEnvironment: async () => makeEnv(),
    getConfig: async () => makeConfig(),
    setConfig: async () => null,
    ensureWallet: async () => 'W',
    startNode: async () => null,
    stopNode: async () => null,
    getState: async () => makeNode(),
    fetchEarnings: async () => ({}),
    claimEarnings: async () => ({}),
    fetchLeaderboard: async () => makeBoard(),
    fetchPricing: async () => [],
    revealKeypair: async () => null,
    openExternal: async () => null,
    setAutostart: async (e: never) => e,
    getAutostart: async () => false,
    onNodeState: async () => () => {},
  };
  const b = {} as Record<string, unknown>;
  for (const key of Object.keys(defaults) as (keyof Bridge)[]) {
    b[key] = vi.fn(over[key] ?? defaults[key]);
  }
  return b as unknown as FakeBridge;
}

/** A promise with its settle functions, for answers that tests release by hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
