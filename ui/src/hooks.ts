import { useCallback, useEffect, useRef, useState } from 'react';
import type { NodeState } from './bridge/types';

/** A mark that shows for `ms` after `show()`, then clears itself; no timer outlives the component. */
export function useTimedMark(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const show = useCallback(() => {
    setOn(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOn(false), ms);
  }, [ms]);
  return [on, show];
}

/**
 * A value that shows for `ms` after each `show(v)`. Every show starts its own timer, so the timer
 * of an earlier show also clears a later value; no timer outlives the component.
 */
export function useFlash<T>(ms: number): [T | null, (v: T) => void] {
  const [value, setValue] = useState<T | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    const pending = timers.current;
    return () => {
      mounted.current = false;
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);
  const show = useCallback(
    (v: T) => {
      // An answer that lands after the screen was left has nowhere to show, and starts no timer.
      if (!mounted.current) return;
      setValue(v);
      const t = setTimeout(() => {
        timers.current.delete(t);
        setValue(null);
      }, ms);
      timers.current.add(t);
    },
    [ms],
  );
  return [value, show];
}

type Flat = Record<string, unknown> | null;

/** Equal objects of plain fields (no nesting), or both null. */
function sameFields(a: Flat, b: Flat): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) if (a[k] !== b[k]) return false;
  return true;
}

/**
 * `next`, or `prev` when it holds the same items; else `next`'s items with each unchanged one
 * (found at the same place, or under the same key) kept from `prev`.
 */
function keepList<T>(prev: T[], next: T[], same: (a: T, b: T) => boolean, keyOf?: (item: T) => string): T[] {
  const out = new Array<T>(next.length);
  let all = prev.length === next.length;
  let byKey: Map<string, T> | null = null;
  for (let i = 0; i < next.length; i++) {
    const item = next[i];
    if (i < prev.length && same(prev[i], item)) {
      out[i] = prev[i];
      continue;
    }
    all = false;
    if (keyOf) {
      byKey ??= new Map(prev.map((p) => [keyOf(p), p]));
      const p = byKey.get(keyOf(item));
      out[i] = p !== undefined && same(p, item) ? p : item;
    } else {
      out[i] = item;
    }
  }
  return all ? prev : out;
}

/**
 * The next node state with every part equal to the last one's kept as the same object, so that
 * memoised parts of the page skip states that did not change them; the last state itself when
 * nothing changed. Every emit brings a full snapshot, most of it unchanged.
 */
export function keepUnchangedParts(prev: NodeState | null, next: NodeState): NodeState {
  if (!prev) return next;
  const download = sameFields(prev.download as Flat, next.download as Flat) ? prev.download : next.download;
  const lastError = sameFields(prev.lastError as Flat, next.lastError as Flat) ? prev.lastError : next.lastError;
  const sameTail = prev.logTail.length === next.logTail.length && next.logTail.every((l, i) => l === prev.logTail[i]);
  const logTail = sameTail ? prev.logTail : next.logTail;
  const jobs = keepList(
    prev.jobs,
    next.jobs,
    (a, b) => sameFields(a as unknown as Flat, b as unknown as Flat),
    (j) => j.id,
  );
  if (
    prev.phase === next.phase &&
    prev.nodeId === next.nodeId &&
    prev.model === next.model &&
    prev.wallet === next.wallet &&
    prev.onlineSinceMs === next.onlineSinceMs &&
    prev.sessionRequests === next.sessionRequests &&
    download === prev.download &&
    lastError === prev.lastError &&
    logTail === prev.logTail &&
    jobs === prev.jobs
  ) {
    return prev;
  }
  return { ...next, download, lastError, logTail, jobs };
}
