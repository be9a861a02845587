import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AppConfig, EnvironmentReport } from '../../src/bridge/types';
import { SettingsPage } from '../../src/pages/SettingsPage';
import { DEFAULT_BYO_URL } from '../../src/screens/Pickers';
import { deferred, fakeBridge, makeConfig, makeEnv, type FakeBridge } from './fixtures';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const config = (over: Partial<AppConfig> = {}) =>
  makeConfig({
    model: 'community/phi-4',
    backend: { kind: 'managed' },
    gateway: 'wss://gw.example.net',
    keypairPath: '/home/u/keys/node.json',
    parallel: 2,
    knownNodeId: 'n_known0000009999',
    ...over,
  });

const env = () =>
  makeEnv({
    models: [{ wireId: 'community/phi-4', minRamGb: 24, ctx: 16384, fits: true }],
    lmStudio: { reachable: true, models: ['phi-4'] },
  });

function settings(over: { bridge?: FakeBridge; config?: AppConfig; env?: EnvironmentReport | null; nodeRunning?: boolean } = {}) {
  const bridge = over.bridge ?? fakeBridge();
  const onSaved = vi.fn();
  const cfg = over.config ?? config();
  const utils = render(
    <SettingsPage
      bridge={bridge}
      config={cfg}
      env={over.env === undefined ? env() : over.env}
      nodeRunning={over.nodeRunning ?? false}
      onSaved={onSaved}
    />,
  );
  return { ...utils, bridge, onSaved, config: cfg };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const saveButton = () => document.querySelector('.settings-save button') as HTMLButtonElement;
const save = () => act(async () => fireEvent.click(saveButton()));
const toggle = () => screen.getByRole('switch');
const errorNotice = () => document.querySelector('.notice-err')?.textContent ?? null;

describe('SettingsPage layout', () => {
  it('shows the running notice, the pickers in the left column and APP and ADVANCED in the right', () => {
    settings({ nodeRunning: true });
    expect(document.querySelector('.notice-warn')!.textContent).toBe(
      'NODE IS RUNNINGChanges apply the next time the node starts.',
    );
    const cols = [...document.querySelectorAll('.settings-col')];
    expect(cols.map((c) => [...c.querySelectorAll('.card-title')].map((t) => t.textContent))).toEqual([
      ['MODEL', 'INFERENCE BACKEND'],
      ['APP', 'ADVANCED'],
    ]);
    expect(field('GATEWAY').value).toBe('wss://gw.example.net');
    expect(field('GATEWAY').getAttribute('spellcheck')).toBe('false');
    expect(field('KEYPAIR PATH').readOnly).toBe(true);
    expect(field('KEYPAIR PATH').value).toBe('/home/u/keys/node.json');
    expect(field('PARALLEL SLOTS').min).toBe('1');
    expect(field('PARALLEL SLOTS').max).toBe('64');
    // The back-end is managed: no address fields.
    expect(screen.queryByLabelText('UPSTREAM URL')).toBeNull();
  });

  it('waits for the report in the left column only; no running notice while stopped', () => {
    settings({ env: null });
    const cols = [...document.querySelectorAll('.settings-col')];
    expect(cols[0].textContent).toBe('detecting environment…');
    expect(cols[1].querySelectorAll('.card').length).toBe(2);
    expect(document.querySelector('.notice-warn')).toBeNull();
  });
});

describe('SettingsPage SAVE', () => {
  it.each([
    ['100', 64, '100'],
    ['', 1, ''],
    ['0', 1, '0'],
    ['2.5', 3, '2.5'],
    ['1.49', 1, '1.49'],
    ['-5', 1, '-5'],
    ['64', 64, '64'],
  ])('typing "%s" into PARALLEL SLOTS saves %d while the field shows "%s"', async (typed, saved, shown) => {
    const { bridge, onSaved, config: cfg } = settings();
    type('PARALLEL SLOTS', typed);
    await save();
    const sent = { ...cfg, parallel: saved };
    expect(bridge.setConfig).toHaveBeenCalledWith(sent);
    expect(onSaved).toHaveBeenCalledWith(sent);
    expect(field('PARALLEL SLOTS').value).toBe(shown);
  });

  it('saves the edits of the pickers and the gateway, every other field as it was', async () => {
    const cfg = config({ onboarded: true, walletBackedUp: true });
    const { bridge } = settings({ config: cfg });
    fireEvent.change(screen.getByLabelText('model'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('radio', { name: /LM STUDIO/ }));
    fireEvent.change(screen.getByLabelText('MODEL ID ON YOUR SERVER'), { target: { value: 'phi-4' } });
    type('GATEWAY', 'ws://127.0.0.1:7000');
    await save();
    expect(bridge.setConfig).toHaveBeenCalledWith({
      ...cfg,
      model: null,
      backend: { kind: 'byo', url: DEFAULT_BYO_URL, localId: 'phi-4' },
      gateway: 'ws://127.0.0.1:7000',
    });
  });

  // A saved choice that the environment no longer lists: the select shows it, marked, and SAVE
  // keeps it; once another is picked, the mark's choice is gone and the pick is saved.
  it.each<[string, Partial<AppConfig>, string, string, string, Partial<AppConfig>]>([
    ['model', { model: 'community/gone-13b' }, 'model', 'gone-13b (not listed now)', '', { model: null }],
    [
      'LM Studio model id',
      { backend: { kind: 'byo', url: DEFAULT_BYO_URL, localId: 'gone-13b' } },
      'MODEL ID ON YOUR SERVER',
      'gone-13b (not listed now)',
      'phi-4',
      { backend: { kind: 'byo', url: DEFAULT_BYO_URL, localId: 'phi-4' } },
    ],
  ])('shows a saved %s that is no longer listed as what SAVE keeps', async (_w, saved, label, shown, pick, picked) => {
    const cfg = config(saved);
    const { bridge } = settings({ config: cfg });
    const select = () => screen.getByLabelText(label) as HTMLSelectElement;
    expect(select().selectedOptions[0].textContent).toBe(shown);
    await save();
    expect(bridge.setConfig).toHaveBeenLastCalledWith(cfg);
    fireEvent.change(select(), { target: { value: pick } });
    expect([...select().options].map((o) => o.textContent)).not.toContain(shown);
    await save();
    expect(bridge.setConfig).toHaveBeenLastCalledWith({ ...cfg, ...picked });
  });

  it('reads SAVING… while saving and SAVED ✓ for 2 s after', async () => {
    vi.useFakeTimers();
    const answer = deferred<null>();
    settings({ bridge: fakeBridge({ setConfig: () => answer.promise }) });
    expect(saveButton().textContent).toBe('SAVE');
    await save();
    expect([saveButton().textContent, saveButton().disabled]).toEqual(['SAVING…', true]);
    await act(async () => answer.resolve(null));
    expect([saveButton().textContent, saveButton().disabled]).toEqual(['SAVED ✓', false]);
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(saveButton().textContent).toBe('SAVED ✓');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(saveButton().textContent).toBe('SAVE');
  });

  it('lets the mark of an earlier save clear that of a later one', async () => {
    vi.useFakeTimers();
    const { bridge } = settings();
    await save();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await save();
    expect(bridge.setConfig).toHaveBeenCalledTimes(2);
    expect(saveButton().textContent).toBe('SAVED ✓');
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(saveButton().textContent).toBe('SAVE');
  });

  it('keeps a refused address for correction under ERROR, and clears the notice on the next SAVE', async () => {
    const first = deferred<null>();
    const second = deferred<null>();
    const answers = [first.promise, second.promise];
    const bridge = fakeBridge({ setConfig: () => answers.shift()! });
    const { onSaved } = settings({ bridge });
    fireEvent.click(screen.getByRole('radio', { name: /LM STUDIO/ }));
    type('UPSTREAM URL', 'localhost:1234/v1');
    await save();
    await act(async () => first.reject('BYO upstream must be an http(s) URL'));
    expect(errorNotice()).toBe('ERRORBYO upstream must be an http(s) URL');
    expect(field('UPSTREAM URL').value).toBe('localhost:1234/v1');
    expect(saveButton().disabled).toBe(false);
    expect(onSaved).not.toHaveBeenCalled();

    type('UPSTREAM URL', 'http://localhost:1234/v1');
    await save();
    expect(errorNotice()).toBeNull();
    await act(async () => second.resolve(null));
    expect(onSaved.mock.calls[0][0].backend).toEqual({ kind: 'byo', url: 'http://localhost:1234/v1', localId: null });
  });

  it('reveals the keypair, ignoring a failure', async () => {
    const bridge = fakeBridge({ revealKeypair: () => Promise.reject('no file manager') });
    settings({ bridge });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'REVEAL' })));
    expect(bridge.revealKeypair).toHaveBeenCalledTimes(1);
    expect(errorNotice()).toBeNull();
  });
});

