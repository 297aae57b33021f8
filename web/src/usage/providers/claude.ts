// Claude Code: its usage answer, plan line and model/effort sources.
import { scanClaudeBanner, scanClaudeUsagePanel } from '../scanners';
import {
  capitalize,
  invoke,
  isNum,
  isObject,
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

const BUCKETS: ReadonlyArray<[string, string]> = [
  ['five_hour', '5-hour session'],
  ['seven_day', 'Weekly · all models'],
  ['seven_day_sonnet', 'Weekly · Sonnet'],
  ['seven_day_opus', 'Weekly · Opus'],
];

const ENV_KEYS = ['ANTHROPIC_MODEL', 'CLAUDE_CODE_MODEL', 'CLAUDE_CODE_EFFORT_LEVEL'] as const;

const PLAN_LABELS: Record<string, string> = { max: 'Max', pro: 'Pro', team: 'Team', enterprise: 'Enterprise' };

// Pixel rows of the chip glyph: [row, first cell, last cell].
const GLYPH_RUNS: ReadonlyArray<[number, number, number]> = [
  [0, 4, 4], [0, 8, 8], [2, 3, 9], [3, 2, 10], [4, 0, 12], [5, 2, 10],
  [6, 2, 2], [6, 4, 4], [6, 8, 8], [6, 10, 10], [7, 2, 2], [7, 4, 4], [7, 8, 8], [7, 10, 10],
];

const ICON =
  '<svg class="cu-glyph cu-glyph-claude" viewBox="0 0 13 9" width="13" height="9" shape-rendering="crispEdges" aria-hidden="true">' +
  GLYPH_RUNS.map(([y, a, b]) => `<rect x="${a}" y="${y}" width="${b - a + 1}" height="1" fill="currentColor"/>`).join('') +
  '</svg>';

const CSS = `
.cu-chip[data-provider="claude"] .cu-glyph-claude { color: #f2a267; transform-origin: 50% 100%; }
:root[data-theme="light"] .cu-chip[data-provider="claude"] .cu-glyph-claude { color: #e37963; }
.cu-chip[data-provider="claude"][data-level="green"] .cu-glyph-claude { animation: cu-claude-bob 2.8s ease-in-out infinite; }
.cu-chip[data-provider="claude"][data-level="amber"] .cu-glyph-claude,
:root[data-theme="light"] .cu-chip[data-provider="claude"][data-level="amber"] .cu-glyph-claude { color: #ffb347; filter: drop-shadow(0 0 2px rgba(255,179,71,0.7)); }
.cu-chip[data-provider="claude"][data-level="red"] .cu-glyph-claude,
:root[data-theme="light"] .cu-chip[data-provider="claude"][data-level="red"] .cu-glyph-claude { color: #ff5a5a; filter: drop-shadow(0 0 3px rgba(255,90,90,0.95)); animation: cu-claude-wiggle 0.5s ease-in-out infinite; }
@keyframes cu-claude-bob { 0%, 100% { transform: translateY(0); } 50% { transform: translateY(-1px); } }
@keyframes cu-claude-wiggle {
  0%, 100% { transform: translateX(0) rotate(0); }
  25% { transform: translateX(-1px) rotate(-7deg); }
  75% { transform: translateX(1px) rotate(7deg); }
}
`;

/** A Claude model id or alias as people say it ("claude-opus-4-7[1m]" → "Opus 4.7 (1M)"). */
export function prettyClaudeModel(model: unknown): string | null {
  if (typeof model !== 'string' || model === '') return null;
  const lower = model.toLowerCase();
  if (lower === 'sonnet' || lower === 'opus' || lower === 'haiku') return capitalize(lower);
  // A minor version is one or two digits: the eight of a date suffix are not one.
  const m = /^claude-([a-z]+)-(\d+)-(\d{1,2})(?!\d)(?:\[([^\]]*)\])?/.exec(lower);
  if (!m) return model;
  const context = m[4] ? ` (${m[4].toUpperCase()})` : '';
  return `${capitalize(m[1])} ${m[2]}.${m[3]}${context}`;
}

function planDefaultModel(subscriptionType: string): string {
  return subscriptionType === 'max' || subscriptionType === 'team_premium' ? 'Opus 4.7' : 'Sonnet 4.6';
}

function normalize(snapshot: UsageSnapshot | null | undefined): NormalizedUsage {
  const raw = snapshot?.raw;
  if (!isObject(raw)) return { buckets: [], credits: null };
  const buckets: Bucket[] = [];
  for (const [key, name] of BUCKETS) {
    const win = raw[key];
    if (!isObject(win) || !isNum(win.utilization)) continue;
    buckets.push({
      id: key,
      name,
      pct: win.utilization,
      reset_iso: typeof win.resets_at === 'string' ? win.resets_at : null,
      window_seconds: null,
    });
  }
  let credits: Credits | null = null;
  const extra = raw.extra_usage;
  if (isObject(extra) && extra.is_enabled === true) {
    // The endpoint counts credits in cents.
    credits = {
      pct: isNum(extra.utilization) ? extra.utilization : 0,
      used: isNum(extra.used_credits) ? extra.used_credits / 100 : 0,
      limit: isNum(extra.monthly_limit) ? extra.monthly_limit / 100 : 0,
      currency: nonEmptyText(extra.currency) ?? 'USD',
      label: 'Pay-as-you-go credits',
    };
  }
  return { buckets, credits };
}

