import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { TavoIpc } from '../../src/ipc/global';
import type { NodeState } from '../../src/bridge/types';
import { makeConfig, makeNode } from './fixtures';

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
type Message = { cmd: string; args: Record<string, unknown> };

// The shell's own IPC global, made on a scratch window (the shell's property cannot be deleted)
// and carried over, over a transport that answers as the shell does.
const ipcGlobalSource = readFileSync(join(__dirname, '../../../app/src/shell/ipc_global.js'), 'utf8');

function installIpc(invoke: Invoke) {
  const post = vi.fn(async ({ cmd, args }: Message) => {
    try {
      return JSON.stringify({ ok: await invoke(cmd, args) });
    } catch (e) {
      return JSON.stringify({ err: e });
    }
  });
  const scratch = {} as Window;
  const install = new Function('window', `${ipcGlobalSource}\nreturn installTavoIpc;`)(scratch);
  const ipc: TavoIpc = install(post);
  window.__TAVO_IPC__ = ipc;
  const sent = (cmd: string) => post.mock.calls.map(([m]) => m).filter((m) => m.cmd === cmd);
  return { ipc, post, sent };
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
    const { post } = installIpc(async (c) => ({ answerOf: c }));
    const bridge = (await (await load()).getBridge()) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    expect(await bridge[method](...args)).toEqual({ answerOf: cmd });
    expect(post).toHaveBeenCalledWith({ cmd, args: cmdArgs });
  });

  it('passes a command error through unchanged', async () => {
    installIpc(async () => Promise.reject('node is already running'));
    const bridge = await (await load()).getBridge();
    await expect(bridge.startNode()).rejects.toBe('node is already running');
  });

  it('subscribes to node_state through the built-in listen, and unsubscribes both ways', async () => {
    const { ipc, sent } = installIpc(async (cmd) => (cmd === 'event|listen' ? 41 : null));
    const bridge = await (await load()).getBridge();
    const seen: NodeState[] = [];
    const unlisten = await bridge.onNodeState((s) => seen.push(s));
    const listens = sent('event|listen');
    expect(listens).toHaveLength(1);
    const handler = listens[0].args.handler as number;
    expect(listens[0].args).toEqual({ event: 'node_state', handler });

    const payload = makeNode({ phase: 'online', logTail: ['"quoted"\u2028</script>'] });
    ipc.__deliver(handler, JSON.stringify(payload));
    expect(seen).toEqual([payload]);

    unlisten();
    unlisten();
    ipc.__deliver(handler, JSON.stringify(payload));
    expect(seen).toEqual([payload]);
    expect(sent('event|unlisten')).toEqual([{ cmd: 'event|unlisten', args: { event: 'node_state', eventId: 41 } }]);
  });

  it('drops its callback when the listen command is refused', async () => {
    const { ipc, sent } = installIpc(async (cmd) =>
      cmd === 'event|listen' ? Promise.reject('event.listen not allowed') : null,
    );
    const bridge = await (await load()).getBridge();
    const handler = vi.fn();
    await expect(bridge.onNodeState(handler)).rejects.toBe('event.listen not allowed');
    ipc.__deliver(sent('event|listen')[0].args.handler as number, JSON.stringify(makeNode()));
    expect(handler).not.toHaveBeenCalled();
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
