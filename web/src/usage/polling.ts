// The poll schedule of the usage chips: what an error means, how long to
// wait after a reading, and the back-off after rate limits.
export { errorText } from '../terminal/bridge';

export type ErrorKind = 'install' | 'auth' | 'rate_limit' | 'offline' | 'error';

export const MINUTE = 60_000;
const DEFAULT_POLL_SEC = 300;
const MIN_POLL_SEC = 30;
const MAX_BACKOFF_MS = 15 * MINUTE;

/** What a usage command's error text means for the user. */
export function classifyError(error: unknown): ErrorKind {
  const t = String(error ?? '').toLowerCase();
  if (/credentials not found|not signed in|auth\.json missing/.test(t)) return 'install';
  if (/upstream 401|upstream 403(?![ \t]*:[^\n]*rate)/.test(t)) return 'auth';
  if (/upstream 429|too many requests|rate[_-]?limit/.test(t)) return 'rate_limit';
  if (/timed out|request failed|dns|network|ehostunreach|econnrefused/.test(t)) return 'offline';
  return 'error';
}

/** Seconds between fixed-mode polls; text that is no number keeps the default. */
export function fixedPollSeconds(stored: string | null): number {
  const n = Number.parseInt(stored ?? '', 10);
  return Math.max(MIN_POLL_SEC, Number.isFinite(n) ? n : DEFAULT_POLL_SEC);
}

export function smartDelayMs(top: number): number {
  if (top >= 90) return 10 * MINUTE;
  if (top >= 75) return 20 * MINUTE;
  if (top >= 50) return 45 * MINUTE;
  return 60 * MINUTE;
}

/** Wait after the n-th rate limit in a row: 1, 2, 4, 8, then 15 minutes. */
export function rateLimitBackoffMs(streak: number): number {
  return Math.min(MAX_BACKOFF_MS, MINUTE * 2 ** (streak - 1));
}
