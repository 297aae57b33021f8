// The stored usage history (one sample per reading) and the forecast of when
// a window reaches its limit, by a straight line through the newest samples.
import { isNum, isObject, isoSeconds, type Bucket } from './utils';

export interface Sample {
  t: number;
  top: number;
  buckets: Record<string, number>;
}

export interface Forecast {
  rate: number;
  etaIso: string | null;
  safe: boolean;
  pct_now: number;
  samples: number;
}

export const HISTORY_LENGTH = 288;
const FORECAST_SAMPLES = 24;
const MIN_SPAN_MS = 60_000;
const MIN_SLOPE = 0.01;
const HORIZON_HOURS = 1440;
const HOUR_MS = 3600_000;

export function makeSample(now: number, top: number, buckets: Bucket[]): Sample {
  const byId: Record<string, number> = {};
  for (const b of buckets) if (isNum(b.pct)) byId[b.id] = b.pct;
  return { t: now, top, buckets: byId };
}

/** The stored history with one more sample, trimmed to the newest 288. */
export function appendSample(history: unknown, sample: Sample): Sample[] {
  const list = Array.isArray(history) ? (history as Sample[]) : [];
  return [...list.slice(-(HISTORY_LENGTH - 1)), sample];
}

export function forecastFromHistory(history: unknown, bucketId: string, resetIso: string | null, now: number): Forecast | null {
  if (!Array.isArray(history)) return null;
  const points = history
    .filter((s): s is Sample => isObject(s) && isNum(s.t) && isObject(s.buckets) && isNum(s.buckets[bucketId]))
    .slice(-FORECAST_SAMPLES);
  if (points.length < 2) return null;
  const t0 = points[0].t;
  if (points[points.length - 1].t - t0 < MIN_SPAN_MS) return null;

  const n = points.length;
  let sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const p of points) {
    const x = (p.t - t0) / HOUR_MS;
    const y = p.buckets[bucketId];
    sx += x; sy += y; sxx += x * x; sxy += x * y;
  }
  const denominator = n * sxx - sx * sx;
  if (denominator === 0) return null;
  const slope = (n * sxy - sx * sy) / denominator;
  const intercept = (sy - slope * sx) / n;
  const pctNow = slope * ((now - t0) / HOUR_MS) + intercept;

  let etaIso: string | null = null;
  if (slope > MIN_SLOPE) {
    const hours = (100 - pctNow) / slope;
    if (hours > 0 && hours < HORIZON_HOURS) etaIso = isoSeconds(now + hours * HOUR_MS);
  }
  const reset = resetIso ? Date.parse(resetIso) : NaN;
  const safe = !(etaIso && Number.isFinite(reset) && Date.parse(etaIso) <= reset);
  return { rate: slope, etaIso, safe, pct_now: pctNow, samples: n };
}
