import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ClaimResult, EarningsLedger, NodeState, Payout } from '../../src/bridge/types';
import { EarningsPage } from '../../src/pages/EarningsPage';
import { deferred, fakeBridge, makeNode } from './fixtures';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const NODE_WALLET = 'NodeWallet1111111111111111111111111111111111';
const LEDGER_WALLET = 'LedgerWallet222222222222222222222222222222222';

function ledger(over: Partial<EarningsLedger> = {}): EarningsLedger {
  return {
    wallet: LEDGER_WALLET,
    owed_micro: 1_264_500,
    accrued_micro: 5_000_000,
    reserved_micro: 0,
    min_payout_micro: 1_000_000,
    payouts_enabled: true,
    claimable: true,
    payouts: [],
    ...over,
  };
}

function earningsPage(
  over: {
    earnings?: EarningsLedger | null;
    earningsErr?: string | null;
    node?: Partial<NodeState>;
    bridge?: ReturnType<typeof fakeBridge>;
  } = {},
) {
  const bridge = over.bridge ?? fakeBridge();
  const onReload = vi.fn();
  const props = (o: typeof over) => ({
    bridge,
    node: makeNode(o.node ?? over.node),
    earnings: o.earnings === undefined ? ledger() : o.earnings,
    earningsErr: o.earningsErr ?? null,
    onReload,
  });
  const utils = render(<EarningsPage {...props(over)} />);
  const update = (o: typeof over) => utils.rerender(<EarningsPage {...props(o)} />);
  return { ...utils, bridge, onReload, update };
}

