// Event glue: subscriptions through the shell's built-in event commands.
import { invoke, registerCallback, unregisterCallback } from './core';

export type UnlistenFn = () => void;

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const handlerId = registerCallback(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>('event|listen', { event, handler: handlerId });
  } catch (e) {
    unregisterCallback(handlerId);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unregisterCallback(handlerId);
    // The page is going away or no longer wants the event; nothing to tell anyone on failure.
    invoke('event|unlisten', { event, eventId }).catch(() => {});
  };
}
