// Small pieces that the Jobs, Earnings, Pricing and Request pages share.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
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

/**
 * A flash text that clears itself `ms` after it was shown. Each flash starts its own timer, so
 * an earlier flash's timer also clears a later one; no timer outlives the page.
 */
export function useFlash(ms: number): [string | null, (text: string) => void] {
  const [flash, setFlash] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    const all = timers.current;
    return () => {
      mounted.current = false;
      all.forEach(clearTimeout);
      all.clear();
    };
  }, []);
  const show = useCallback(
    (text: string) => {
      // An answer that lands after the page was left has nowhere to show.
      if (!mounted.current) return;
      setFlash(text);
      const t = setTimeout(() => {
        timers.current.delete(t);
        setFlash(null);
      }, ms);
      timers.current.add(t);
    },
    [ms],
  );
  return [flash, show];
}