describe('SettingsPage launch at login', () => {
  it('is off until getAutostart answers; a click before then asks to enable', async () => {
    const read = deferred<boolean>();
    const bridge = fakeBridge({ getAutostart: () => read.promise });
    settings({ bridge });
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    await act(async () => fireEvent.click(toggle()));
    expect(bridge.setAutostart).toHaveBeenCalledWith(true);
    expect(toggle().className).toBe('toggle on');
  });

  it.each([
    [true, false, 'toggle'],
    [false, true, 'toggle on'],
    [false, false, 'toggle'],
  ])('read %s, asked the opposite, shows what the native side answered (%s)', async (start, answer, cls) => {
    const bridge = fakeBridge({ getAutostart: async () => start, setAutostart: async () => answer });
    settings({ bridge });
    await act(async () => {});
    expect(toggle().getAttribute('aria-checked')).toBe(String(start));
    await act(async () => fireEvent.click(toggle()));
    expect(bridge.setAutostart).toHaveBeenCalledWith(!start);
    expect(toggle().className).toBe(cls);
  });

  it('stays off without a word when the read fails; a failed switch shows ERROR and keeps its state', async () => {
    const bridge = fakeBridge({
      getAutostart: () => Promise.reject('cannot read autostart'),
      setAutostart: () => Promise.reject('cannot write /h/.config/autostart/TAVO Node.desktop: Read-only file system (os error 30)'),
    });
    settings({ bridge });
    await act(async () => {});
    expect(errorNotice()).toBeNull();
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    await act(async () => fireEvent.click(toggle()));
    expect(errorNotice()).toBe('ERRORcannot write /h/.config/autostart/TAVO Node.desktop: Read-only file system (os error 30)');
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    expect((toggle() as HTMLButtonElement).disabled).toBe(false);
  });
});
