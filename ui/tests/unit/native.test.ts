import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TavoIpc } from '../../src/ipc/global';
import type { NodeState } from '../../src/bridge/types';
import { makeConfig, makeNode } from './fixtures';

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

function installIpc(invoke: Invoke) {
  const callbacks = new Map<number, (p: unknown) => void>();
  let next = 1;
  const ipc: TavoIpc = {
    invoke: vi.fn(invoke),
    registerCallback: vi.fn((fn) => {
      callbacks.set(next, fn);
      return next++;
    }),
    unregisterCallback: vi.fn((id) => void callbacks.delete(id)),
    __deliver: (id, json) => callbacks.get(id)?.(JSON.parse(json)),
  };
  window.__TAVO_IPC__ = Object.freeze(ipc);
  return { ipc, callbacks };
}

beforeEach(() => {
  vi.resetModules();
});
afterEach(() => {
  delete window.__TAVO_IPC__;
});

async function load() {
  return import('../../src/bridge/getBridge');
}

describe('getBridge', () => {
  it('builds the simulator without the IPC global, once per page load', async () => {
    const { getBridge, hasNativeBridge } = await load();
    expect(hasNativeBridge()).toBe(false);
    const first = getBridge();
    expect(getBridge()).toBe(first);
    expect((await first).constructor.name).toBe('MockBridge');
  });

  it('builds the native bridge when the shell installed its IPC global', async () => {
    installIpc(async () => null);
    const { getBridge, hasNativeBridge } = await load();
    expect(hasNativeBridge()).toBe(true);
    expect((await getBridge()).constructor.name).toBe('NativeBridge');
  });
});

describe('NativeBridge', () => {
  const cfg = makeConfig();
  it.each<[string, unknown[], string, Record<string, unknown>]>([
    ['getEnvironment', [], 'get_environment', {}],
    ['getConfig', [], 'get_config', {}],
    ['setConfig', [cfg], 'set_config', { cfg }],
    ['ensureWallet', [], 'ensure_wallet', {}],
    ['startNode', [], 'start_node', {}],
    ['stopNode', [], 'stop_node', {}],
    ['getState', [], 'get_state', {}],
    ['fetchEarnings', [], 'fetch_earnings', {}],
    ['claimEarnings', [], 'claim_earnings', {}],
    ['fetchLeaderboard', [], 'fetch_leaderboard', {}],
    ['fetchPricing', [], 'fetch_pricing', {}],
    ['revealKeypair', [], 'reveal_keypair', {}],
    ['openExternal', ['https://tavo.example/console'], 'open_external', { url: 'https://tavo.example/console' }],
    ['setAutostart', [true], 'set_autostart', { enabled: true }],
    ['getAutostart', [], 'get_autostart', {}],
  ])('%s invokes %s', async (method, args, cmd, cmdArgs) => {
    const { ipc } = installIpc(async (c) => ({ answerOf: c }));
    const bridge = (await (await load()).getBridge()) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    expect(await bridge[method](...args)).toEqual({ answerOf: cmd });
    expect(ipc.invoke).toHaveBeenCalledWith(cmd, cmdArgs);
  });

  it('passes a command error through unchanged', async () => {
    installIpc(async () => Promise.reject('node is already running'));
    const bridge = await (await load()).getBridge();
    await expect(bridge.startNode()).rejects.toBe('node is already running');
  });

  it('subscribes to node_state through the built-in listen, and unsubscribes both ways', async () => {
    const { ipc, callbacks } = installIpc(async (cmd) => (cmd === 'event|listen' ? 41 : null));
    const bridge = await (await load()).getBridge();
    const seen: NodeState[] = [];
    const unlisten = await bridge.onNodeState((s) => seen.push(s));
    const handler = vi.mocked(ipc.registerCallback).mock.results[0].value as number;
    expect(ipc.invoke).toHaveBeenCalledWith('event|listen', { event: 'node_state', handler });

    const payload = makeNode({ phase: 'online', logTail: ['"quoted"\u2028</script>'] });
    ipc.__deliver(handler, JSON.stringify(payload));
    expect(seen).toEqual([payload]);

    unlisten();
    unlisten();
    expect(ipc.unregisterCallback).toHaveBeenCalledTimes(1);
    expect(callbacks.size).toBe(0);
    expect(vi.mocked(ipc.invoke).mock.calls.filter(([c]) => c === 'event|unlisten')).toEqual([
      ['event|unlisten', { event: 'node_state', eventId: 41 }],
    ]);
  });

  it('drops its callback when the listen command is refused', async () => {
    const { callbacks } = installIpc(async (cmd) =>
      cmd === 'event|listen' ? Promise.reject('event.listen not allowed') : null,
    );
    const bridge = await (await load()).getBridge();
    await expect(bridge.onNodeState(() => {})).rejects.toBe('event.listen not allowed');
    expect(callbacks.size).toBe(0);
  });

  it('fails to build when the glue cannot be loaded', async () => {
    installIpc(async () => null);
    vi.doMock('../../src/ipc/event', () => {
      throw new Error('Failed to fetch dynamically imported module: event.js');
    });
    const { getBridge } = await load();
    await expect(getBridge()).rejects.toThrow();
    vi.doUnmock('../../src/ipc/event');
  });
});
