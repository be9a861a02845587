import { MockBridge } from './mock';
import { NativeBridge } from './native';
import type { Bridge } from './types';

/** True when the page runs inside the desktop shell, which installs its IPC global. */
export function hasNativeBridge(): boolean {
  return typeof window !== 'undefined' && window.__TAVO_IPC__ != null;
}

let bridge: Promise<Bridge> | null = null;

/** The one bridge of this page load, decided on the first call. */
export function getBridge(): Promise<Bridge> {
  if (!bridge) bridge = hasNativeBridge() ? NativeBridge.create() : Promise.resolve(new MockBridge());
  return bridge;
}
