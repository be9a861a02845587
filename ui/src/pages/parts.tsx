// Small pieces that the Jobs, Earnings, Pricing and Request pages share.
import type { ReactNode } from 'react';
import { formatUsd } from '../format';

export function Kv({ k, v }: { k: string; v: ReactNode }) {
  return (
    <div className="kv">
      <span className="k">{k}</span>
      <span className="v">{v}</span>
    </div>
  );
}

export function Stat({ k, v, small, className }: { k: string; v: string; small?: string; className?: string }) {
  return (
    <div className="stat">
      <div className="k">{k}</div>
      <div className={className ? `v ${className}` : 'v'}>
        {v}
        {small !== undefined && <small>{small}</small>}
      </div>
    </div>
  );
}

/** Money from a gateway payload, or "—" where the key is missing or holds no number. */
export function usdOrDash(micro: unknown): string {
  return typeof micro === 'number' && Number.isFinite(micro) ? formatUsd(micro) : '—';
}
