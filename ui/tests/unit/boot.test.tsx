import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, NodeState } from '../../src/bridge/types';
import { UiRoot } from '../../src/UiRoot';
import { deferred, entry, fakeBridge, makeBoard, makeConfig, makeEnv, makeNode, type FakeBridge } from './fixtures';

const seen = vi.hoisted(() => ({}) as Record<string, Record<string, any>>);

vi.mock('../../src/bridge/getBridge', () => ({ getBridge: vi.fn() }));
vi.mock('../../src/pages/Pages', () => {
  const page = (name: string) => (props: Record<string, unknown>) => {
    seen[name] = props;
    return null;
  };
  return {
    JobsPage: page('jobs'),
    EarningsPage: page('earnings'),
    ModelsPage: page('models'),
    PricingPage: page('pricing'),
    RequestPage: page('request'),
    SettingsPage: page('settings'),
  };
});
vi.mock('../../src/screens/SetupWizard', () => ({
  SetupWizard: (props: Record<string, unknown>) => {
    seen.setup = props;
    return <div>setup screen</div>;
  },
}));

import { getBridge } from '../../src/bridge/getBridge';

let bridge: FakeBridge;
function useBridge(b: FakeBridge) {
  bridge = b;
  vi.mocked(getBridge).mockResolvedValue(b);
}

/** Lets every pending promise chain run. */
const settle = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
});

