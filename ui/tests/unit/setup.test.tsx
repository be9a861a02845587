import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, EnvironmentReport } from '../../src/bridge/types';
import { NODE_AGENT_LABEL } from '../../src/constants';
import { SetupWizard } from '../../src/screens/SetupWizard';
import { DEFAULT_BYO_URL } from '../../src/screens/Pickers';
import { deferred, fakeBridge, makeConfig, makeEnv, type FakeBridge } from './fixtures';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const KEY = 'GsbwXfJraMomNxBcjYLcG3mxkBUiyWXAB32fGbSMQRdW';

const newUser = (over: Partial<AppConfig> = {}) =>
  makeConfig({
    onboarded: false,
    walletBackedUp: false,
    gateway: 'wss://gw.example.net',
    keypairPath: '/home/u/keys/node.json',
    parallel: 7,
    knownNodeId: 'n_known0000009999',
    ...over,
  });

const withKey = (key: string | null, over: Partial<EnvironmentReport> = {}) =>
  makeEnv({ wallet: { path: '/home/u/.config/solana/id.json', exists: key !== null, pubkey: key, error: null }, ...over });

function wizard(over: { bridge?: FakeBridge; env?: EnvironmentReport | null; config?: AppConfig } = {}) {
  const bridge = over.bridge ?? fakeBridge({ ensureWallet: async () => KEY });
  const onDone = vi.fn();
  const config = over.config ?? newUser();
  const utils = render(<SetupWizard bridge={bridge} env={over.env ?? null} config={config} onDone={onDone} />);
  const setEnv = (env: EnvironmentReport | null) =>
    utils.rerender(<SetupWizard bridge={bridge} env={env} config={config} onDone={onDone} />);
  return { ...utils, bridge, onDone, config, setEnv };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;
const filled = () => [...document.querySelectorAll('.steps .s')].map((s) => s.classList.contains('done'));
const tick = () => fireEvent.click(screen.getByRole('checkbox'));

async function toWallet() {
  await act(async () => fireEvent.click(button('GET STARTED →')));
}
async function toBackend() {
  await toWallet();
  tick();
  await act(async () => fireEvent.click(button('CONTINUE →')));
}

describe('SetupWizard, welcome', () => {
  it('explains the node, opens the docs and moves to the wallet; nothing asks for a wallet yet', async () => {
    const bridge = fakeBridge({ openExternal: async () => Promise.reject('no browser') });
    wizard({ bridge, env: withKey(null) });
    expect(filled()).toEqual([true, false, false]);
    expect(text('.card p')).toBe(
      'Turn this Apple Silicon Mac into a node on the TAVO Compute grid: it serves small open models to paying agents and you keep 80% of every metered request, settled in USDC.',
    );
    expect(document.querySelector('.card p b.mono')!.textContent).toBe('80%');
    expect([...document.querySelectorAll('.kv')].map((r) => r.textContent)).toEqual([
      'Split80% you · 10% burn · 10% ops',
      'Payoutsweekly sweep + self-claim ≥ $1',
      'Bondhold 100k $TAVO in the node wallet',
      'Privacyoutbound WS only — no open ports',
    ]);
    await act(async () => fireEvent.click(button('READ THE DOCS')));
    expect(bridge.openExternal).toHaveBeenCalledWith('https://docs.tavo.example/compute');
    expect(bridge.ensureWallet).not.toHaveBeenCalled();
    await toWallet();
    expect(filled()).toEqual([true, true, false]);
  });
});

describe('SetupWizard, wallet', () => {
  it('shows a key already in the report at once, without asking for one', async () => {
    const { bridge } = wizard({ env: withKey('EnvKey1111111111111111111111111111111111111') });
    await toWallet();
    expect(text('.wallet-key')).toBe('EnvKey1111111111111111111111111111111111111');
    expect(text('.checkline')).toBe('I backed up the keypair file for wallet EnvKey…1111');
    expect(bridge.ensureWallet).not.toHaveBeenCalled();
  });

  it('warns to back the keypair up, word for word', async () => {
    wizard({ env: withKey(KEY) });
    await toWallet();
    expect(text('.card .card-title')).toBe('YOUR NODE WALLET');
    expect(text('.notice-warn')).toBe(
      "BACK IT UP — SERIOUSLYThis keypair is your node's bond + payout wallet. Earnings settle to it in USDC. If you lose the file, you lose access to your earnings. Copy it somewhere safe (password manager, encrypted disk).",
    );
    expect(text('.notice-warn u')).toBe('bond + payout wallet');
  });

  it('asks once when the report came too late, and keeps its own answer', async () => {
    const { bridge, setEnv } = wizard({ env: null });
    setEnv(withKey('EnvKeyLate'));
    await toWallet();
    expect(bridge.ensureWallet).toHaveBeenCalledTimes(1);
    expect(text('.wallet-key')).toBe(KEY);
  });

  it('takes the tick before the key and enables CONTINUE the moment the key arrives', async () => {
    const answer = deferred<string>();
    wizard({ bridge: fakeBridge({ ensureWallet: () => answer.promise }) });
    await toWallet();
    expect(text('.card .mono')).toBe('generating keypair…');
    expect(text('.checkline')).toBe('I backed up the keypair file for wallet …');
    tick();
    expect(button('CONTINUE →').disabled).toBe(true);
    await act(async () => answer.resolve(KEY));
    expect(button('CONTINUE →').disabled).toBe(false);
    tick();
    expect(button('CONTINUE →').disabled).toBe(true);
  });

  it('keeps a wallet error in place of the key, never asking again', async () => {
    const bridge = fakeBridge({
      ensureWallet: () => Promise.reject('tavo-node wallet: cannot create /home/u/keys/node.json: Permission denied (os error 13)'),
    });
    const { setEnv } = wizard({ bridge });
    await toWallet();
    expect(text('.notice-err')).toBe(
      'WALLET ERRORtavo-node wallet: cannot create /home/u/keys/node.json: Permission denied (os error 13)',
    );
    tick();
    setEnv(withKey('EnvKeyLate'));
    await act(async () => {});
    expect(bridge.ensureWallet).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.wallet-key')).toBeNull();
    expect(button('CONTINUE →').disabled).toBe(true);
  });

  it('asks once under strict mode, whose effects run twice, and shows that answer', async () => {
    const bridge = fakeBridge({ ensureWallet: async () => KEY });
    render(
      <StrictMode>
        <SetupWizard bridge={bridge} env={null} config={newUser()} onDone={() => {}} />
      </StrictMode>,
    );
    await toWallet();
    expect(bridge.ensureWallet).toHaveBeenCalledTimes(1);
    expect(text('.wallet-key')).toBe(KEY);
  });

  it.each([
    ['the report', withKey(KEY), '/home/u/.config/solana/id.json'],
    ['the settings without a report', null, '/home/u/keys/node.json'],
  ])('names the keypair file from %s', async (_w, env, path) => {
    wizard({ env });
    await toWallet();
    expect(text('.wallet-path')).toBe(path);
  });

  it('copies the key with COPIED ✓ for 1.5 s and reveals it, ignoring a failed reveal', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const bridge = fakeBridge({ revealKeypair: () => Promise.reject('no file manager') });
    wizard({ bridge, env: withKey(KEY) });
    await toWallet();
    await act(async () => fireEvent.click(button('COPY')));
    expect(writeText).toHaveBeenCalledWith(KEY);
    expect(button('COPIED ✓')).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(button('COPY')).toBeTruthy();
    await act(async () => fireEvent.click(button('REVEAL KEYPAIR IN FINDER')));
    expect(bridge.revealKeypair).toHaveBeenCalledTimes(1);
    expect(text('.wallet-key')).toBe(KEY);
  });
});

