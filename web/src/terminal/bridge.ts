// The desktop window's page bridge (`window.__ORVEX__`). Its presence is how
// the page knows it runs inside the native window.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface PageBridge {
  core: {
    invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
    convertFileSrc?(path: string): string;
  };
  event: {
    listen<T = unknown>(name: string, cb: (e: BridgeEvent<T>) => void): Promise<() => void>;
    emit?(name: string, payload?: unknown): Promise<void>;
  };
  [namespace: string]: unknown;
}

declare global {
  interface Window {
    __ORVEX__?: PageBridge;
  }
}

export function getBridge(): PageBridge | null {
  const b = (globalThis as { __ORVEX__?: PageBridge }).__ORVEX__;
  return b && typeof b === 'object' ? b : null;
}

export function detectNative(): boolean {
  return getBridge() !== null;
}

/** Whether the bridge can run named commands. */
export function canInvoke(): boolean {
  const b = getBridge();
  return !!b && !!b.core && typeof b.core.invoke === 'function';
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = getBridge();
  if (!b || !canInvoke()) return Promise.reject(new Error('page bridge not available'));
  try {
    return b.core.invoke<T>(name, args ?? {});
  } catch (err) {
    return Promise.reject(err);
  }
}

/** The text of a failed call: the bridge rejects with the bare error string. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (typeof err === 'object' && err !== null && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}
