// One usage tracker per provider: polling with rate-limit back-off, the
// cached last reading, the history with its forecast, threshold notices, and
// the toolbar chip with its popover.
import {
  bucketLevel,
  escapeHtml,
  fmtAbsolute,
  fmtClock,
  fmtPct,
  fmtPctPrecise,
  fmtRelative,
  fmtWindow,
  invoke,
  isNative,
  isNum,
  isObject,
  isoSeconds,
  loadJSON,
  saveJSON,
  shouldFlash,
  type Account,
  type Bucket,
  type CliStatus,
  type Credits,
  type Level,
  type LiveState,
  type NormalizedUsage,
  type UsageProvider,
  type UsageSnapshot,
} from './utils';
import { readStored, writeStored } from '../local-store';

export type ErrorKind = 'install' | 'auth' | 'rate_limit' | 'offline' | 'error';

const MINUTE = 60_000;
const DEFAULT_POLL_SEC = 300;
const MIN_POLL_SEC = 30;
const MAX_BACKOFF_MS = 15 * MINUTE;
const RESUME_FETCH_AFTER_MS = 30 * MINUTE;
const POPOVER_FETCH_AFTER_MS = 15 * MINUTE;
const POPOVER_WIDTH = 340;
const MARGIN = 8;

// ---------------------------------------------------------------------------
// Errors and the poll schedule

/** What a usage command's error text means for the user. */
export function classifyError(error: unknown): ErrorKind {
  const t = String(error ?? '').toLowerCase();
  if (/credentials not found|not signed in|auth\.json missing/.test(t)) return 'install';
  if (/upstream 401|upstream 403(?![ \t]*:[^\n]*rate)/.test(t)) return 'auth';
  if (/upstream 429|too many requests|rate[_-]?limit/.test(t)) return 'rate_limit';
  if (/timed out|request failed|dns|network|ehostunreach|econnrefused/.test(t)) return 'offline';
  return 'error';
}

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (isObject(err) && typeof err.message === 'string') return err.message;
  return String(err);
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

// ---------------------------------------------------------------------------
// History, forecast and threshold notices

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

export interface Notice {
  title: string;
  body: string;
}

export const HISTORY_LENGTH = 288;
const FORECAST_SAMPLES = 24;
const MIN_SPAN_MS = 60_000;
const MIN_SLOPE = 0.01;
const HORIZON_HOURS = 1440;
const THRESHOLDS = [50, 80, 95] as const;
const REARM_BELOW = 40;
const KEEP_AFTER_RESET_MS = 14 * 24 * 3600_000;
const HOUR_MS = 3600_000;

export function makeSample(now: number, top: number, buckets: Bucket[]): Sample {
  const byId: Record<string, number> = {};
  for (const b of buckets) if (isNum(b.pct)) byId[b.id] = b.pct;
  return { t: now, top, buckets: byId };
}