beforeEach(() => {
  for (const k of Object.keys(seen)) delete seen[k];
  vi.mocked(getBridge).mockReset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const statusText = () => screen.getByTestId('overview-status').textContent;

describe('boot', () => {
  it('reads settings and state together, then subscribes, then reads the environment', async () => {
    const cfg = deferred<AppConfig>();
    const state = deferred<NodeState>();
    const env = deferred<ReturnType<typeof makeEnv>>();
    useBridge(fakeBridge({ getConfig: () => cfg.promise, getState: () => state.promise, getEnvironment: () => env.promise }));
    render(<UiRoot />);
    await settle();
    expect(bridge.getConfig).toHaveBeenCalledTimes(1);
    expect(bridge.getState).toHaveBeenCalledTimes(1);
    expect(screen.getByText('TAVO').querySelector('.small')!.textContent).toBe('NODE'); // splash

    cfg.resolve(makeConfig());
    await settle();
    expect(bridge.onNodeState).not.toHaveBeenCalled();
    state.resolve(makeNode());
    await settle();
    expect(bridge.onNodeState).toHaveBeenCalledTimes(1);
    expect(bridge.getEnvironment).toHaveBeenCalledTimes(1);
    // the dashboard does not wait for the environment report
    expect(statusText()).toBe('OFFLINE');
    expect(document.querySelector('.version')!.textContent).toBe('v… · gateway.tavo.example');
    env.resolve(makeEnv());
    await settle();
    expect(document.querySelector('.version')!.textContent).toBe('v1.2.3 · gateway.tavo.example');
  });

  it('replaces the node state whole with every payload', async () => {
    let push!: (s: NodeState) => void;
    useBridge(fakeBridge({ onNodeState: async (cb: never) => ((push = cb), () => {}) }));
    render(<UiRoot />);
    await settle();
    act(() => push(makeNode({ phase: 'online', sessionRequests: 3, logTail: ['a'] })));
    expect(statusText()).toBe('ONLINE');
    act(() => push(makeNode({ phase: 'stopping' })));
    expect(statusText()).toBe('STOPPING');
    expect(screen.getByText(/NODE LOG/).textContent).toBe('NODE LOG (0)');
  });

  it.each([
    ['the bridge', 'getBridge'],
    ['get_config', 'getConfig'],
    ['get_state', 'getState'],
    ['the subscription', 'onNodeState'],
    ['get_environment', 'getEnvironment'],
  ])('shows APP ERROR with the message when %s fails, and does not retry', async (_what, step) => {
    const b = fakeBridge({ [step]: () => Promise.reject('cannot read /x/app.json: denied') });
    if (step === 'getBridge') vi.mocked(getBridge).mockRejectedValue('cannot read /x/app.json: denied');
    else useBridge(b);
    render(<UiRoot />);
    await settle();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('APP ERROR' + 'cannot read /x/app.json: denied');
    expect(alert.className).toBe('notice notice-err');
    if (step !== 'getBridge') expect(b[step as keyof FakeBridge]).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.shell')).toBeNull();
  });

  it('shows an Error rejection by its message, without a prefix', async () => {
    vi.mocked(getBridge).mockRejectedValue(new TypeError('Failed to fetch dynamically imported module'));
    render(<UiRoot />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('APP ERRORFailed to fetch dynamically imported module');
  });

  it('replaces a dashboard already shown when the environment report fails', async () => {
    const env = deferred<never>();
    useBridge(fakeBridge({ getEnvironment: () => env.promise }));
    render(<UiRoot />);
    await settle();
    expect(document.querySelector('.shell')).not.toBeNull();
    env.reject('launchctl: not found');
    await settle();
    expect(document.querySelector('.shell')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('APP ERRORlaunchctl: not found');
  });

  it('stops when unmounted mid-way and drops late answers', async () => {
    const cfg = deferred<AppConfig>();
    useBridge(fakeBridge({ getConfig: () => cfg.promise }));
    const { unmount } = render(<UiRoot />);
    await settle();
    unmount();
    cfg.resolve(makeConfig());
    await settle();
    expect(bridge.onNodeState).not.toHaveBeenCalled();
    expect(bridge.getEnvironment).not.toHaveBeenCalled();
  });

  it('ends the subscription on unmount, also one that answers after it', async () => {
    const unlisten = vi.fn();
    useBridge(fakeBridge({ onNodeState: async () => unlisten }));
    const first = render(<UiRoot />);
    await settle();
    first.unmount();
    expect(unlisten).toHaveBeenCalledTimes(1);

    const late = deferred<() => void>();
    const lateUnlisten = vi.fn();
    useBridge(fakeBridge({ onNodeState: () => late.promise }));
    const second = render(<UiRoot />);
    await settle();
    second.unmount();
    late.resolve(lateUnlisten);
    await settle();
    expect(lateUnlisten).toHaveBeenCalledTimes(1);
    expect(bridge.getEnvironment).not.toHaveBeenCalled();
  });

  it('survives the strict-mode double start with one live subscription', async () => {
    const live = new Set<(s: NodeState) => void>();
    useBridge(
      fakeBridge({
        onNodeState: async (cb: never) => {
          live.add(cb);
          return () => live.delete(cb);
        },
      }),
    );
    render(
      <StrictMode>
        <UiRoot />
      </StrictMode>,
    );
    await settle();
    expect(live.size).toBe(1);
    act(() => live.forEach((cb) => cb(makeNode({ phase: 'online' }))));
    expect(statusText()).toBe('ONLINE');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('screen choice', () => {
  it('shows the setup for a user not yet onboarded, and no polling', async () => {
    useBridge(fakeBridge({ getConfig: async () => makeConfig({ onboarded: false }) }));
    render(<UiRoot />);
    await settle();
    expect(screen.getByText('setup screen')).toBeTruthy();
    expect(bridge.fetchEarnings).not.toHaveBeenCalled();
  });

  it('leaves the setup for the dashboard with the saved settings, and starts polling', async () => {
    useBridge(fakeBridge({ getConfig: async () => makeConfig({ onboarded: false }) }));
    render(<UiRoot />);
    await settle();
    act(() => seen.setup.onDone(makeConfig({ onboarded: true, knownNodeId: 'n_saved000011112222' })));
    await settle();
    expect(document.querySelector('.node-chip')!.textContent).toBe('node n_save…2222');
    expect(bridge.fetchEarnings).toHaveBeenCalledTimes(1);
    expect(bridge.fetchLeaderboard).toHaveBeenCalledTimes(1);
    expect(bridge.fetchPricing).toHaveBeenCalledTimes(1);
  });

  it('hands each page the properties of its interface', async () => {
    useBridge(fakeBridge());
    render(<UiRoot />);
    await settle();
    const expected: Record<string, string[]> = {
      jobs: ['node', 'pricing'],
      earnings: ['bridge', 'earnings', 'earningsErr', 'node', 'onReload'],
      models: ['bridge', 'config', 'env', 'node', 'onConfigSaved', 'pricing'],
      pricing: ['bridge', 'pricing', 'pricingErr'],
      request: ['bridge'],
      settings: ['bridge', 'config', 'env', 'nodeRunning', 'onSaved'],
    };
    for (const [key, props] of Object.entries(expected)) {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(key, 'i') }));
      expect(Object.keys(seen[key]).sort()).toEqual(props);
      expect(document.querySelector('.content')!.innerHTML).toBe('');
    }
    expect(seen.settings.nodeRunning).toBe(false);
  });

  it('adopts settings saved by a page without reading them back', async () => {
    useBridge(fakeBridge());
    render(<UiRoot />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /settings/i }));
    act(() => seen.settings.onSaved(makeConfig({ knownNodeId: 'n_fromsave99998888' })));
    expect(document.querySelector('.node-chip')!.textContent).toBe('node n_from…8888');
    expect(bridge.getConfig).toHaveBeenCalledTimes(1);
  });
});

describe('loaders', () => {
  it('keep the last earnings and pricing on failure, record the error, and clear it on success', async () => {
    const earnings = [{ owed_micro: 1 }, 'gateway unreachable', { owed_micro: 2 }];
    const pricing = [[{ id: 'a' }], 'HTTP 502'];
    const answer = (list: unknown[]) => () => {
      const next = list.shift();
      return typeof next === 'string' ? Promise.reject(next) : Promise.resolve(next);
    };
    useBridge(fakeBridge({ fetchEarnings: answer(earnings), fetchPricing: answer(pricing) }));
    render(<UiRoot />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /earnings/i }));
    expect(seen.earnings.earnings).toEqual({ owed_micro: 1 });
    expect(seen.earnings.earningsErr).toBeNull();

    act(() => seen.earnings.onReload());
    await settle();
    expect(seen.earnings.earnings).toEqual({ owed_micro: 1 });
    expect(seen.earnings.earningsErr).toBe('gateway unreachable');
    act(() => seen.earnings.onReload());
    await settle();
    expect(seen.earnings.earnings).toEqual({ owed_micro: 2 });
    expect(seen.earnings.earningsErr).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: /pricing/i }));
    expect(seen.pricing.pricing).toEqual([{ id: 'a' }]);
    expect(seen.pricing.pricingErr).toBeNull();
  });

  it('poll on their own intervals from the end of the boot, and stop with the page', async () => {
    vi.useFakeTimers();
    const failingPricing = vi.fn();
    useBridge(
      fakeBridge({
        fetchLeaderboard: vi
          .fn()
          .mockResolvedValueOnce(makeBoard([entry('n_me', 4)]))
          .mockRejectedValue('leaderboard down') as never,
        fetchPricing: () => (failingPricing(), Promise.reject('HTTP 500')),
        getConfig: async () => makeConfig({ knownNodeId: 'n_me' }),
      }),
    );
    const { unmount } = render(<UiRoot />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const counts = () => [bridge.fetchEarnings.mock.calls.length, bridge.fetchLeaderboard.mock.calls.length, failingPricing.mock.calls.length];
    expect(counts()).toEqual([1, 1, 1]);
    await act(() => vi.advanceTimersByTimeAsync(59_999));
    expect(counts()).toEqual([1, 1, 1]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(counts()).toEqual([2, 1, 1]);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(counts()).toEqual([3, 2, 1]);
    // the failed leaderboard poll left the last board in place
    expect(document.querySelectorAll('.stat')[3].textContent).toBe('GRID RANK#4 / 7');
    fireEvent.click(screen.getByRole('button', { name: /pricing/i }));
    expect(seen.pricing.pricingErr).toBe('HTTP 500');
    expect(seen.pricing.pricing).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(480_000));
    expect(counts()).toEqual([11, 6, 2]);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(counts()).toEqual([11, 6, 2]);
  });
});
