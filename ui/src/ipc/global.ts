// The object the desktop shell installs on every page it shows (frozen, main frame only).
export interface TavoIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (payload: unknown) => void): number;
  unregisterCallback(id: number): void;
  __deliver(id: number, json: string): void;
}

declare global {
  interface Window {
    __TAVO_IPC__?: TavoIpc;
  }
}

export const IPC_GLOBAL = '__TAVO_IPC__';
