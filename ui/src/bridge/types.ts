// Records exchanged with the native side, in the shapes the page reads.

export type Backend =
  | { kind: 'auto' }
  | { kind: 'managed' }
  | { kind: 'byo'; url: string; localId: string | null };

export interface AppConfig {
  onboarded: boolean;
  walletBackedUp: boolean;
  model: string | null;
  backend: Backend;
  gateway: string;
  keypairPath: string;
  parallel: number;
  knownNodeId: string | null;
}

export type NodePhase =
  | 'stopped'
  | 'starting'
  | 'downloading'
  | 'loading_model'
  | 'connecting'
  | 'online'
  | 'reconnecting'
  | 'stopping'
  | 'error';

export interface DownloadProgress {
  file: string;
  pct: number;
}

export interface NodeError {
  code: string;
  message: string;
}

export interface JobRecord {
  id: string;
  model: string | null;
  stream: boolean;
  startedMs: number;
  endedMs: number | null;
  ok: boolean | null;
  inTok: number | null;
  outTok: number | null;
  error: string | null;
}

export interface NodeState {
  phase: NodePhase;
  nodeId: string | null;
  model: string | null;
  wallet: string | null;
  onlineSinceMs: number | null;
  sessionRequests: number;
  download: DownloadProgress | null;
  lastError: NodeError | null;
  logTail: string[];
  jobs: JobRecord[];
}

export interface ServableModel {
  wireId: string;
  minRamGb: number;
  ctx: number;
  fits: boolean;
}

export interface LmStudioStatus {
  reachable: boolean;
  models: string[];
}

export interface WalletStatus {
  path: string;
  exists: boolean;
  pubkey: string | null;
  error: string | null;
}

export interface EnvironmentReport {
  appVersion: string;
  ramGb: number;
  models: ServableModel[];
  llamaServerPath: string | null;
  lmStudio: LmStudioStatus;
  launchAgentActive: boolean;
  wallet: WalletStatus;
}

// The gateway's keys as the pages read them; any of them may be missing from an answer.
export interface Payout {
  status?: string | null;
  amount_micro?: number | null;
  created_at?: string | null;
  tx_sig?: string | null;
  [key: string]: unknown;
}

// Passed through from the gateway unchanged; the Earnings page reads these keys.
export interface EarningsLedger {
  wallet: string;
  accrued_micro: number;
  reserved_micro: number;
  owed_micro: number;
  min_payout_micro: number;
  payouts_enabled: boolean;
  claimable: boolean;
  payouts?: Payout[] | null;
  [key: string]: unknown;
}

export interface ClaimResult {
  claimed?: boolean;
  owed_micro?: number | null;
  reason?: string | null;
  min_payout_micro?: number | null;
  outcome?: string | null;
  [key: string]: unknown;
}

export interface LeaderboardEntry {
  nodeId: string;
  rank: number;
  healthScore: number;
  requests: number;
  tokens: number;
  [key: string]: unknown;
}

export interface LeaderboardTotals {
  nodes: number;
  online: number;
  requests: number;
  earningsMicro: number;
  [key: string]: unknown;
}

export interface Leaderboard {
  nodes: LeaderboardEntry[];
  totals: LeaderboardTotals;
}

export interface ModelPricing {
  input_per_1m_micro: number;
  output_per_1m_micro: number;
  [key: string]: unknown;
}

export interface CatalogModel {
  id: string;
  context_length: number;
  pricing: ModelPricing | null;
  [key: string]: unknown;
}

export type Unlisten = () => void;

/** The page's one way to the native side: fifteen commands and the node-state subscription. */
export interface Bridge {
  getEnvironment(): Promise<EnvironmentReport>;
  getConfig(): Promise<AppConfig>;
  setConfig(cfg: AppConfig): Promise<unknown>;
  ensureWallet(): Promise<string>;
  startNode(): Promise<unknown>;
  stopNode(): Promise<unknown>;
  getState(): Promise<NodeState>;
  fetchEarnings(): Promise<EarningsLedger>;
  claimEarnings(): Promise<ClaimResult>;
  fetchLeaderboard(): Promise<Leaderboard>;
  fetchPricing(): Promise<CatalogModel[]>;
  revealKeypair(): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
  setAutostart(enabled: boolean): Promise<boolean>;
  getAutostart(): Promise<boolean>;
  onNodeState(callback: (state: NodeState) => void): Promise<Unlisten>;
}

/** A node counts as running unless it is stopped or in error. */
export function isRunning(node: NodeState): boolean {
  return node.phase !== 'stopped' && node.phase !== 'error';
}