describe('SetupWizard, back-end and model', () => {
  it('waits for the report, then warns of a CLI node without blocking', async () => {
    const { setEnv } = wizard({ env: null });
    await toBackend();
    expect(filled()).toEqual([true, true, true]);
    expect(text('.scroll')).toBe('detecting inference backends…');
    setEnv(withKey(null, { launchAgentActive: true }));
    expect(text('.notice-warn')).toBe(
      "CLI NODE ALREADY RUNNINGA tavo-node LaunchAgent (example.tavo.node) is active on this Mac. Don't run both for the same wallet — stop it first with launchctl unload -w ~/Library/LaunchAgents/example.tavo.node.plist",
    );
    expect([...document.querySelectorAll('.card-title')].map((t) => t.textContent)).toEqual([
      'INFERENCE BACKEND',
      'MODEL TO SERVE',
    ]);
    expect(text('.notice:not(.notice-warn)')).toBe(
      'BOND CHECK AT REGISTRATIONThe gateway verifies your wallet holds 100,000 $TAVO when the node says hello. Not holding the bond? The node will tell you exactly why it was refused.',
    );
    expect(button('FINISH SETUP').disabled).toBe(false);
  });

  it('names the launch agent by the label that the native side checks', () => {
    const header = readFileSync(join(__dirname, '../../../app/src/commands/environment.h'), 'utf8');
    expect(header).toContain(`NODE_AGENT_LABEL = "${NODE_AGENT_LABEL}";`);
  });

  it('saves the working copy with both flags and hands it over, every other field untouched', async () => {
    const env = withKey(null, {
      lmStudio: { reachable: true, models: ['qwen2.5-7b-instruct'] },
      models: [{ wireId: 'community/phi-4', minRamGb: 24, ctx: 16384, fits: true }],
    });
    const { bridge, onDone, config } = wizard({ env });
    await toBackend();
    fireEvent.click(screen.getByRole('radio', { name: /LM STUDIO/ }));
    fireEvent.change(screen.getByLabelText('UPSTREAM URL'), { target: { value: 'http://127.0.0.1:8080/v1' } });
    fireEvent.change(screen.getByLabelText('MODEL ID ON YOUR SERVER'), { target: { value: 'qwen2.5-7b-instruct' } });
    fireEvent.change(screen.getByLabelText('model'), { target: { value: 'community/phi-4' } });
    await act(async () => fireEvent.click(button('FINISH SETUP')));
    const saved = {
      ...config,
      onboarded: true,
      walletBackedUp: true,
      backend: { kind: 'byo', url: 'http://127.0.0.1:8080/v1', localId: 'qwen2.5-7b-instruct' },
      model: 'community/phi-4',
    };
    expect(bridge.setConfig).toHaveBeenCalledWith(saved);
    expect(onDone).toHaveBeenCalledWith(saved);
    expect(onDone.mock.calls[0][0]).toBe(bridge.setConfig.mock.calls[0][0]);
    expect(config.onboarded).toBe(false);
  });

  it('shows SAVE FAILED with the native message, keeps the copy, and clears it on the next try', async () => {
    const first = deferred<null>();
    const second = deferred<null>();
    const answers = [first.promise, second.promise];
    const bridge = fakeBridge({ ensureWallet: async () => KEY, setConfig: () => answers.shift()! });
    const { onDone } = wizard({ bridge, env: withKey(null) });
    await toBackend();
    fireEvent.click(screen.getByRole('radio', { name: /LM STUDIO/ }));
    fireEvent.change(screen.getByLabelText('UPSTREAM URL'), { target: { value: 'ftp://nas.local/v1' } });
    await act(async () => fireEvent.click(button('FINISH SETUP')));
    expect(button('SAVING…').disabled).toBe(true);
    await act(async () => first.reject('BYO upstream must be an http(s) URL'));
    expect(text('.notice-err')).toBe('SAVE FAILEDBYO upstream must be an http(s) URL');
    expect((screen.getByLabelText('UPSTREAM URL') as HTMLInputElement).value).toBe('ftp://nas.local/v1');
    expect(button('FINISH SETUP').disabled).toBe(false);
    expect(onDone).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('radio', { name: /LM STUDIO/ }));
    expect((screen.getByLabelText('UPSTREAM URL') as HTMLInputElement).value).toBe(DEFAULT_BYO_URL);
    await act(async () => fireEvent.click(button('FINISH SETUP')));
    expect(document.querySelector('.notice-err')).toBeNull();
    await act(async () => second.resolve(null));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onDone.mock.calls[0][0].backend).toEqual({ kind: 'byo', url: DEFAULT_BYO_URL, localId: null });
  });
});
