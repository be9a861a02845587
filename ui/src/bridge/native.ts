import type {
  AppConfig,
  Bridge,
  CatalogModel,
  ClaimResult,
  EarningsLedger,
  EnvironmentReport,
  Leaderboard,
  NodeState,
  Unlisten,
} from './types';

type Core = typeof import('../ipc/core');
type Events = typeof import('../ipc/event');

/** The bridge over the desktop shell's IPC global. */
export class NativeBridge implements Bridge {
  private constructor(
    private readonly core: Core,
    private readonly events: Events,
  ) {}

  /** Loads the invoke glue, then the event glue, and only then answers the bridge. */
  static async create(): Promise<NativeBridge> {
    const core = await import('../ipc/core');
    const events = await import('../ipc/event');
    return new NativeBridge(core, events);
  }

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.core.invoke<T>(cmd, args);
  }

  getEnvironment() { return this.call<EnvironmentReport>('get_environment'); }
  getConfig() { return this.call<AppConfig>('get_config'); }
  setConfig(cfg: AppConfig) { return this.call<unknown>('set_config', { cfg }); }
  ensureWallet() { return this.call<string>('ensure_wallet'); }
  startNode() { return this.call<unknown>('start_node'); }
  stopNode() { return this.call<unknown>('stop_node'); }
  getState() { return this.call<NodeState>('get_state'); }
  fetchEarnings() { return this.call<EarningsLedger>('fetch_earnings'); }
  claimEarnings() { return this.call<ClaimResult>('claim_earnings'); }
  fetchLeaderboard() { return this.call<Leaderboard>('fetch_leaderboard'); }
  fetchPricing() { return this.call<CatalogModel[]>('fetch_pricing'); }
  revealKeypair() { return this.call<unknown>('reveal_keypair'); }
  openExternal(url: string) { return this.call<unknown>('open_external', { url }); }
  setAutostart(enabled: boolean) { return this.call<boolean>('set_autostart', { enabled }); }
  getAutostart() { return this.call<boolean>('get_autostart'); }
  onNodeState(callback: (state: NodeState) => void): Promise<Unlisten> {
    return this.events.listen<NodeState>('node_state', callback);
  }
}
