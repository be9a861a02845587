import { useEffect, useRef, useState } from 'react';
import type { AppConfig, Bridge, EnvironmentReport } from '../bridge/types';
import { DEFAULT_GATEWAY_HOST, DOCS_ORIGIN, NODE_AGENT_LABEL } from '../constants';
import { errorText } from '../errors';
import { copyToClipboard, shortenMiddle } from '../format';
import { useTimedMark } from '../hooks';
import { BackendPicker, ByoFields, ModelPicker } from './Pickers';
import { Kv } from '../pages/parts';

export interface SetupWizardProps {
  bridge: Bridge;
  env?: EnvironmentReport | null;
  config: AppConfig;
  onDone: (saved: AppConfig) => void;
}

type Step = 0 | 1 | 2;

function Welcome({ bridge, onNext }: { bridge: Bridge; onNext: () => void }) {
  const docs = () => {
    bridge.openExternal(DOCS_ORIGIN + '/compute').catch(() => {});
  };
  return (
    <>
      <div className="card">
        <div className="card-title">EARN WITH THIS MAC</div>
        <p className="setup-lead">
          Turn this Apple Silicon Mac into a node on the <b>TAVO Compute</b> grid: it serves small open models to
          paying agents and you keep <b className="mono">80%</b> of every metered request, settled in USDC.
        </p>
        <hr className="divider" />
        <Kv k="Split" v="80% you · 10% burn · 10% ops" />
        <Kv k="Payouts" v="weekly sweep + self-claim ≥ $1" />
        <Kv k="Bond" v="hold 100k $TAVO in the node wallet" />
        <Kv k="Privacy" v="outbound WS only — no open ports" />
      </div>
      <div className="notice">
        <b>HOW IT CONNECTS</b>
        The node dials out to {DEFAULT_GATEWAY_HOST} over WebSocket — works behind NAT and home Wi-Fi, nothing to
        port-forward.
      </div>
      <button type="button" className="btn btn-block" onClick={onNext}>
        GET STARTED →
      </button>
      <button type="button" className="link setup-docs" onClick={docs}>
        READ THE DOCS
      </button>
    </>
  );
}

interface WalletStepProps {
  bridge: Bridge;
  pubkey: string | null;
  walletErr: string | null;
  path: string;
  backedUp: boolean;
  onBackedUp: (v: boolean) => void;
  onNext: () => void;
}

function WalletStep({ bridge, pubkey, walletErr, path, backedUp, onBackedUp, onNext }: WalletStepProps) {
  const [copied, markCopied] = useTimedMark(1500);
  const copy = async () => {
    if (pubkey !== null && (await copyToClipboard(pubkey))) markCopied();
  };
  const reveal = () => {
    bridge.revealKeypair().catch(() => {});
  };
  let body;
  if (walletErr !== null) {
    body = (
      <div className="notice notice-err">
        <b>WALLET ERROR</b>
        {walletErr}
      </div>
    );
  } else if (pubkey !== null) {
    body = (
      <>
        <div className="wallet-key mono selectable">{pubkey}</div>
        <div className="row wallet-actions">
          <button type="button" className="btn btn-ghost btn-sm" onClick={copy}>
            {copied ? 'COPIED ✓' : 'COPY'}
          </button>
          <button type="button" className="btn btn-ghost btn-sm" onClick={reveal}>
            REVEAL KEYPAIR IN FINDER
          </button>
        </div>
      </>
    );
  } else {
    body = <div className="tiny mono">generating keypair…</div>;
  }
  return (
    <>
      <div className="card">
        <div className="card-title">YOUR NODE WALLET</div>
        {body}
      </div>
      <div className="notice notice-warn">
        <b>BACK IT UP — SERIOUSLY</b>
        This keypair is your node's <u>bond + payout wallet</u>. Earnings settle to it in USDC. If you lose the file,
        you lose access to your earnings. Copy it somewhere safe (password manager, encrypted disk).
      </div>
      <div className="tiny muted mono selectable wallet-path">{path}</div>
      <label className="checkline">
        <input type="checkbox" checked={backedUp} onChange={(e) => onBackedUp(e.target.checked)} />
        <span>
          I backed up the keypair file for wallet{' '}
          <span className="mono">{pubkey !== null ? shortenMiddle(pubkey, 6, 4) : '…'}</span>
        </span>
      </label>
      <button type="button" className="btn btn-block" disabled={pubkey === null || !backedUp} onClick={onNext}>
        CONTINUE →
      </button>
    </>
  );
}

