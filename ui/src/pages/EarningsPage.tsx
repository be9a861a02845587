import { useEffect, useId, useRef, useState } from 'react';
import type { Bridge, ClaimResult, EarningsLedger, NodeState, Payout } from '../bridge/types';
import { CONSOLE_ORIGIN } from '../constants';
import { errorText } from '../errors';
import { formatUsd, shortenMiddle } from '../format';
import { useFlash } from '../hooks';
import { finite, Kv, usdOrDash } from './parts';
import '../styles/info-pages.css';

export interface EarningsPageProps {
  bridge: Bridge;
  node: NodeState;
  earnings?: EarningsLedger | null;
  earningsErr?: string | null;
  onReload: () => void;
}

const FLASH_MS = 5000;
const DEFAULT_MIN_PAYOUT_MICRO = 1_000_000;
const SETTLEMENT_TEXT =
  'Every routed request accrues 80% of retail to your wallet. A weekly sweep pays wallets owed ≥ $1 automatically; the CLAIM button does the same on demand. This page signs a read-only proof with your node keypair — the key never leaves this machine.';

/** The flash that a claim's answer shows: the first rule that applies. */
export function claimFlashText(answer: ClaimResult | null | undefined): string {
  const r: ClaimResult = answer && typeof answer === 'object' ? answer : {};
  if (r.claimed === true) return `PAID — ${formatUsd(finite(r.owed_micro) ?? 0)} USDC sent to your wallet`;
  if (r.reason === 'below_minimum') {
    return `Below the ${formatUsd(finite(r.min_payout_micro) ?? DEFAULT_MIN_PAYOUT_MICRO)} minimum`;
  }
  if (r.reason === 'payouts_not_enabled') return 'Payouts are not armed yet';
  if (r.outcome === 'failed') return 'Payout send failed — try again shortly';
  return 'Not claimed';
}

/** The four cells of a payout row as text; the status also says whether it is the paid style. */
export function payoutCells(p: Payout) {
  const created = p.created_at == null ? '' : String(p.created_at).slice(0, 10);
  let amount = '—';
  if (p.amount_micro === null) amount = formatUsd(0);
  else if (p.amount_micro !== undefined) amount = usdOrDash(p.amount_micro);
  return {
    date: created === '' ? '—' : created,
    amount,
    status: p.status == null ? null : String(p.status).toUpperCase(),
    paid: p.status === 'paid',
    tx: typeof p.tx_sig === 'string' && p.tx_sig !== '' ? shortenMiddle(p.tx_sig, 6, 6) : '—',
  };
}