function planFormat(account: Account | null, liveState: LiveState | null): PlanLine | null {
  const type = nonEmptyText(account?.subscription_type);
  if (!account || !type) return null;
  let label = PLAN_LABELS[type] ?? capitalize(type);
  const tier = typeof account.rate_limit_tier === 'string' ? /(\d+x)/.exec(account.rate_limit_tier) : null;
  if (tier) label += ` · ${tier[1]}`;

  const probe = isObject(account.__liveProbe) ? account.__liveProbe : {};
  const shellEnv = isObject(account.__shellEnv) ? account.__shellEnv : {};
  const settings = isObject(account.__claudeSettings) ? account.__claudeSettings : {};
  const env = isObject(settings.env) ? settings.env : {};

  const model =
    nonEmptyText(liveState?.model) ??
    prettyClaudeModel(probe.model) ??
    prettyClaudeModel(shellEnv.CLAUDE_CODE_MODEL) ??
    prettyClaudeModel(shellEnv.ANTHROPIC_MODEL) ??
    prettyClaudeModel(env.CLAUDE_CODE_MODEL) ??
    prettyClaudeModel(env.ANTHROPIC_MODEL) ??
    prettyClaudeModel(settings.model) ??
    planDefaultModel(type);
  const effort =
    nonEmptyText(liveState?.effort) ??
    nonEmptyText(probe.effort)?.toLowerCase() ??
    nonEmptyText(shellEnv.CLAUDE_CODE_EFFORT_LEVEL) ??
    nonEmptyText(env.CLAUDE_CODE_EFFORT_LEVEL) ??
    nonEmptyText(settings.effortLevel) ??
    'medium';
  const note = [model, effort].filter(Boolean).join(' · ') || 'Claude subscription';
  return { label, note };
}

// The settings file's "env" can hold tokens and keys: only the members the
// plan line reads are kept in memory and in the cache.
function keepSettingsFields(settings: unknown): Record<string, unknown> | null {
  if (!isObject(settings)) return null;
  const kept = pick(settings, ['model', 'effortLevel']);
  setIfAny(kept, 'env', pick(settings.env, ENV_KEYS));
  return kept;
}

function keepAccountFields(account: Account | null): Account | null {
  if (!isObject(account)) return null;
  const kept: Account = pick(account, ['subscription_type', 'rate_limit_tier']);
  const settings = keepSettingsFields(account.__claudeSettings);
  if (settings) kept.__claudeSettings = settings;
  setIfAny(kept, '__shellEnv', pick(account.__shellEnv, ENV_KEYS));
  setIfAny(kept, '__liveProbe', pick(account.__liveProbe, ['model', 'effort']));
  return kept;
}

async function enrichAccount(account: Account): Promise<Account> {
  try {
    const settings = await invoke<unknown>('claude_read_settings');
    const kept = keepSettingsFields(settings);
    if (isObject(settings) && Object.keys(settings).length && kept) account.__claudeSettings = kept;
  } catch {
    // no readable settings file: the plan line falls back further
  }
  try {
    const env = await invoke<unknown>('shell_env_scan', { keys: [...ENV_KEYS] });
    if (isObject(env) && Object.keys(env).length) account.__shellEnv = pick(env, ENV_KEYS);
  } catch {
    // shell start-up files unreadable
  }
  try {
    const live = await invoke<unknown>('claude_live_state');
    if (isObject(live) && (nonEmptyText(live.model) || nonEmptyText(live.effort))) account.__liveProbe = pick(live, ['model', 'effort']);
  } catch {
    // no transcript yet
  }
  return account;
}

export const claudeProvider: UsageProvider = {
  id: 'claude',
  label: 'Claude',
  short: 'CL',
  icon: ICON,
  css: CSS,
  invokeUsage: 'claude_get_usage',
  invokeAccount: 'claude_get_account',
  docsLabel: 'claude.ai usage settings',
  docsUrl: 'https://claude.ai/settings/usage',
  endpointNote: 'api.anthropic.com/api/oauth/usage',
  displayMode: 'used',
  loginCommand: 'claude /login',
  installCommand: 'claude',
  normalize,
  planFormat,
  enrichAccount,
  keepAccountFields,
  scanBanner: scanClaudeBanner,
  scanUsagePanel: scanClaudeUsagePanel,
};