const q = (sel: string) => document.querySelector<HTMLElement>(sel);
const text = (sel: string) => q(sel)?.textContent ?? null;
const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === name) ?? null;
/** A mouse's click: its press and its release on `el`, then the click. */
const mouseClick = (el: HTMLElement) => {
  fireEvent.mouseDown(el);
  fireEvent.mouseUp(el);
  fireEvent.click(el);
};
const kvs = () => [...document.querySelectorAll('.ledger-card .kv')].map((r) => r.textContent);
const payoutRows = () =>
  [...document.querySelectorAll('.payouts-table tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));

async function claimWith(answer: () => Promise<unknown>, over: Parameters<typeof earningsPage>[0] = {}) {
  const bridge = fakeBridge({ claimEarnings: answer });
  const page = earningsPage({ ...over, bridge });
  fireEvent.click(button('CLAIM')!);
  await act(async () => fireEvent.click(button('CONFIRM CLAIM')!));
  return page;
}

describe('EarningsPage ledger card', () => {
  it('shows the owed amount, the wallet, CLAIM and the four rows', () => {
    earningsPage({ node: { wallet: NODE_WALLET } });
    expect(text('[data-testid=owed]')).toBe('$1.26');
    expect(text('.ledger-card .row-between .tiny')).toBe('owed to NodeWa…1111');
    expect(button('CLAIM')!.disabled).toBe(false);
    expect(kvs()).toEqual([
      'Lifetime accrued$5.00',
      'Reserved (in-flight payout)$0.00',
      'Self-claim minimum$1.00',
      'PayoutsARMED — weekly sweep + self-claim',
    ]);
  });

  it.each<[string, Partial<NodeState>, Partial<EarningsLedger>, string, string]>([
    ['the node state', { wallet: NODE_WALLET }, {}, 'owed to NodeWa…1111', 'Send $1.26 USDC to your node wallet NodeWa…1111?'],
    ['the ledger', {}, {}, 'owed to Ledger…2222', 'Send $1.26 USDC to your node wallet Ledger…2222?'],
    ['nowhere', {}, { wallet: undefined as unknown as string }, 'owed to your wallet', 'Send $1.26 USDC to your node wallet ?'],
  ])('names the wallet from %s, under the amount and in the dialog', (_w, node, over, line, paragraph) => {
    earningsPage({ node, earnings: ledger(over) });
    expect(text('.ledger-card .row-between .tiny')).toBe(line);
    fireEvent.click(button('CLAIM')!);
    expect(text('.claim-text')).toBe(paragraph);
    expect(q('.claim-text .mono')!.tagName).toBe('B');
  });

  it('disables CLAIM when the ledger is not claimable and reads "not armed yet"', () => {
    earningsPage({ earnings: ledger({ claimable: false, payouts_enabled: false }) });
    expect(button('CLAIM')!.disabled).toBe(true);
    expect(kvs()[3]).toBe('Payoutsnot armed yet');
  });

  it('reads loading… before the first ledger, without a history table', () => {
    earningsPage({ earnings: null });
    expect(text('.ledger-card')).toBe('PAYOUT WALLET LEDGERREFRESHloading…WEB EARNINGS PAGE (PHANTOM) →');
    expect(q('.payouts-table')).toBeNull();
  });

  it('shows UNAVAILABLE instead of the amounts but keeps the last payouts, until a load succeeds', () => {
    const earnings = ledger({ payouts: [{ status: 'paid', amount_micro: 3_120_000, created_at: '2026-07-14T02:00:00Z' }] });
    const { update } = earningsPage({ earnings });
    update({ earnings, earningsErr: 'cannot reach gateway: timed out' });
    expect(text('.ledger-card .notice-err')).toBe('UNAVAILABLEcannot reach gateway: timed out');
    expect(button('CLAIM')).toBeNull();
    expect(q('[data-testid=owed]')).toBeNull();
    expect(payoutRows()).toEqual([['2026-07-14', '$3.12', 'PAID', '—']]);
    update({ earnings, earningsErr: null });
    expect(text('[data-testid=owed]')).toBe('$1.26');
  });

  it('reloads at every REFRESH and opens the web earnings page', () => {
    const { onReload, bridge } = earningsPage();
    fireEvent.click(button('REFRESH')!);
    fireEvent.click(button('REFRESH')!);
    expect(onReload).toHaveBeenCalledTimes(2);
    fireEvent.click(button('WEB EARNINGS PAGE (PHANTOM) →')!);
    expect(bridge.openExternal).toHaveBeenCalledWith('https://tavo.example/console/earnings');
  });

  it('shows "—" for absent amounts and no table for a ledger without payouts', () => {
    const bare = { wallet: LEDGER_WALLET, claimable: true } as unknown as EarningsLedger;
    earningsPage({ earnings: bare });
    expect(text('[data-testid=owed]')).toBe('—');
    expect(kvs()).toEqual([
      'Lifetime accrued—',
      'Reserved (in-flight payout)—',
      'Self-claim minimum—',
      'Payoutsnot armed yet',
    ]);
    expect(q('.payouts-table')).toBeNull();
    fireEvent.click(button('CLAIM')!);
    expect(text('.claim-text')).toBe('Send — USDC to your node wallet Ledger…2222?');
    expect(document.body.textContent).not.toMatch(/NaN|undefined/);
  });
});

describe('EarningsPage payouts', () => {
  const SIG = '5VfYmGBsRLnVDeXkhZ3jkQ2fN8x1zQpP';
  it.each<[string, Payout, string[], string | null]>([
    // what, payout, cells, status pill class
    ['a paid payout', { created_at: '2026-07-14T02:00:00Z', amount_micro: 3_120_000, status: 'paid', tx_sig: SIG }, ['2026-07-14', '$3.12', 'PAID', '5VfYmG…x1zQpP'], 'pill-tiny ok'],
    ['one without tx_sig', { created_at: '2026-07-14T02:00:00Z', amount_micro: 1, status: 'paid' }, ['2026-07-14', '$0.000001', 'PAID', '—'], 'pill-tiny ok'],
    ['one with an empty tx_sig', { created_at: '2026-07-14', amount_micro: 0, status: 'paid', tx_sig: '' }, ['2026-07-14', '$0.00', 'PAID', '—'], 'pill-tiny ok'],
    ['one with a null amount', { created_at: '2026-07-14', amount_micro: null, status: 'paid' }, ['2026-07-14', '$0.00', 'PAID', '—'], 'pill-tiny ok'],
    ['one without an amount', { created_at: '2026-07-14', status: 'paid' }, ['2026-07-14', '—', 'PAID', '—'], 'pill-tiny ok'],
    ['one without created_at', { amount_micro: 10_000, status: 'pending' }, ['—', '$0.0100', 'PENDING', '—'], 'pill-tiny'],
    ['one with an empty created_at', { created_at: '', amount_micro: 10_000, status: 'Sent' }, ['—', '$0.0100', 'SENT', '—'], 'pill-tiny'],
    ['one without a status', { created_at: '2026-07-14', amount_micro: 10_000 }, ['2026-07-14', '$0.0100', '—', '—'], null],
  ])('shows %s', (_w, payout, cells, pill) => {
    earningsPage({ earnings: ledger({ payouts: [payout] }) });
    expect([...document.querySelectorAll('.payouts-table th')].map((th) => th.textContent)).toEqual(['Date', 'Amount', 'Status', 'Tx']);
    expect(payoutRows()).toEqual([cells]);
    const p = q('.payouts-table .pill-tiny');
    expect(p?.className ?? null).toBe(pill);
    expect(p?.querySelector('.dot') ?? null).toBeNull();
  });

  it('keeps the ledger order, repeated entries included', () => {
    const a = { created_at: '2026-07-01', amount_micro: 1_000_000, status: 'paid' };
    const b = { created_at: '2026-06-01', amount_micro: 2_000_000, status: 'paid' };
    earningsPage({ earnings: ledger({ payouts: [a, b, a] }) });
    expect(payoutRows().map((r) => r[0])).toEqual(['2026-07-01', '2026-06-01', '2026-07-01']);
  });
});

describe('EarningsPage claim', () => {
  it.each<[string, ClaimResult | null, string]>([
    ['paid', { claimed: true, outcome: 'paid', owed_micro: 1_264_500 }, 'PAID — $1.26 USDC sent to your wallet'],
    ['paid without owed_micro', { claimed: true }, 'PAID — $0.00 USDC sent to your wallet'],
    ['below the minimum', { claimed: false, reason: 'below_minimum', min_payout_micro: 5_000_000 }, 'Below the $5.00 minimum'],
    ['below a minimum left out', { claimed: false, reason: 'below_minimum' }, 'Below the $1.00 minimum'],
    ['not armed, over a failed outcome', { claimed: false, reason: 'payouts_not_enabled', outcome: 'failed' }, 'Payouts are not armed yet'],
    ['a failed send', { claimed: false, reason: 'other', outcome: 'failed' }, 'Payout send failed — try again shortly'],
    ['not claimed, outcome paid', { claimed: false, outcome: 'paid' }, 'Not claimed'],
    ['an empty answer', {}, 'Not claimed'],
    ['a null answer', null, 'Not claimed'],
  ])('flashes the answer %s and reloads the ledger', async (_w, answer, flash) => {
    const { onReload } = await claimWith(async () => answer);
    expect(text('.notice-lime')).toBe(flash);
    expect(q('.notice-lime')!.className).toBe('notice notice-lime tiny mono');
    expect(onReload).toHaveBeenCalledTimes(1);
    expect(q('.modal-backdrop')).toBeNull();
  });

  it('flashes a rejection unchanged, closes the dialog and does not reload', async () => {
    const { onReload } = await claimWith(async () => {
      throw 'cannot reach gateway: connection refused';
    });
    expect(text('.notice-lime')).toBe('cannot reach gateway: connection refused');
    expect(onReload).not.toHaveBeenCalled();
    expect(q('.modal-backdrop')).toBeNull();
    expect(button('CLAIM')!.disabled).toBe(false);
  });

  it('holds the dialog open and its buttons disabled while a claim runs', async () => {
    const answer = deferred<ClaimResult>();
    const bridge = fakeBridge({ claimEarnings: () => answer.promise });
    const { onReload } = earningsPage({ bridge });
    fireEvent.click(button('CLAIM')!);
    fireEvent.click(button('CONFIRM CLAIM')!);
    expect(bridge.claimEarnings).toHaveBeenCalledTimes(1);
    expect(button('CLAIMING…')!.disabled).toBe(true);
    expect(button('CANCEL')!.disabled).toBe(true);
    expect(button('CLAIM')!.disabled).toBe(true);
    mouseClick(q('.modal-backdrop')!);
    expect(q('.modal')).not.toBeNull();
    await act(async () => answer.resolve({ claimed: true, owed_micro: 1_264_500 }));
    expect(q('.modal-backdrop')).toBeNull();
    expect(onReload).toHaveBeenCalledTimes(1);
    expect(button('CLAIM')!.disabled).toBe(false);
  });

  it('starts one claim for two clicks that land before the button is disabled', async () => {
    const answer = deferred<ClaimResult>();
    const bridge = fakeBridge({ claimEarnings: () => answer.promise });
    earningsPage({ bridge });
    fireEvent.click(button('CLAIM')!);
    const confirm = button('CONFIRM CLAIM')!;
    act(() => {
      confirm.click();
      confirm.click();
    });
    expect(bridge.claimEarnings).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve({ claimed: true }));
    fireEvent.click(button('CLAIM')!);
    await act(async () => fireEvent.click(button('CONFIRM CLAIM')!));
    expect(bridge.claimEarnings).toHaveBeenCalledTimes(2);
  });

  it('closes on CANCEL and on the backdrop, not on a click inside the box', () => {
    earningsPage();
    fireEvent.click(button('CLAIM')!);
    expect(text('.modal .card-title')).toBe('CONFIRM CLAIM');
    fireEvent.click(q('.claim-text')!);
    fireEvent.click(q('.modal')!);
    expect(q('.modal')).not.toBeNull();
    mouseClick(q('.modal-backdrop')!);
    expect(q('.modal')).toBeNull();
    fireEvent.click(button('CLAIM')!);
    fireEvent.click(button('CANCEL')!);
    expect(q('.modal')).toBeNull();
  });

  it('holds the keyboard: focus in the box, Tab going round its buttons, Escape cancelling back to CLAIM', async () => {
    const answer = deferred<ClaimResult>();
    earningsPage({ bridge: fakeBridge({ claimEarnings: () => answer.promise }) });
    const key = (k: string, shiftKey = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k, shiftKey });
    // Shift+Tab as WebKitGTK reports it (ISO_Left_Tab).
    const webkitShiftTab = () =>
      fireEvent.keyDown(document.activeElement!, { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true });
    const focused = () => document.activeElement;
    button('CLAIM')!.focus();
    fireEvent.click(button('CLAIM')!);
    expect(focused()).toBe(q('.modal'));
    expect(q('.modal')!.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(q('.modal')!.getAttribute('aria-labelledby')!)!.textContent).toBe('CONFIRM CLAIM');
    const order: (string | null)[] = [];
    for (let i = 0; i < 3; i++) {
      key('Tab');
      order.push(focused()!.textContent);
    }
    key('Tab', true);
    order.push(focused()!.textContent);
    for (let i = 0; i < 2; i++) {
      webkitShiftTab();
      order.push(focused()!.textContent);
    }
    expect(order).toEqual(['CONFIRM CLAIM', 'CANCEL', 'CONFIRM CLAIM', 'CANCEL', 'CONFIRM CLAIM', 'CANCEL']);
    // Focus that lands behind the backdrop all the same goes back to the box.
    button('REFRESH')!.focus();
    expect(focused()).toBe(q('.modal'));
    key('Escape');
    expect(q('.modal')).toBeNull();
    expect(focused()).toBe(button('CLAIM'));

    // While the claim runs, Escape does nothing and Tab finds nothing outside the box.
    fireEvent.click(button('CLAIM')!);
    key('Tab');
    await act(async () => fireEvent.click(focused()!));
    expect(button('CLAIMING…')).not.toBeNull();
    key('Escape');
    key('Tab');
    expect(q('.modal')).not.toBeNull();
    expect(q('.modal')!.contains(focused())).toBe(true);
    await act(async () => answer.resolve({ claimed: true }));
    expect(q('.modal')).toBeNull();
    expect(focused()).toBe(button('CLAIM'));
  });

  it("clears each flash after 5 s, an earlier flash's timer clearing a later one", async () => {
    vi.useFakeTimers();
    const answers = [{ claimed: false, reason: 'payouts_not_enabled' }, { claimed: true, owed_micro: 2_000_000 }];
    await claimWith(async () => answers.shift());
    expect(text('.notice-lime')).toBe('Payouts are not armed yet');
    await act(() => vi.advanceTimersByTimeAsync(3000));
    fireEvent.click(button('CLAIM')!);
    await act(async () => fireEvent.click(button('CONFIRM CLAIM')!));
    expect(text('.notice-lime')).toBe('PAID — $2.00 USDC sent to your wallet');
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(text('.notice-lime')).toBe('PAID — $2.00 USDC sent to your wallet');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(q('.notice-lime')).toBeNull();
  });

  it('shows no dialog once the ledger is gone', () => {
    const { update } = earningsPage();
    fireEvent.click(button('CLAIM')!);
    update({ earnings: null });
    expect(q('.modal-backdrop')).toBeNull();
  });
});