function PayoutsTable({ payouts }: { payouts: Payout[] }) {
  return (
    <div className="table-wrap">
      <table className="table payouts-table">
        <thead>
          <tr>
            <th>Date</th>
            <th>Amount</th>
            <th>Status</th>
            <th>Tx</th>
          </tr>
        </thead>
        <tbody>
          {payouts.map((p, i) => {
            const c = payoutCells(p && typeof p === 'object' ? p : {});
            return (
              // The ledger's own order; payouts carry no id of their own.
              <tr key={i}>
                <td className="num">{c.date}</td>
                <td className="num">{c.amount}</td>
                {c.status === null ? (
                  <td className="num">—</td>
                ) : (
                  <td>
                    <span className={c.paid ? 'pill-tiny ok' : 'pill-tiny'}>{c.status}</span>
                  </td>
                )}
                <td className="num">{c.tx}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function EarningsPage({ bridge, node, earnings, earningsErr, onReload }: EarningsPageProps) {
  const [dialogOpen, setDialogOpen] = useState(false);
  const [claiming, setClaiming] = useState(false);
  const [flash, showFlash] = useFlash<string>(FLASH_MS);
  // Two clicks in one task both land before the disabled button renders; only the first claims.
  const claimRunning = useRef(false);
  const claimButton = useRef<HTMLButtonElement>(null);
  const refreshButton = useRef<HTMLButtonElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  // Whether the press of the backdrop's coming click, and then its release, were on the backdrop
  // itself: a drag between the box and the backdrop still clicks the backdrop, their ancestor.
  const backdropPressed = useRef(false);
  const backdropClicked = useRef(false);
  // CLAIM has the focus and nothing (no press, no other element) has taken it since.
  const claimHeld = useRef(false);
  const titleId = useId();

  const wallet = node.wallet || (typeof earnings?.wallet === 'string' && earnings.wallet) || null;
  const payouts = earnings && Array.isArray(earnings.payouts) ? earnings.payouts : [];

  const confirmClaim = async () => {
    if (claimRunning.current) return;
    claimRunning.current = true;
    setClaiming(true);
    try {
      const answer = await bridge.claimEarnings();
      showFlash(claimFlashText(answer));
      onReload();
    } catch (e) {
      showFlash(errorText(e));
    } finally {
      claimRunning.current = false;
      setClaiming(false);
      setDialogOpen(false);
    }
  };

  const shown = dialogOpen && !!earnings;
  const claimUsable = !!earnings && earningsErr == null && earnings.claimable === true && !claiming;

  // A button that goes away or is disabled while it has the focus drops it to the page: CLAIM
  // passes it on to the card's REFRESH instead.
  const focusCard = () => {
    const claim = claimButton.current;
    (claim && !claim.disabled ? claim : refreshButton.current)?.focus();
  };
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      claimHeld.current = e.target === claimButton.current;
    };
    const onPress = (e: PointerEvent) => {
      if (e.target !== claimButton.current) claimHeld.current = false;
    };
    document.addEventListener('focusin', onFocus);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      document.removeEventListener('focusin', onFocus);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, []);
  // The ledger that a claim's reload brings may leave CLAIM disabled or gone under the focus
  // that the dialog gave back to it.
  useEffect(() => {
    if (claimUsable || shown || !claimHeld.current) return;
    const at = document.activeElement;
    if (at === null || at === document.body || at === claimButton.current) refreshButton.current?.focus();
  }, [claimUsable, shown]);
  // The dialog holds the keyboard while it is open: focus starts in it, Tab and Shift+Tab go
  // round its buttons, Escape cancels unless a claim is under way. Focus goes back to CLAIM, or
  // to the card when CLAIM went away or was disabled meanwhile.
  useEffect(() => {
    if (!shown) return;
    const box = dialog.current!;
    box.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        if (!claimRunning.current) setDialogOpen(false);
      } else if (e.key === 'Tab' || e.code === 'Tab') {
        // WebKitGTK names Shift+Tab (ISO_Left_Tab) "Unidentified"; its code is still Tab.
        e.preventDefault();
        const buttons = [...box.querySelectorAll<HTMLButtonElement>('button:not(:disabled)')];
        if (buttons.length === 0) return box.focus();
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next = at === -1 ? (e.shiftKey ? buttons.length - 1 : 0) : at + (e.shiftKey ? -1 : 1);
        buttons[(next + buttons.length) % buttons.length].focus();
      }
    };
    // Whatever else moves the focus behind the backdrop (a key the engine names otherwise),
    // the box takes it back.
    const onFocus = (e: FocusEvent) => {
      if (!box.contains(e.target as Node)) box.focus();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('focusin', onFocus);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('focusin', onFocus);
      focusCard();
    };
  }, [shown]);
  // A claim disables both buttons, and an engine drops the focus of a disabled button to the
  // page (some only at their next frame): the box holds it meanwhile.
  useEffect(() => {
    if (claiming && shown) dialog.current!.focus();
  }, [claiming, shown]);

  const openConsole = () => {
    bridge.openExternal(CONSOLE_ORIGIN + '/console/earnings').catch(() => {});
  };

  let body;
  if (earningsErr != null) {
    body = (
      <div className="notice notice-err tiny">
        <b>UNAVAILABLE</b>
        {earningsErr}
      </div>
    );
  } else if (earnings) {
    body = (
      <>
        <div className="row-between">
          <div>
            <div className="owed mono" data-testid="owed">
              {usdOrDash(earnings.owed_micro)}
            </div>
            <div className="tiny muted">
              owed to <span className="mono">{wallet ? shortenMiddle(wallet, 6, 4) : 'your wallet'}</span>
            </div>
          </div>
          <button
            ref={claimButton}
            type="button"
            className="btn"
            disabled={earnings.claimable !== true || claiming}
            onClick={() => setDialogOpen(true)}
          >
            CLAIM
          </button>
        </div>
        <hr className="divider" />
        <Kv k="Lifetime accrued" v={usdOrDash(earnings.accrued_micro)} />
        <Kv k="Reserved (in-flight payout)" v={usdOrDash(earnings.reserved_micro)} />
        <Kv k="Self-claim minimum" v={usdOrDash(earnings.min_payout_micro)} />
        <Kv k="Payouts" v={earnings.payouts_enabled === true ? 'ARMED — weekly sweep + self-claim' : 'not armed yet'} />
      </>
    );
  } else {
    body = <div className="tiny mono">loading…</div>;
  }

  return (
    <>
      {flash !== null && <div className="notice notice-lime tiny mono">{flash}</div>}

      <div className="card ledger-card">
        <div className="card-title row-between">
          <span>PAYOUT WALLET LEDGER</span>
          <button ref={refreshButton} type="button" className="btn btn-ghost btn-sm" onClick={() => onReload()}>
            REFRESH
          </button>
        </div>
        {body}
        <div className="card-foot">
          <button type="button" className="link" onClick={openConsole}>
            WEB EARNINGS PAGE (PHANTOM) →
          </button>
        </div>
      </div>

      {payouts.length > 0 && <PayoutsTable payouts={payouts} />}

      <div className="notice">
        <b>HOW SETTLEMENT WORKS</b>
        {SETTLEMENT_TEXT}
      </div>

      {shown && (
        <div
          className="modal-backdrop"
          data-testid="claim-backdrop"
          onMouseDown={(e) => {
            backdropPressed.current = e.target === e.currentTarget;
            // The press would move the focus out of the box to the page, and no focusin follows.
            if (backdropPressed.current) e.preventDefault();
          }}
          onMouseUp={(e) => {
            backdropClicked.current = backdropPressed.current && e.target === e.currentTarget;
            backdropPressed.current = false;
          }}
          onClick={() => {
            const closes = backdropClicked.current && !claiming;
            backdropClicked.current = false;
            if (closes) setDialogOpen(false);
          }}
        >
          <div
            ref={dialog}
            className="modal claim-modal"
            role="dialog"
            aria-modal="true"
            aria-labelledby={titleId}
            tabIndex={-1}
            onClick={(e) => e.stopPropagation()}
          >
            <div className="card-title" id={titleId}>
              CONFIRM CLAIM
            </div>
            <p className="claim-text">
              Send <b className="mono">{usdOrDash(earnings!.owed_micro)} USDC</b> to your node wallet{' '}
              {wallet && <span className="mono">{shortenMiddle(wallet, 6, 4)}</span>}?
            </p>
            <div className="row">
              <button type="button" className="btn" disabled={claiming} onClick={confirmClaim}>
                {claiming ? 'CLAIMING…' : 'CONFIRM CLAIM'}
              </button>
              <button type="button" className="btn btn-ghost" disabled={claiming} onClick={() => setDialogOpen(false)}>
                CANCEL
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}
