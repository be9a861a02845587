import type { ReactNode } from 'react';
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

export function DashboardShell({ page, onNavigate, node, config, env, children }: DashboardShellProps) {
  const status = sidebarStatus(node);
  const wallet = node.wallet ?? env?.wallet.pubkey ?? null;
  const id = ownNodeId(node, config);
  const chipModel = node.phase === 'online' && node.model ? modelName(node.model) + ' · ' : '';
  return (
    <div className="shell">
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
          <span className={status.pill} data-testid="sidebar-status">
            <span className="dot" />
            {status.label}
          </span>
          <WalletButton wallet={wallet} />
          <div className="version muted mono">
            v{env ? env.appVersion : '…'} · {DEFAULT_GATEWAY_HOST}
          </div>
        </div>
      </aside>
      <div className="main">
        <header className="topbar">
          <h1 className="title">{PAGE_TITLES[page]}</h1>
          <div className="node-chip">
            {chipModel}node {id ? shortenMiddle(id, 6, 4) : '—'}
          </div>
        </header>
        <div className="content">{children}</div>
      </div>
    </div>
  );
}
