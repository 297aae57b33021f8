// Threshold notices: each of 50, 80 and 95 % is announced once per usage
// window, and again only after the window fell back below 40 %.
import { fmtRelative, isNum, isObject, type Bucket } from './utils';

export interface Notice {
  title: string;
  body: string;
}

const THRESHOLDS = [50, 80, 95] as const;
const REARM_BELOW = 40;
const KEEP_AFTER_RESET_MS = 14 * 24 * 3600_000;

/**
 * Which thresholds a reading crosses for the first time in its window, and the
 * notification state afterwards: re-armed below 40 %, entries dropped 14 days
 * after their reset.
 */
export function checkThresholds(
  stored: unknown,
  buckets: Bucket[],
  label: string,
  now: number,
): { state: Record<string, number>; notices: Notice[] } {
  const state: Record<string, number> = isObject(stored) ? { ...(stored as Record<string, number>) } : {};
  const notices: Notice[] = [];
  for (const b of buckets) {
    if (!isNum(b.pct) || !b.reset_iso) continue;
    const key = `${b.id}|${b.reset_iso}`;
    const already = isNum(state[key]) ? state[key] : 0;
    for (const threshold of THRESHOLDS) {
      if (b.pct >= threshold && already < threshold) {
        state[key] = threshold;
        notices.push({
          title: `${label} · ${b.name} at ${Math.round(b.pct)}%`,
          body: `Resets ${fmtRelative(b.reset_iso, now)}.`,
        });
      }
    }
    if (b.pct < REARM_BELOW && already > 0) delete state[key];
  }
  for (const key of Object.keys(state)) {
    const reset = Date.parse(key.slice(key.indexOf('|') + 1));
    if (key.includes('|') && Number.isFinite(reset) && reset < now - KEEP_AFTER_RESET_MS) delete state[key];
  }
  return { state, notices };
}
