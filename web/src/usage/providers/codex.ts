// Codex: its usage answer (rate-limit windows and a credit balance) and plan line.
import { scanCodexBanner, scanCodexUsagePanel } from '../scanners';
import {
  capitalize,
  invoke,
  isNum,
  isObject,
  isoSeconds,
  nonEmptyText,
  pick,
  setIfAny,
  type Account,
  type Bucket,
  type Credits,
  type LiveState,
  type NormalizedUsage,
  type PlanLine,
  type UsageProvider,
  type UsageSnapshot,
} from '../utils';

const WINDOWS: ReadonlyArray<[string, string, string]> = [
  ['primary_window', 'primary', '5-hour window'],
  ['secondary_window', 'secondary', 'Weekly window'],
];

// Our own mark: a prompt chevron and cursor on a rounded tile.
const ICON =
  '<svg class="cu-glyph cu-glyph-codex" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">' +
  '<defs><linearGradient id="cu-codex-mark" x1="0" y1="0" x2="0" y2="1">' +
  '<stop offset="0" stop-color="#B1A7FF"/><stop offset="0.5" stop-color="#7A9DFF"/><stop offset="1" stop-color="#3941FF"/>' +
  '</linearGradient></defs>' +
  '<rect x="0.5" y="0.5" width="15" height="15" rx="4" fill="var(--cu-codex-bg)"/>' +
  '<path d="M3.6 4.4 L7.4 8 L3.6 11.6 L5 12.9 L10.2 8 L5 3.1 Z M8.6 11.2 H12.6 V12.9 H8.6 Z" fill="url(#cu-codex-mark)"/>' +
  '</svg>';

const CSS = `
:root { --cu-codex-bg: #ffffff; }
:root[data-theme="light"] { --cu-codex-bg: #111118; }
.cu-chip[data-provider="codex"] .cu-glyph-codex { display: block; transform-origin: 50% 50%; }
.cu-chip[data-provider="codex"][data-level="amber"] .cu-glyph-codex { filter: drop-shadow(0 0 2px rgba(255,179,71,0.75)); animation: cu-codex-pulse 2.4s ease-in-out infinite; }
.cu-chip[data-provider="codex"][data-level="red"] .cu-glyph-codex { filter: drop-shadow(0 0 3px rgba(255,90,90,0.9)); animation: cu-codex-alarm 1.4s ease-in-out infinite; }
@keyframes cu-codex-pulse { 0%, 100% { transform: scale(1); } 50% { transform: scale(1.07); } }
@keyframes cu-codex-alarm {
  0%, 100% { transform: scale(1); filter: drop-shadow(0 0 3px rgba(255,90,90,0.9)); }
  40%, 60% { transform: scale(1.08); filter: drop-shadow(0 0 6px rgba(255,90,90,1)); }
}
`;

function normalize(snapshot: UsageSnapshot | null | undefined, now: number = Date.now()): NormalizedUsage {
  const raw = snapshot?.raw;
  if (!isObject(raw)) return { buckets: [], credits: null };
  const limits = isObject(raw.rate_limit) ? raw.rate_limit : {};
  const buckets: Bucket[] = [];
  for (const [key, id, name] of WINDOWS) {
    const win = limits[key];
    if (!isObject(win) || !isNum(win.used_percent)) continue;
    let reset_iso: string | null = null;
    if (isNum(win.reset_at)) reset_iso = isoSeconds(win.reset_at * 1000);
    else if (isNum(win.reset_after_seconds)) reset_iso = isoSeconds(now + win.reset_after_seconds * 1000);
    buckets.push({
      id,
      name,
      pct: win.used_percent,
      reset_iso,
      window_seconds: isNum(win.limit_window_seconds) ? win.limit_window_seconds : null,
    });
  }
  let credits: Credits | null = null;
  const c = raw.credits;
  if (isObject(c) && c.has_credits === true) {
    credits = { pct: null, used: null, limit: null, balance: c.balance, label: 'Credits balance' };
  }
  return { buckets, credits };
}

function planFormat(account: Account | null, liveState: LiveState | null): PlanLine | null {
  const plan = nonEmptyText(account?.plan_type);
  if (!account || !plan) return null;
  const config = isObject(account.__codexConfig) ? account.__codexConfig : {};
  const model = nonEmptyText(liveState?.model) ?? nonEmptyText(config.model);
  const effort = nonEmptyText(liveState?.effort) ?? nonEmptyText(config.effort);
  const note = [model, effort].filter(Boolean).join(' · ') || 'Codex account';
  return { label: capitalize(plan), note };
}

function keepAccountFields(account: Account | null): Account | null {
  if (!isObject(account)) return null;
  const kept: Account = pick(account, ['plan_type']);
  setIfAny(kept, '__codexConfig', pick(account.__codexConfig, ['model', 'effort']));
  return kept;
}

async function enrichAccount(account: Account): Promise<Account> {
  try {
    const config = await invoke<unknown>('codex_read_config');
    setIfAny(account, '__codexConfig', pick(config, ['model', 'effort']));
  } catch {
    // no readable config.toml
  }
  return account;
}

export const codexProvider: UsageProvider = {
  id: 'codex',
  label: 'Codex',
  short: 'CX',
  icon: ICON,
  css: CSS,
  invokeUsage: 'codex_get_usage',
  invokeAccount: 'codex_get_account',
  docsLabel: 'ChatGPT Codex usage',
  docsUrl: 'https://chatgpt.com/codex/settings/usage',
  endpointNote: 'chatgpt.com/backend-api/wham/usage',
  displayMode: 'used',
  loginCommand: 'codex login',
  installCommand: 'codex',
  normalize,
  planFormat,
  enrichAccount,
  keepAccountFields,
  scanBanner: scanCodexBanner,
  scanUsagePanel: scanCodexUsagePanel,
};
