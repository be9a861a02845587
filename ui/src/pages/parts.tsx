// Small pieces that the dashboard pages share.
import type { ReactNode } from 'react';
import { formatCount, formatUsd } from '../format';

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

/** A number from a gateway payload, or null where the key is missing or holds no number. */
export function finite(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** Money from a gateway payload, or "—" where the key is missing or holds no number. */
export function usdOrDash(micro: unknown): string {
  const v = finite(micro);
  return v === null ? '—' : formatUsd(v);
}

/** A count from a gateway payload, or "—" where the key is missing or holds no number. */
export function countOrDash(n: unknown): string {
  const v = finite(n);
  return v === null ? '—' : formatCount(v);
}