/** The stored history with one more sample, trimmed to the newest 288. */
export function appendSample(history: unknown, sample: Sample): Sample[] {
  const list = Array.isArray(history) ? (history.slice() as Sample[]) : [];
  list.push(sample);
  while (list.length > HISTORY_LENGTH) list.shift();
  return list;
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

// ---------------------------------------------------------------------------
// Chip rules

export type ChipView =
  | { kind: 'remove' }
  | { kind: 'show'; level: Level; label: string; title: string; flash: boolean };

export interface ChipInput {
  provider: Pick<UsageProvider, 'label' | 'displayMode' | 'loginCommand' | 'installCommand'>;
  cli: CliStatus | null;
  error: string | null;
  latest: NormalizedUsage | null;
  topPct: number;
  lastFetchAt: number;
  rateLimitUntil: number;
  now: number;
}

function shownPct(mode: 'used' | 'left', used: number): number {
  return mode === 'left' ? 100 - used : used;
}

export function errorHint(kind: ErrorKind, input: Pick<ChipInput, 'provider' | 'error' | 'rateLimitUntil' | 'now'>): string {
  const p = input.provider;
  switch (kind) {
    case 'install':
      return `${p.label} not installed or not signed in. Run \`${p.installCommand}\` once to authenticate.`;
    case 'auth':
      return `Authentication expired. Re-run \`${p.loginCommand}\` to refresh.`;
    case 'offline':
      return 'No internet connection. Will retry automatically.';
    case 'rate_limit': {
      const seconds = input.rateLimitUntil ? Math.max(0, Math.ceil((input.rateLimitUntil - input.now) / 1000)) : 60;
      return `${p.label} usage endpoint rate-limited you. Backing off — retrying in ${seconds}s.`;
    }
    default:
      return String(input.error ?? '').slice(0, 200);
  }
}

const ERROR_LABELS: Record<ErrorKind, string> = {
  install: 'sign in?',
  auth: 'auth?',
  offline: 'offline',
  rate_limit: 'limited',
  error: 'err',
};

export function buildTitle(provider: ChipInput['provider'], latest: NormalizedUsage | null): string {
  if (!latest || !latest.buckets.length) return `${provider.label} usage`;
  const word = provider.displayMode;
  const parts = latest.buckets.map((b) => `${b.name}: ${fmtPct(shownPct(word, isNum(b.pct) ? b.pct : 0))} ${word}`);
  return `${provider.label} — ${parts.join(' · ')}`;
}

/** What the chip shows, by the first rule that applies. */
export function chipView(input: ChipInput): ChipView {
  const { provider: p, cli, error, latest } = input;
  if (cli?.status === 'not_installed') return { kind: 'remove' };
  if (cli?.status === 'needs_auth') {
    return { kind: 'show', level: 'amber', label: 'sign in', title: `${p.label} — ${cli.auth_hint || 'Please sign in.'}`, flash: false };
  }
  const kind = error != null ? classifyError(error) : null;
  if (kind === 'install' || (kind === 'auth' && !latest)) return { kind: 'remove' };
  const top = fmtPct(shownPct(p.displayMode, input.topPct));
  const lastSync = ` · last sync ${fmtClock(input.lastFetchAt)}`;
  if (kind === 'rate_limit' && latest) {
    return { kind: 'show', level: 'amber', label: `${top} ·429`, title: `${p.label} — ${errorHint(kind, input)}${lastSync}`, flash: false };
  }
  if (kind === 'auth' && latest) {
    return {
      kind: 'show',
      level: 'amber',
      label: `${top} re-auth`,
      title: `${p.label} — token expired. Run \`${p.loginCommand}\` to refresh${lastSync}`,
      flash: false,
    };
  }
  if (kind) {
    return { kind: 'show', level: kind === 'offline' ? 'amber' : 'red', label: ERROR_LABELS[kind], title: `${p.label} — ${errorHint(kind, input)}`, flash: false };
  }
  // Nothing read yet: no value rather than a made-up 0 %.
  if (!latest) return { kind: 'show', level: 'dim', label: '—', title: buildTitle(p, null), flash: false };
  return { kind: 'show', level: bucketLevel(input.topPct), label: top, title: buildTitle(p, latest), flash: true };
}

// ---------------------------------------------------------------------------
// Popover drawing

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

export function rowHtml(b: Bucket, mode: 'used' | 'left', detail: boolean, now: number): string {
  const used = Math.min(100, Math.max(0, isNum(b.pct) ? b.pct : 0));
  const left = 100 - used;
  const primary = mode === 'left' ? left : used;
  const other = mode === 'left' ? used : left;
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
    const used = Math.min(100, Math.max(0, c.pct));
    const shown = mode === 'left' ? 100 - used : used;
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

// ---------------------------------------------------------------------------
// The tracker

interface CacheRecord {
  at?: number;
  data?: NormalizedUsage;
  account?: Account | null;
  source?: string;
}

function isUsage(v: unknown): v is NormalizedUsage {
  return isObject(v) && Array.isArray(v.buckets);
}

declare global {
  interface Window {
    __orvexCliStatus?: Record<string, unknown>;
  }
}

export class UsageTracker {
  p: UsageProvider;
  chip: HTMLElement | null = null;
  popover: HTMLElement | null = null;
  latest: NormalizedUsage | null = null;
  account: Account | null = null;
  liveState: LiveState | null = null;
  error: string | null = null;
  showDetail = false;
  pollTimer: ReturnType<typeof setTimeout> | null = null;
  inflight = false;
  enabled: boolean;
  lastFetchAt = 0;
  rateLimitUntil = 0;
  rateLimitStreak = 0;
  passiveAt = 0;
  /** The hourly and first probe timers of the panel scraping, when it runs. */
  _probeTimer: ReturnType<typeof setInterval> | null = null;
  _probeFirstTimer: ReturnType<typeof setTimeout> | null = null;
  /** Set by the panel scraping: runs one hidden probe. */
  activeProbe: (() => Promise<void>) | null = null;
  /** A blurred window polls nothing, also when a running fetch ends meanwhile. */
  private windowBlurred = false;
  private mounted = false;

  constructor(provider: UsageProvider) {
    this.p = provider;
    this.enabled = readStored(this.lsKey('enabled')) === '1';
  }

  lsKey(suffix: string): string {
    return `qv-usage-${this.p.id}-${suffix}`;
  }

  mount(): void {
    if (!isNative() || this.mounted) return;
    this.mounted = true;
    const styleId = `cu-styles-${this.p.id}`;
    if (typeof document !== 'undefined' && !document.getElementById(styleId)) {
      const style = document.createElement('style');
      style.id = styleId;
      style.textContent = this.p.css;
      document.head.appendChild(style);
    }
    this.ensureChip();
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener('blur', () => {
        this.windowBlurred = true;
        this.pause();
      });
      window.addEventListener('focus', () => {
        this.windowBlurred = false;
        if (this.enabled) this.resume();
      });
      window.addEventListener('resize', () => {
        if (this.popover?.classList.contains('open')) this.positionPopover();
      });
    }
    if (typeof document !== 'undefined') {
      // Seen on the way down, so the other provider's chip (which keeps its
      // click to itself) still closes this popover.
      document.addEventListener(
        'click',
        (e) => {
          if (!this.popover?.classList.contains('open')) return;
          const target = e.target as Node | null;
          if (target && (this.popover.contains(target) || this.chip?.contains(target))) return;
          this.closePopover();
        },
        true,
      );
    }
    if (this.enabled) this.start();
  }

  setEnabled(on: boolean): void {
    this.enabled = !!on;
    writeStored(this.lsKey('enabled'), on ? '1' : '0');
    this.ensureChip();
    if (on) this.start();
    else this.stop();
  }

  start(): void {
    if (!this.enabled) return;
    void this.fetchNow(false);
    this.armProbeTimers();
  }

  stop(): void {
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  pause(): void {
    this.stop();
  }

  resume(): void {
    if (!this.enabled) return;
    if (Date.now() - this.lastFetchAt > RESUME_FETCH_AFTER_MS) void this.fetchNow(false);
    else this.scheduleNext();
  }

  scheduleNext(): void {
    if (!this.enabled) return;
    this.stop();
    if (this.windowBlurred) return;
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      void this.fetchNow(false);
    }, this.nextDelayMs);
  }

  get nextDelayMs(): number {
    const now = Date.now();
    if (this.rateLimitUntil > now) return Math.max(1000, this.rateLimitUntil - now);
    if (readStored('qv-usage-poll-mode') === 'fixed') return fixedPollSeconds(readStored('qv-usage-poll-sec')) * 1000;
    return smartDelayMs(this.topPct());
  }

  topPct(): number {
    let top = 0;
    for (const b of this.latest?.buckets ?? []) if (isNum(b.pct) && b.pct > top) top = b.pct;
    return top;
  }

  classifyError(error: unknown): ErrorKind {
    return classifyError(error);
  }

  /** This tool's entry of the page's CLI status map, when there is one. */
  cliStatus(): CliStatus | null {
    const map = typeof window !== 'undefined' ? window.__orvexCliStatus : undefined;
    const entry = isObject(map) ? map[this.p.id] : undefined;
    return isObject(entry) && typeof entry.status === 'string' ? (entry as unknown as CliStatus) : null;
  }

  async fetchNow(userInitiated = false): Promise<void> {
    if (this.inflight || !isNative()) return;
    const cli = this.cliStatus();
    if (cli && cli.status !== 'ready' && !userInitiated) {
      // Nothing is loading: a new chip must not spin on.
      this.chip?.classList.remove('loading');
      this.renderChip();
      return;
    }
    this.inflight = true;
    this.chip?.classList.add('loading');
    if (userInitiated) this.refreshButton()?.classList.add('spin');
    try {
      const snapshot = await invoke<UsageSnapshot>(this.p.invokeUsage);
      this.latest = this.p.normalize(snapshot);
      this.error = null;
      this.lastFetchAt = Date.now();
      this.rateLimitUntil = 0;
      this.rateLimitStreak = 0;
      if (this.p.invokeAccount) {
        try {
          const answer = await invoke<unknown>(this.p.invokeAccount);
          const enriched = await this.p.enrichAccount(isObject(answer) ? { ...answer } : {});
          this.account = this.p.keepAccountFields(enriched);
        } catch {
          // the plan line keeps the last account
        }
      }
      saveJSON(this.lsKey('cache'), { at: this.lastFetchAt, data: this.latest, account: this.account });
      this.recordHistory();
      void this.maybeNotify();
    } catch (err) {
      this.error = errorText(err);
      if (classifyError(this.error) === 'rate_limit') {
        this.rateLimitStreak += 1;
        this.rateLimitUntil = Date.now() + rateLimitBackoffMs(this.rateLimitStreak);
      }
    } finally {
      this.inflight = false;
      this.renderChip();
      if (this.popover?.classList.contains('open')) this.renderPopover();
      this.chip?.classList.remove('loading');
      this.refreshButton()?.classList.remove('spin');
      this.scheduleNext();
    }
  }

  /** Clears and re-arms the hidden-probe timers when the panel scraping is installed. */
  armProbeTimers(): void {
    if (this._probeTimer) clearInterval(this._probeTimer);
    if (this._probeFirstTimer) clearTimeout(this._probeFirstTimer);
    this._probeTimer = null;
    this._probeFirstTimer = null;
    if (!this.activeProbe) return;
    const ready = () => this.cliStatus()?.status === 'ready';
    this._probeTimer = setInterval(() => {
      if (ready() && (!this.passiveAt || Date.now() - this.passiveAt > 60 * MINUTE)) void this.activeProbe?.();
    }, 60 * MINUTE);
    this._probeFirstTimer = setTimeout(() => {
      if (ready() && !this.passiveAt) void this.activeProbe?.();
    }, 15_000);
  }

  // --- history and notices -------------------------------------------------

  recordHistory(): void {
    const sample = makeSample(Date.now(), this.topPct(), this.latest?.buckets ?? []);
    saveJSON(this.lsKey('history'), appendSample(loadJSON<unknown>(this.lsKey('history'), []), sample));
  }

  forecastBucket(bucketId: string, resetIso: string | null): Forecast | null {
    return forecastFromHistory(loadJSON<unknown>(this.lsKey('history'), []), bucketId, resetIso, Date.now());
  }

  async maybeNotify(): Promise<void> {
    if (readStored('qv-usage-notify') === '0') return;
    const { state, notices } = checkThresholds(
      loadJSON<unknown>(this.lsKey('thresholds'), {}),
      this.latest?.buckets ?? [],
      this.p.label,
      Date.now(),
    );
    // Stored before sending, so a second reading during a slow permission
    // prompt does not announce the same threshold again.
    saveJSON(this.lsKey('thresholds'), state);
    for (const n of notices) await this.sendNotification(n.title, n.body);
  }

  async sendNotification(title: string, body: string): Promise<void> {
    try {
      let granted = (await invoke<unknown>('plugin:notification|is_permission_granted')) === true;
      if (!granted) granted = (await invoke<unknown>('plugin:notification|request_permission')) === 'granted';
      if (granted) await invoke('plugin:notification|notify', { options: { title, body } });
    } catch {
      // notifications are a courtesy: nothing is retried
    }
  }

  // --- chip ----------------------------------------------------------------

  private statusArea(): Element | null {
    return typeof document === 'undefined' ? null : document.querySelector('.toolbar .status');
  }

  private loadCache(): boolean {
    const cache = loadJSON<CacheRecord | null>(this.lsKey('cache'), null);
    if (!isObject(cache) || !isUsage(cache.data)) return false;
    this.latest = cache.data;
    this.account = this.p.keepAccountFields(isObject(cache.account) ? cache.account : null);
    this.lastFetchAt = isNum(cache.at) ? cache.at : 0;
    return true;
  }

  ensureChip(): void {
    const area = this.statusArea();
    if (!area) return;
    if (this.enabled && !this.chip) {
      const chip = document.createElement('div');
      chip.className = 'cu-chip loading';
      chip.id = `cu-chip-${this.p.id}`;
      chip.dataset.provider = this.p.id;
      chip.dataset.level = 'dim';
      chip.title = `${this.p.label} usage (community)`;
      chip.innerHTML = `<span class="cu-tag">${this.p.icon || escapeHtml(this.p.short)}</span><span class="cu-label">—</span>`;
      chip.addEventListener('click', (e) => this.togglePopover(e));
      area.insertBefore(chip, area.firstChild);
      this.chip = chip;
      const cached = this.loadCache();
      const status = this.cliStatus()?.status;
      if (cached || status === 'needs_auth' || status === 'not_installed') this.renderChip();
    } else if (!this.enabled && this.chip) {
      this.closePopover();
      this.removeChip();
    }
  }

  private removeChip(): void {
    this.chip?.remove();
    this.chip = null;
  }

  renderChip(): void {
    const view = chipView({
      provider: this.p,
      cli: this.cliStatus(),
      error: this.error,
      latest: this.latest,
      topPct: this.topPct(),
      lastFetchAt: this.lastFetchAt,
      rateLimitUntil: this.rateLimitUntil,
      now: Date.now(),
    });
    if (view.kind === 'remove') {
      this.closePopover();
      this.removeChip();
      return;
    }
    if (!this.chip && this.enabled) {
      this.ensureChip();
      if (this.chip) this.renderChip();
      return;
    }
    const chip = this.chip;
    if (!chip) return;
    const previous = chip.dataset.level;
    chip.dataset.level = view.level;
    chip.title = view.title;
    const label = chip.querySelector('.cu-label');
    if (label) label.textContent = view.label;
    if (view.flash && shouldFlash(previous, view.level)) {
      chip.classList.remove('threshold-flash');
      void chip.offsetWidth;
      chip.classList.add('threshold-flash');
      setTimeout(() => chip.classList.remove('threshold-flash'), 1000);
    }
  }

  buildTitle(): string {
    return buildTitle(this.p, this.latest);
  }

  errorLabel(kind: ErrorKind): string {
    return ERROR_LABELS[kind];
  }

  errorHint(kind: ErrorKind): string {
    return errorHint(kind, { provider: this.p, error: this.error, rateLimitUntil: this.rateLimitUntil, now: Date.now() });
  }

  // --- popover -------------------------------------------------------------

  private refreshButton(): HTMLElement | null {
    return (this.popover?.querySelector('.cu-btn-refresh') as HTMLElement | null) ?? null;
  }

  togglePopover(event?: Event): void {
    event?.stopPropagation();
    if (!this.popover) this.createPopover();
    const pop = this.popover as HTMLElement;
    if (pop.classList.contains('open')) {
      this.closePopover();
      return;
    }
    this.renderPopover();
    pop.classList.add('open');
    this.positionPopover();
    requestAnimationFrame(() => this.positionPopover());
    if (Date.now() - this.lastFetchAt > POPOVER_FETCH_AFTER_MS) void this.fetchNow(false);
  }

  closePopover(): void {
    this.popover?.classList.remove('open');
  }

  createPopover(): void {
    const p = this.p;
    this.showDetail = readStored(this.lsKey('detail')) === '1';
    const pop = document.createElement('div');
    pop.className = 'cu-popover';
    pop.id = `cu-popover-${p.id}`;
    pop.dataset.provider = p.id;
    pop.innerHTML =
      `<div class="cu-head"><span class="cu-title">${escapeHtml(p.label)} usage</span><span class="cu-badge">Community</span>` +
      `<span class="cu-head-btns"><button type="button" class="cu-btn cu-btn-detail${this.showDetail ? ' active' : ''}" title="Toggle detail">⋯</button>` +
      `<button type="button" class="cu-btn cu-btn-refresh" title="Refresh now">⟳</button></span></div>` +
      `<div class="cu-plan"></div><div class="cu-body"></div>` +
      `<div class="cu-footer">Usage aggregates across <b>all</b> your ${escapeHtml(p.label)} sessions.<br>` +
      `Unofficial · community · <code>${escapeHtml(p.endpointNote)}</code>. Source: ` +
      `<a href="${escapeHtml(p.docsUrl)}" target="_blank" rel="noopener noreferrer">${escapeHtml(p.docsLabel)}</a>.</div>`;
    const detail = pop.querySelector('.cu-btn-detail') as HTMLElement;
    const refresh = pop.querySelector('.cu-btn-refresh') as HTMLElement;
    refresh.addEventListener('click', () => void this.fetchNow(true));
    detail.addEventListener('click', () => {
      this.showDetail = !this.showDetail;
      detail.classList.toggle('active', this.showDetail);
      writeStored(this.lsKey('detail'), this.showDetail ? '1' : '0');
      this.renderPopover();
    });
    pop.addEventListener('click', (e) => {
      const retry = (e.target as Element | null)?.closest?.('.cu-retry');
      if (!retry) return;
      e.preventDefault();
      refresh.click();
    });
    document.body.appendChild(pop);
    this.popover = pop;
  }

  positionPopover(): void {
    const pop = this.popover;
    if (!pop || !this.chip) return;
    const r = this.chip.getBoundingClientRect();
    pop.style.maxHeight = '';
    // Natural height with the borders, as max-height counts them.
    const natural = pop.scrollHeight + pop.offsetHeight - pop.clientHeight;
    const place = placePopover(r, pop.offsetWidth || POPOVER_WIDTH, natural, window.innerWidth, window.innerHeight);
    pop.style.maxHeight = `${place.maxHeight}px`;
    pop.style.left = `${place.left}px`;
    pop.style.top = `${place.top}px`;
  }

  renderPopover(): void {
    const pop = this.popover;
    if (!pop) return;
    const plan = pop.querySelector('.cu-plan');
    const body = pop.querySelector('.cu-body');
    const line = this.p.planFormat(this.account, this.liveState);
    if (plan) {
      plan.innerHTML = line
        ? `<span class="cu-plan-pill">${escapeHtml(line.label)}</span><span class="cu-plan-note">${escapeHtml(line.note)}</span>`
        : '';
    }
    if (body) {
      body.innerHTML = popoverBodyHtml({
        provider: this.p,
        latest: this.latest,
        error: this.error,
        detail: this.showDetail,
        lastFetchAt: this.lastFetchAt,
        passiveAt: this.passiveAt,
        history: loadJSON<unknown>(this.lsKey('history'), []),
        now: Date.now(),
      });
    }
    // New content changes the height the popover may take.
    if (pop.classList.contains('open')) this.positionPopover();
  }

  renderRow(bucket: Bucket): string {
    return rowHtml(bucket, this.p.displayMode, this.showDetail, Date.now());
  }

  renderCredits(credits: Credits): string {
    return creditsHtml(credits, this.p.displayMode);
  }
}
