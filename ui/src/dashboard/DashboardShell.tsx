import { memo, type ReactNode } from 'react';
import type { AppConfig, EnvironmentReport, NodeState } from '../bridge/types';
import { DEFAULT_GATEWAY_HOST } from '../constants';
import { copyToClipboard, modelName, shortenMiddle } from '../format';
import { useTimedMark } from '../hooks';
import { ownNodeId } from './nodeIdentity';
import { NAV_ITEMS, PAGE_TITLES, sidebarStatus, type PageKey } from './status';

export interface DashboardShellProps {
  page: PageKey;
  onNavigate: (page: PageKey) => void;
  node: NodeState;
  config: AppConfig;
  env?: EnvironmentReport | null;
  children?: ReactNode;
}

function WalletButton({ wallet }: { wallet: string | null }) {
  const [copied, markCopied] = useTimedMark(1500);
  if (!wallet) return <div className="tiny muted side-center">no wallet yet</div>;
  const copy = async () => {
    if (await copyToClipboard(wallet)) markCopied();
  };
  return (
    <button type="button" className="link verbatim side-center" title={wallet} onClick={copy}>
      {copied ? 'COPIED ✓' : shortenMiddle(wallet, 6, 4)}
    </button>
  );
}

// The sidebar and the top bar take only the few values they show: a node state that changes
// none of them (most output lines) renders neither.
const Sidebar = memo(function Sidebar({
  page,
  onNavigate,
  pill,
  label,
  wallet,
  version,
}: {
  page: PageKey;
  onNavigate: (page: PageKey) => void;
  pill: string;
  label: string;
  wallet: string | null;
  version: string;
}) {
  return (
    <aside className="sidebar">
      <div className="side-head">
        <div className="wordmark">
          TAVO<span className="small">NODE · COMPUTE GRID</span>
        </div>
      </div>
      <nav className="nav">
        {NAV_ITEMS.map((item) => (
          <button
            key={item.key}
            type="button"
            className={item.key === page ? 'nav-item active' : 'nav-item'}
            aria-current={item.key === page ? 'page' : undefined}
            onClick={() => onNavigate(item.key)}
          >
            <span className="glyph">{item.glyph}</span>
            {item.label}
          </button>
        ))}
      </nav>
      <div className="side-foot">
        <span className={pill} data-testid="sidebar-status">
          <span className="dot" />
          {label}
        </span>
        <WalletButton wallet={wallet} />
        <div className="version muted mono">
          v{version} · {DEFAULT_GATEWAY_HOST}
        </div>
      </div>
    </aside>
  );
});

// The chip gives way from the model's name, cut with an ellipsis: the node id shows whole.
const Topbar = memo(function Topbar({ title, model, node }: { title: string; model: string | null; node: string }) {
  return (
    <header className="topbar">
      <h1 className="title">{title}</h1>
      <div className="node-chip" title={model === null ? node : `${model} · ${node}`}>
        {model !== null && <span className="chip-model">{model}</span>}
        <span className="chip-node">
          {model !== null && ' · '}
          {node}
        </span>
      </div>
    </header>
  );
});

export function DashboardShell({ page, onNavigate, node, config, env, children }: DashboardShellProps) {
  const status = sidebarStatus(node);
  const wallet = node.wallet ?? env?.wallet.pubkey ?? null;
  const id = ownNodeId(node, config);
  const chipModel = node.phase === 'online' && node.model ? modelName(node.model) : null;
  return (
    <div className="shell">
      <Sidebar
        page={page}
        onNavigate={onNavigate}
        pill={status.pill}
        label={status.label}
        wallet={wallet}
        version={env ? env.appVersion : '…'}
      />
      <div className="main">
        <Topbar title={PAGE_TITLES[page]} model={chipModel} node={`node ${id ? shortenMiddle(id, 6, 4) : '—'}`} />
        <div className="content">{children}</div>
      </div>
    </div>
  );
}