interface BackendStepProps {
  env: EnvironmentReport | null | undefined;
  draft: AppConfig;
  onEdit: (change: Partial<AppConfig>) => void;
  saving: boolean;
  saveErr: string | null;
  onFinish: () => void;
}

function BackendStep({ env, draft, onEdit, saving, saveErr, onFinish }: BackendStepProps) {
  if (!env) {
    return (
      <div className="card">
        <div className="tiny mono">detecting inference backends…</div>
      </div>
    );
  }
  const backend = draft.backend;
  return (
    <>
      {env.launchAgentActive && (
        <div className="notice notice-warn">
          <b>CLI NODE ALREADY RUNNING</b>A tavo-node LaunchAgent ({NODE_AGENT_LABEL}) is active on this Mac. Don't run
          both for the same wallet — stop it first with{' '}
          <span className="mono">launchctl unload -w ~/Library/LaunchAgents/{NODE_AGENT_LABEL}.plist</span>
        </div>
      )}
      <div className="card">
        <div className="card-title">INFERENCE BACKEND</div>
        <BackendPicker env={env} value={backend} onChange={(b) => onEdit({ backend: b })} />
        {backend.kind === 'byo' && (
          <ByoFields env={env} value={backend} onChange={(b) => onEdit({ backend: b })} />
        )}
      </div>
      <div className="card">
        <div className="card-title">MODEL TO SERVE</div>
        <ModelPicker env={env} value={draft.model} onChange={(m) => onEdit({ model: m })} />
      </div>
      <div className="notice">
        <b>BOND CHECK AT REGISTRATION</b>
        The gateway verifies your wallet holds 100,000 $TAVO when the node says hello. Not holding the bond? The node
        will tell you exactly why it was refused.
      </div>
      {saveErr !== null && (
        <div className="notice notice-err">
          <b>SAVE FAILED</b>
          {saveErr}
        </div>
      )}
      <button type="button" className="btn btn-block" disabled={saving} onClick={onFinish}>
        {saving ? 'SAVING…' : 'FINISH SETUP'}
      </button>
    </>
  );
}

export function SetupWizard({ bridge, env, config, onDone }: SetupWizardProps) {
  const [step, setStep] = useState<Step>(0);
  const [pubkey, setPubkey] = useState<string | null>(() => env?.wallet.pubkey ?? null);
  const [walletErr, setWalletErr] = useState<string | null>(null);
  const [backedUp, setBackedUp] = useState(false);
  const [draft, setDraft] = useState<AppConfig>(() => structuredClone(config));
  const [saving, setSaving] = useState(false);
  const [saveErr, setSaveErr] = useState<string | null>(null);

  // Asked at most once per setup: a failure stays until the page is loaded again, and the
  // development double run of effects must not start a second keypair creation.
  const asked = useRef(false);
  useEffect(() => {
    if (step !== 1 || pubkey !== null || asked.current) return;
    asked.current = true;
    bridge.ensureWallet().then(setPubkey, (e) => setWalletErr(errorText(e)));
  }, [step, pubkey, bridge]);

  const finish = async () => {
    setSaving(true);
    setSaveErr(null);
    const saved: AppConfig = { ...draft, onboarded: true, walletBackedUp: true };
    try {
      await bridge.setConfig(saved);
      onDone(saved);
    } catch (e) {
      setSaveErr(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  let body;
  if (step === 0) {
    body = <Welcome bridge={bridge} onNext={() => setStep(1)} />;
  } else if (step === 1) {
    body = (
      <WalletStep
        bridge={bridge}
        pubkey={pubkey}
        walletErr={walletErr}
        path={env ? env.wallet.path : config.keypairPath}
        backedUp={backedUp}
        onBackedUp={setBackedUp}
        onNext={() => setStep(2)}
      />
    );
  } else {
    body = (
      <BackendStep env={env} draft={draft} onEdit={(change) => setDraft((d) => ({ ...d, ...change }))} saving={saving} saveErr={saveErr} onFinish={finish} />
    );
  }

  return (
    <div className="app setup">
      <div className="setup-head row-between">
        <div className="wordmark">
          TAVO<span className="small">NODE SETUP</span>
        </div>
        <div className="steps">
          {[0, 1, 2].map((i) => (
            <span key={i} className={i <= step ? 's done' : 's'} />
          ))}
        </div>
      </div>
      <div className="scroll">{body}</div>
    </div>
  );
}
