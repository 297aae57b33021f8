// The companion server's address inside the desktop window, and the fetch
// every feature uses for it. Without the page bridge the page was served by
// the companion server itself, so addresses stay relative to the page.
import { detectNative, invoke } from '../terminal/bridge';

const POLL_UNKNOWN_MS = 500;
const POLL_KNOWN_MS = 10000;

let knownPort = 0;

declare global {
  interface Window {
    apiFetch?: typeof sidecarFetch;
  }
}

/** Takes a port answer: only a positive number changes the known port. */
export function notePort(answer: unknown): void {
  if (typeof answer === 'number' && Number.isFinite(answer) && answer > 0) knownPort = Math.floor(answer);
}

export function apiBase(): string {
  if (!detectNative()) return '';
  return knownPort > 0 ? `http://127.0.0.1:${knownPort}` : '';
}

export function sidecarReady(): boolean {
  return !detectNative() || knownPort > 0;
}

export async function sidecarFetch(path: string, options?: RequestInit): Promise<Response | null> {
  if (!detectNative()) return fetch(path, options);
  if (knownPort <= 0) return null;
  try {
    return await fetch(apiBase() + path, options);
  } catch {
    return null;
  }
}

export const apiFetch = sidecarFetch;

/** One poll of the port; never throws. */
export async function pollSidecarPort(): Promise<void> {
  try {
    notePort(await invoke<number>('orvex_sidecar_port', {}));
  } catch {
    // no answer this time
  }
}

/** Polls for the whole life of the page: every 0.5 s until known, then every 10 s. */
export function startSidecarPortPolling(): void {
  if (!detectNative()) return;
  const loop = async () => {
    await pollSidecarPort();
    setTimeout(loop, knownPort > 0 ? POLL_KNOWN_MS : POLL_UNKNOWN_MS);
  };
  void loop();
}

/** Forgets the port (tests). */
export function resetSidecarPort(): void {
  knownPort = 0;
}
