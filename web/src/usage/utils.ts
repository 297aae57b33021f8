// Shared helpers of the usage feature: the bridge call, stored JSON, usage
// levels, text escaping and the formatters of chips, popovers and the tray.
import { canInvoke, detectNative, invoke as bridgeInvoke } from '../terminal/bridge';
import { escapeHtmlAttr } from '../workspace/page-helpers';

export { loadJSON, saveJSON } from '../terminal/local-store';

export type Level = 'dim' | 'green' | 'amber' | 'red';

export interface Bucket {
  id: string;
  name: string;
  pct?: number | null;
  reset_iso: string | null;
  window_seconds: number | null;
  reset_hint?: string | null;
}

export interface Credits {
  pct: number | null;
  used: number | null;
  limit: number | null;
  currency?: string;
  balance?: unknown;
  label: string;
}

export interface NormalizedUsage {
  buckets: Bucket[];
  credits: Credits | null;
  source?: string;
}

export interface CliStatus {
  status: 'ready' | 'needs_auth' | 'not_installed' | string;
  binary_path?: string | null;
  auth_hint?: string | null;
  expires_at?: number | null;
}

/** Whether the desktop window's page bridge is there. */
export const isNative = detectNative;

/** Calls a native command; resolves to undefined without a bridge. */
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!canInvoke()) return undefined as T;
  return bridgeInvoke<T>(name, args);
}

export function isNum(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

export function bucketLevel(pct: unknown): Level {
  if (!isNum(pct)) return 'dim';
  if (pct >= 90) return 'red';
  if (pct >= 70) return 'amber';
  return 'green';
}

const LEVEL_RANK: Record<Level, number> = { dim: 0, green: 1, amber: 2, red: 3 };

/** The chip flashes only when its level climbs into amber or red. */
export function shouldFlash(previous: string | undefined | null, next: Level): boolean {
  const before = LEVEL_RANK[(previous ?? 'dim') as Level] ?? 0;
  return (next === 'amber' || next === 'red') && LEVEL_RANK[next] > before;
}

/** Text made safe for markup and attribute values alike. */
export const escapeHtml = escapeHtmlAttr;

export { stripAnsi } from '../terminal/ansi-text';

/** A used share as the provider's chips show it: used, or what is left. */
export function shownPct(mode: 'used' | 'left', used: number): number {
  return mode === 'left' ? 100 - used : used;
}

export function fmtPct(n: unknown): string {
  if (!isNum(n)) return '—';
  if (n > 0 && n < 1) return '<1%';
  return `${Math.round(n)}%`;
}

export function fmtPctPrecise(n: unknown): string {
  if (!isNum(n)) return '—';
  if (n >= 10) return `${Math.round(n)}%`;
  return `${n.toFixed(1)}%`;
}

export function fmtRelative(iso: string | null | undefined, now: number = Date.now()): string {
  if (!iso) return '';
  const target = Date.parse(iso);
  if (!Number.isFinite(target) || target <= now) return 'now';
  const s = Math.floor((target - now) / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h}h ${m % 60}m`;
  return `${Math.floor(h / 24)}d ${h % 24}h`;
}

export function fmtAbsolute(iso: string | null | undefined, now: number = Date.now()): string {
  if (!iso) return '';
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return '';
  const date = new Date(t);
  const options: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
  if (date.getFullYear() !== new Date(now).getFullYear()) options.year = 'numeric';
  return date.toLocaleString(undefined, options);
}

export function fmtWindow(seconds: unknown): string {
  if (!isNum(seconds) || seconds === 0) return '';
  if (seconds >= 86400) return `${Math.round(seconds / 86400)}d window`;
  if (seconds >= 3600) return `${Math.round(seconds / 3600)}h window`;
  return `${Math.round(seconds / 60)}m window`;
}

/** Local clock time of a moment, for "last sync" lines. */
export function fmtClock(ms: number): string {
  return ms ? new Date(ms).toLocaleTimeString() : 'never';
}

export interface UsageSnapshot {
  raw?: unknown;
  fetched_at?: string;
}

export interface LiveState {
  model: string | null;
  effort: string | null;
  at: number;
}

export type Account = Record<string, unknown>;

export interface PlanLine {
  label: string;
  note: string;
}

/** Everything provider-specific a tracker needs. */
export interface UsageProvider {
  id: string;
  label: string;
  short: string;
  icon: string;
  css: string;
  invokeUsage: string;
  invokeAccount?: string;
  docsLabel: string;
  docsUrl: string;
  endpointNote: string;
  displayMode: 'used' | 'left';
  loginCommand: string;
  installCommand: string;
  normalize(snapshot: UsageSnapshot | null | undefined, now?: number): NormalizedUsage;
  planFormat(account: Account | null, liveState: LiveState | null): PlanLine | null;
  enrichAccount(account: Account): Promise<Account>;
  /** The account with only the fields the plan line reads (what is kept and cached). */
  keepAccountFields(account: Account | null): Account | null;
  scanBanner?(buffer: string): { model: string | null; effort: string | null } | null;
  scanUsagePanel?(buffer: string): NormalizedUsage | null;
}

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A string that holds something, else null. */
export function nonEmptyText(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

/** A moment as an ISO text to the second, as the usage endpoints write them. */
export function isoSeconds(ms: number): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

export function capitalize(text: string): string {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

/** Copies the named members that hold a value (null and absent are left out). */
export function pick(source: unknown, keys: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (!isObject(source)) return out;
  for (const k of keys) if (source[k] !== undefined && source[k] !== null) out[k] = source[k];
  return out;
}

/** Puts the record under the key only when it holds something, so kept accounts carry no empty members. */
export function setIfAny(target: Record<string, unknown>, key: string, value: Record<string, unknown>): void {
  if (Object.keys(value).length) target[key] = value;
}
