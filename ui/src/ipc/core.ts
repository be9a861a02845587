// Invoke glue: the one place that talks to the shell's IPC global. Built as its own chunk and
// loaded only when the page runs inside the desktop shell.
import type { TavoIpc } from './global';

function ipc(): TavoIpc {
  const g = window.__TAVO_IPC__;
  if (!g) throw new Error('the desktop shell IPC is not available');
  return g;
}

/** Resolves with the command's JSON result; rejects with its error message as a plain string. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return ipc().invoke(cmd, args) as Promise<T>;
}

/** Registers a function the shell can call by id; the payload arrives parsed. */
export function registerCallback<T>(fn: (payload: T) => void): number {
  return ipc().registerCallback(fn as (payload: unknown) => void);
}

export function unregisterCallback(id: number): void {
  ipc().unregisterCallback(id);
}
