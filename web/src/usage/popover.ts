// The popover's markup: plan rows, credits, error banners, the forecast and
// the trend line. Every text from a provider or an error is escaped here.
import { classifyError, type ErrorKind } from './polling';
import { forecastFromHistory, type Forecast } from './history';
import {
  bucketLevel,
  escapeHtml,
  fmtAbsolute,
  fmtClock,
  fmtPct,
  fmtPctPrecise,
  fmtRelative,
  fmtWindow,
  isNum,
  isObject,
  shownPct,
  type Bucket,
  type Credits,
  type Level,
  type NormalizedUsage,
  type UsageProvider,
} from './utils';

export const POPOVER_WIDTH = 340;
const MARGIN = 8;

/** Where the popover goes: above the chip when there is room (or more room), else below. */
export function placePopover(
  chip: { top: number; bottom: number; right: number },
  width: number,
  naturalHeight: number,
  winW: number,
  winH: number,
): { left: number; top: number; maxHeight: number } {
  const w = width || POPOVER_WIDTH;
  const h = Math.min(naturalHeight, winH - 32);
  const left = Math.min(Math.max(chip.right - w, MARGIN), winW - w - MARGIN);
  const above = chip.top - MARGIN;
  const below = winH - chip.bottom - MARGIN;
  let top = above >= h || above > below ? chip.top - h - MARGIN : chip.bottom + 6;
  top = Math.min(Math.max(top, MARGIN), winH - h - MARGIN);
  return { left, top, maxHeight: h };
}

function levelColor(level: Level): string {
  if (level === 'red') return 'var(--red)';
  if (level === 'amber') return 'var(--amber)';
  return 'var(--accent)';
}

/** The trend line of the history's top values as an inline SVG. */
export function trendSvg(values: number[], providerId: string): string {
  const n = values.length;
  if (n < 2) return '';
  const scale = Math.max(100, ...values);
  const pts = values.map((v, i) => [(2 + i * (304 / (n - 1))).toFixed(1), (44 - 2 - (v / scale) * 40).toFixed(1)]);
  const line = pts.map(([x, y], i) => `${i ? 'L' : 'M'}${x} ${y}`).join(' ');
  const area = `${line} L${pts[n - 1][0]} 42 L${pts[0][0]} 42 Z`;
  const color = levelColor(bucketLevel(values[n - 1]));
  const grad = `cu-grad-${providerId}`;
  return (
    `<svg class="cu-trend" viewBox="0 0 308 44" preserveAspectRatio="none" width="100%" height="44">` +
    `<defs><linearGradient id="${grad}" x1="0" y1="0" x2="0" y2="1">` +
    `<stop offset="0" stop-color="${color}" stop-opacity="0.4"/><stop offset="1" stop-color="${color}" stop-opacity="0"/></linearGradient></defs>` +
    `<path d="${area}" fill="url(#${grad})" stroke="none"/>` +
    `<path d="${line}" fill="none" stroke="${color}" stroke-width="1.5" stroke-linejoin="round" stroke-linecap="round" vector-effect="non-scaling-stroke"/>` +
    `</svg>`
  );
}

function clampPct(pct: number): number {
  return Math.min(100, Math.max(0, pct));
}

export function rowHtml(b: Bucket, mode: 'used' | 'left', detail: boolean, now: number): string {
  const primary = shownPct(mode, clampPct(isNum(b.pct) ? b.pct : 0));
  const other = 100 - primary;
  const otherWord = mode === 'left' ? 'used' : 'left';
  const level = bucketLevel(b.pct);
  const fmt = detail ? fmtPctPrecise : fmtPct;
  const reset = b.reset_iso ? `resets ${escapeHtml(fmtRelative(b.reset_iso, now))}` : '';
  let html =
    `<div class="cu-row" data-level="${level}" data-bucket="${escapeHtml(b.id)}">` +
    `<div class="cu-row-head"><span class="cu-dot"></span><span class="cu-row-name">${escapeHtml(b.name)}</span>` +
    (reset ? `<span class="cu-row-reset">${reset}</span>` : '') +
    `<span class="cu-row-val" title="${Math.round(other)}% ${otherWord}">${fmt(primary)} <span class="cu-mode">${mode}</span></span></div>` +
    `<div class="cu-bar"><div class="cu-fill" style="width:${primary}%"></div></div>`;
  if (detail) {
    const at = b.reset_iso ? ` · at ${escapeHtml(fmtAbsolute(b.reset_iso, now))}` : '';
    html += `<div class="cu-row-detail"><span>${escapeHtml(fmtWindow(b.window_seconds))}</span><span>${Math.round(other)}% ${otherWord}${at}</span></div>`;
  }
  return `${html}</div>`;
}

function currencySign(code: string | undefined): string {
  if (code === 'EUR') return '€';
  if (code === 'USD') return '$';
  return `${code ?? ''} `;
}

