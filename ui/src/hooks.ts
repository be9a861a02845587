import { useCallback, useEffect, useRef, useState } from 'react';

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