export function creditsHtml(c: Credits, mode: 'used' | 'left'): string {
  const level = bucketLevel(c.pct);
  let right = '';
  if (isNum(c.used) && isNum(c.limit)) {
    const sign = currencySign(c.currency);
    right = `${escapeHtml(sign)}${c.used.toFixed(2)} / ${escapeHtml(sign)}${c.limit.toFixed(2)}`;
  } else if (c.balance !== undefined && c.balance !== null) {
    right = `balance ${escapeHtml(c.balance)}`;
  }
  let html =
    `<div class="cu-row cu-credits" data-level="${level}">` +
    `<div class="cu-row-head"><span class="cu-dot"></span><span class="cu-row-name">${escapeHtml(c.label)}</span>` +
    `<span class="cu-row-val">${right}</span></div>`;
  if (isNum(c.pct)) {
    const shown = shownPct(mode, clampPct(c.pct));
    html += `<div class="cu-bar"><div class="cu-fill" style="width:${shown}%"></div></div>` +
      `<div class="cu-row-detail"><span></span><span>${fmtPct(shown)} ${mode}</span></div>`;
  }
  return `${html}</div>`;
}

const EMPTY_STATE: Record<ErrorKind, (p: UsageProvider) => string> = {
  rate_limit: () => '⏳ Rate-limited by the provider. Backing off, retrying automatically. Type <code>/usage</code> in any open Claude tab to refresh instantly.',
  auth: (p) => `🔐 Sign-in needed. Run <code>${escapeHtml(p.loginCommand)}</code> in a terminal.`,
  install: (p) => `📦 ${escapeHtml(p.label)} CLI not found. Install it to enable usage tracking.`,
  offline: () => '📡 No internet. Will retry automatically.',
  error: () => '',
};

export interface PopoverInput {
  provider: UsageProvider;
  latest: NormalizedUsage | null;
  error: string | null;
  detail: boolean;
  lastFetchAt: number;
  passiveAt: number;
  history: unknown;
  now: number;
}

function bannerHtml(kind: ErrorKind, input: PopoverInput): string {
  const p = input.provider;
  let tone = 'amber';
  let body: string;
  switch (kind) {
    case 'rate_limit':
      body = '⏳ Provider rate-limited us. Showing cached data; auto-retrying. <a href="#" class="cu-retry">Retry now</a>';
      break;
    case 'auth':
      body = `🔐 Token expired. Type <code>${escapeHtml(p.loginCommand)}</code> in a terminal to refresh.`;
      break;
    case 'offline':
      body = '📡 Offline. Showing cached data.';
      break;
    default:
      tone = 'red';
      body = `⚠ ${escapeHtml(String(input.error ?? '').slice(0, 160))}`;
  }
  const scrape = input.passiveAt ? ' · 🖥 from /usage scrape' : '';
  return `<div class="cu-banner cu-banner-${tone}">${body} <span class="cu-sync">· last sync ${escapeHtml(fmtClock(input.lastFetchAt))}${scrape}</span></div>`;
}

function forecastHtml(input: PopoverInput): string {
  const { latest, history, now } = input;
  let best: { bucket: Bucket; f: Forecast } | null = null;
  for (const bucket of latest?.buckets ?? []) {
    const f = forecastFromHistory(history, bucket.id, bucket.reset_iso, now);
    if (!f || !f.etaIso) continue;
    if (!best || Date.parse(f.etaIso) < Date.parse(best.f.etaIso as string)) best = { bucket, f };
  }
  if (!best) return '';
  const { bucket, f } = best;
  const verdict = f.safe
    ? `safe — resets ${escapeHtml(fmtRelative(bucket.reset_iso, now))} before then`
    : 'will hit 100% <b>before</b> reset';
  return (
    `<div class="cu-forecast" data-safe="${f.safe}">` +
    `<div class="cu-section-head"><span class="cu-dot ${f.safe ? 'safe' : 'unsafe'}"></span>Forecast · ${escapeHtml(bucket.name)}</div>` +
    `<div class="cu-forecast-line">At <b>${f.rate.toFixed(2)}%/hour</b>, limit in <b>${escapeHtml(fmtRelative(f.etaIso, now))}</b> · ${verdict}</div>` +
    `</div>`
  );
}

/** The popover body: error state, rows, credits, forecast and trend. */
export function popoverBodyHtml(input: PopoverInput): string {
  const { provider: p, latest, error } = input;
  const kind = error != null ? classifyError(error) : null;
  if (kind && !latest) {
    const text = kind === 'error' ? escapeHtml(error) : EMPTY_STATE[kind](p);
    return `<div class="cu-empty cu-empty-${kind}">${text}</div>`;
  }
  if (!latest) return '<div class="cu-empty">No data yet. Click ⟳ to load.</div>';
  let html = '';
  if (!latest.buckets.length && !latest.credits) {
    html = '<div class="cu-empty">No usage data available.</div>';
  } else {
    if (kind) html += bannerHtml(kind, input);
    for (const b of latest.buckets) html += rowHtml(b, p.displayMode, input.detail, input.now);
    if (latest.credits) html += creditsHtml(latest.credits, p.displayMode);
  }
  html += forecastHtml(input);
  const samples = Array.isArray(input.history) ? input.history : [];
  if (samples.length >= 2) {
    const values = samples.map((s) => (isObject(s) && isNum(s.top) ? s.top : 0));
    html += `<div class="cu-trend-box"><div class="cu-section-head">Trend · last ${samples.length} samples</div>${trendSvg(values, p.id)}</div>`;
  }
  return html;
}
