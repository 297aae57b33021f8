import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { claudeUsageAnswer, codexUsageAnswer, installUsageBridge, type UsageBridgeAnswer } from '../../../tests/fakes/usage-bridge.js';
import { claudeProvider } from './providers/claude';
import { codexProvider } from './providers/codex';
import {
  appendSample,
  checkThresholds,
  chipView,
  classifyError,
  fixedPollSeconds,
  forecastFromHistory,
  placePopover,
  popoverBodyHtml,
  trendSvg,
  UsageTracker,
  type ChipInput,
  type Sample,
} from './tracker';
import { followCliStatus } from './index';
import type { Bucket, NormalizedUsage } from './utils';

const MIN = 60_000;
const HOUR = 60 * MIN;

class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) { return this.items.has(k) ? (this.items.get(k) as string) : null; }
  setItem(k: string, v: string) { this.items.set(k, String(v)); }
  removeItem(k: string) { this.items.delete(k); }
  clear() { this.items.clear(); }
}

const g = globalThis as Record<string, unknown>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-06-01T12:00:00Z'));
  g.localStorage = new MemoryStorage();
  g.window = globalThis;
  delete g.__orvexCliStatus;
});
afterEach(() => {
  vi.useRealTimers();
  delete g.__ORVEX__;
  delete g.window;
  delete g.localStorage;
});

function enabledTracker(provider = claudeProvider): UsageTracker {
  localStorage.setItem(`qv-usage-${provider.id}-enabled`, '1');
  return new UsageTracker(provider);
}

const usage = (...pcts: Array<number | null>): NormalizedUsage => ({
  buckets: pcts.map((pct, i) => ({ id: `b${i}`, name: `B${i}`, pct, reset_iso: null, window_seconds: null })),
  credits: null,
});

describe('error classification over the native error texts', () => {
  it.each([
    ['Claude Code credentials not found at ~/.claude/.credentials.json', 'install'],
    ['Codex not signed in — ~/.codex/auth.json missing', 'install'],
    ['Claude Code not signed in', 'install'],
    ['upstream 401 Unauthorized: {"error":"token_expired"}', 'auth'],
    ['upstream 403 Forbidden: {"error":{"type":"permission_error"}}', 'auth'],
    ['upstream 403: rate_limit exceeded', 'rate_limit'],
    ['upstream 403: rate limited', 'error'],
    ['upstream 429 Too Many Requests: {"type":"error","error":{"type":"rate_limit_error"}}', 'rate_limit'],
    ['upstream 500 Internal Server Error: oops', 'error'],
    ['upstream 503 Service Unavailable: Too Many Requests queued', 'rate_limit'],
    ['request failed: Timeout was reached', 'offline'],
    ['request failed (post-refresh): Could not resolve host', 'offline'],
    ['operation timed out after 15000 ms', 'offline'],
    ['parse json: syntax error while parsing value', 'error'],
    ['parse auth.json: unexpected end of input', 'error'],
    ['access_token missing from auth.json', 'error'],
    ['no home dir', 'error'],
  ])('%s → %s', (text, kind) => {
    expect(classifyError(text)).toBe(kind);
  });
});

describe('poll schedule', () => {
  it.each([
    [95, 10], [90, 10], [89.9, 20], [75, 20], [74.9, 45], [50, 45], [49.9, 60], [0, 60],
  ])('smart mode with the top window at %s%% waits %s minutes', (top, minutes) => {
    const t = enabledTracker();
    t.latest = usage(top, 3);
    expect(t.nextDelayMs).toBe(minutes * MIN);
  });

  it.each([
    [null, 300], ['10', 30], ['120', 120], ['30', 30], ['abc', 300], ['', 300], ['-5', 30],
  ])('fixed mode with qv-usage-poll-sec %j waits %s seconds', (stored, seconds) => {
    localStorage.setItem('qv-usage-poll-mode', 'fixed');
    if (stored !== null) localStorage.setItem('qv-usage-poll-sec', stored);
    expect(enabledTracker().nextDelayMs).toBe(seconds * 1000);
    expect(fixedPollSeconds(stored)).toBe(seconds);
  });

  it('rate limits back off 1, 2, 4, 8, 15, 15 minutes and one success resets', async () => {
    const limited: UsageBridgeAnswer = { err: 'upstream 429 Too Many Requests: {"error":"rate_limit_error"}' };
    const bridge = installUsageBridge({ claude_get_usage: [limited, limited, limited, limited, limited, limited, { ok: claudeUsageAnswer({ fiveHour: 80 }) }] });
    const t = enabledTracker();
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      await t.fetchNow(false);
      waits.push(t.nextDelayMs / MIN);
    }
    expect(waits).toEqual([1, 2, 4, 8, 15, 15]);
    expect(t.rateLimitStreak).toBe(6);
    await t.fetchNow(false);
    expect([t.rateLimitStreak, t.rateLimitUntil, t.error]).toEqual([0, 0, null]);
    expect(t.nextDelayMs).toBe(20 * MIN);
    expect(bridge.count('claude_get_usage')).toBe(7);
  });

  it('the armed timer polls again after the delay, one timer at a time', async () => {
    const bridge = installUsageBridge({ claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 92 }) }] });
    const t = enabledTracker();
    t.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.count('claude_get_usage')).toBe(1);
    t.scheduleNext();
    t.scheduleNext();
    await vi.advanceTimersByTimeAsync(10 * MIN - 1000);
    expect(bridge.count('claude_get_usage')).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.count('claude_get_usage')).toBe(2);
    t.pause();
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(bridge.count('claude_get_usage')).toBe(2);
  });

  it('a failure after a good reading keeps the data and its schedule', async () => {
    installUsageBridge({ claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 76 }) }, { err: 'request failed: connection refused' }] });
    const t = enabledTracker();
    await t.fetchNow(false);
    await t.fetchNow(false);
    expect(t.error).toBe('request failed: connection refused');
    expect(t.topPct()).toBe(76);
    expect(t.nextDelayMs).toBe(20 * MIN);
  });
});

describe('fetch gate', () => {
  it('does not fetch or re-arm while the tool is not ready, except by hand', async () => {
    const bridge = installUsageBridge({ claude_get_usage: [{ ok: claudeUsageAnswer() }] });
    g.__orvexCliStatus = { claude: { status: 'needs_auth', binary_path: '/usr/bin/claude', auth_hint: 'Please sign in.', expires_at: null } };
    const t = enabledTracker();
    await t.fetchNow(false);
    expect(bridge.count('claude_get_usage')).toBe(0);
    expect(t.pollTimer).toBeNull();
    await t.fetchNow(true);
    expect(bridge.count('claude_get_usage')).toBe(1);
  });

  it('a second call during a fetch does nothing', async () => {
    const bridge = installUsageBridge({ codex_get_usage: [{ ok: codexUsageAnswer(), ms: 50 }] });
    const t = enabledTracker(codexProvider);
    const first = t.fetchNow(false);
    await t.fetchNow(true);
    await vi.advanceTimersByTimeAsync(60);
    await first;
    expect(bridge.count('codex_get_usage')).toBe(1);
  });

  it('without the bridge nothing happens', async () => {
    const t = enabledTracker();
    await t.fetchNow(true);
    expect(t.latest).toBeNull();
  });
});

describe('a successful fetch', () => {
  it('stores the reading, a trimmed account and a history sample, then notifies', async () => {
    const resetsAt = new Date(Date.now() + 90 * MIN).toISOString();
    const bridge = installUsageBridge({
      claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 83, resetsAt }) }],
      claude_get_account: [{ ok: { subscription_type: 'max', rate_limit_tier: 'default_claude_max_20x', scopes: ['user:inference'], from_file: true } }],
      claude_read_settings: [{ ok: { env: { ANTHROPIC_API_KEY: 'sk-ant-secret' }, model: 'opus' } }],
    });
    const t = enabledTracker();
    await t.fetchNow(false);
    await vi.advanceTimersByTimeAsync(0);
    const cache = JSON.parse(localStorage.getItem('qv-usage-claude-cache') as string);
    expect(cache.at).toBe(Date.now());
    expect(cache.data.buckets.map((b: Bucket) => [b.id, b.pct])).toEqual([['five_hour', 83], ['seven_day', 12]]);
    expect(cache.account).toEqual({ subscription_type: 'max', rate_limit_tier: 'default_claude_max_20x', __claudeSettings: { model: 'opus' } });
    expect(localStorage.getItem('qv-usage-claude-cache')).not.toContain('sk-ant');
    expect(JSON.parse(localStorage.getItem('qv-usage-claude-history') as string)).toEqual([
      { t: Date.now(), top: 83, buckets: { five_hour: 83, seven_day: 12 } },
    ]);
    const notes = bridge.calls.filter((c) => c.name === 'plugin:notification|notify').map((c) => c.args);
    expect(notes).toEqual([
      { options: { title: 'Claude · 5-hour session at 83%', body: 'Resets 1h 30m.' } },
      { options: { title: 'Claude · 5-hour session at 83%', body: 'Resets 1h 30m.' } },
    ]);
    const names = bridge.calls.map((c) => c.name);
    expect(names.indexOf('claude_get_account')).toBeGreaterThan(names.indexOf('claude_get_usage'));
  });

  it('a failing account call keeps the previous account', async () => {
    installUsageBridge({ codex_get_usage: [{ ok: codexUsageAnswer() }], codex_get_account: [{ ok: { email: 'e', plan_type: 'plus', account_id: 'a' } }, { err: 'upstream 500 Internal Server Error: x' }] });
    const t = enabledTracker(codexProvider);
    await t.fetchNow(false);
    await t.fetchNow(false);
    expect(t.account).toEqual({ plan_type: 'plus' });
    expect(t.error).toBeNull();
  });

  it('a refused permission sends nothing but records the threshold', async () => {
    const bridge = installUsageBridge({
      claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 55 }) }],
      'plugin:notification|is_permission_granted': [{ ok: false }],
      'plugin:notification|request_permission': [{ ok: 'denied' }],
    });
    const t = enabledTracker();
    await t.fetchNow(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.count('plugin:notification|notify')).toBe(0);
    expect(JSON.parse(localStorage.getItem('qv-usage-claude-thresholds') as string)).toEqual({ 'five_hour|2030-01-01T15:00:00Z': 50 });
  });

  it('notifications switched off send nothing and keep the state', async () => {
    localStorage.setItem('qv-usage-notify', '0');
    const bridge = installUsageBridge({ claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 99 }) }] });
    await enabledTracker().fetchNow(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls.some((c) => c.name.startsWith('plugin:notification'))).toBe(false);
    expect(localStorage.getItem('qv-usage-claude-thresholds')).toBeNull();
  });
});

describe('history and forecast', () => {
  const T0 = Date.parse('2026-06-01T00:00:00Z');
  const sample = (t: number, pct: number, id = 'five_hour'): Sample => ({ t, top: pct, buckets: { [id]: pct } });

  it('keeps the newest 288 samples', () => {
    let h: Sample[] = [];
    for (let i = 0; i < 289; i++) h = appendSample(h, sample(i, i));
    expect(h).toHaveLength(288);
    expect(h[0].t).toBe(1);
    expect(appendSample('garbage', sample(5, 5))).toHaveLength(1);
  });

  it('fits a line: 10 % then 20 % an hour later reaches the limit in 8 hours', () => {
    const h = [sample(T0, 10), sample(T0 + HOUR, 20)];
    const f = forecastFromHistory(h, 'five_hour', new Date(T0 + 6 * HOUR).toISOString(), T0 + HOUR);
    expect(f).toMatchObject({ samples: 2, safe: true, etaIso: new Date(T0 + 9 * HOUR).toISOString().replace('.000', '') });
    expect(f?.rate).toBeCloseTo(10);
    expect(f?.pct_now).toBeCloseTo(20);
    expect(forecastFromHistory(h, 'five_hour', new Date(T0 + 10 * HOUR).toISOString(), T0 + HOUR)?.safe).toBe(false);
  });

  it.each([
    ['two samples 30 s apart', [sample(T0, 10), sample(T0 + 30_000, 20)], null],
    ['a single sample', [sample(T0, 10)], null],
    ['other buckets only', [sample(T0, 10, 'x'), sample(T0 + HOUR, 20, 'x')], null],
  ])('no forecast for %s', (_n, h, result) => {
    expect(forecastFromHistory(h, 'five_hour', null, T0 + HOUR)).toBe(result);
  });

  it.each([
    ['flat', [10, 10], null],
    ['falling', [30, 20], null],
    ['beyond 60 days', [10, 10.05], null],
    ['already full', [99, 101], null],
  ])('no ETA when %s, and the result is safe', (_n, [a, b], eta) => {
    const f = forecastFromHistory([sample(T0, a), sample(T0 + HOUR, b)], 'five_hour', new Date(T0 + 2 * HOUR).toISOString(), T0 + HOUR);
    expect(f?.etaIso).toBe(eta);
    expect(f?.safe).toBe(true);
  });

  it('a slope of exactly 0.01 points per hour gives no ETA; just above it does', () => {
    const at = (b: number) => forecastFromHistory([sample(T0, 90), sample(T0 + 6.25 * HOUR, b)], 'five_hour', null, T0 + 6.25 * HOUR);
    expect(at(90.0625)?.rate).toBe(0.01);
    expect(at(90.0625)?.etaIso).toBeNull();
    expect(at(90.125)?.etaIso).toBe(new Date(T0 + 6.25 * HOUR + (9.875 / 0.02) * HOUR).toISOString().replace('.000', ''));
  });

  it('uses only the last 24 samples of the bucket', () => {
    const h: Sample[] = [];
    for (let i = 0; i < 30; i++) h.push(sample(T0 + i * HOUR, i < 6 ? 90 : 10 + (i - 6)));
    const f = forecastFromHistory(h, 'five_hour', null, T0 + 29 * HOUR);
    expect(f?.samples).toBe(24);
    expect(f?.rate).toBeCloseTo(1);
  });
});

describe('threshold notices', () => {
  const NOW = Date.parse('2026-06-01T12:00:00Z');
  const RESET = '2026-06-01T14:00:00Z';
  const bucket = (pct: number | null, reset: string | null = RESET): Bucket => ({ id: 'five_hour', name: '5-hour session', pct, reset_iso: reset, window_seconds: null });
  const run = (state: unknown, pct: number | null, reset?: string | null) => checkThresholds(state, [bucket(pct, reset)], 'Claude', NOW);

  it.each([
    ['a jump to 96 sends 50, 80 and 95', {}, 96, [50, 80, 95].length, 95],
    ['85 after 80 sends nothing', { 'five_hour|2026-06-01T14:00:00Z': 80 }, 85, 0, 80],
    ['95 after 80 sends one', { 'five_hour|2026-06-01T14:00:00Z': 80 }, 95, 1, 95],
    ['49.9 sends nothing', {}, 49.9, 0, undefined],
    ['39 re-arms the window', { 'five_hour|2026-06-01T14:00:00Z': 50 }, 39, 0, undefined],
    ['45 keeps the state', { 'five_hour|2026-06-01T14:00:00Z': 50 }, 45, 0, 50],
  ])('%s', (_n, state, pct, count, kept) => {
    const { state: after, notices } = run(state, pct);
    expect(notices).toHaveLength(count);
    expect(after['five_hour|2026-06-01T14:00:00Z']).toBe(kept);
  });

  it('titles and bodies name the window, the percentage and the reset', () => {
    expect(run({}, 52.4).notices).toEqual([{ title: 'Claude · 5-hour session at 52%', body: 'Resets 2h 0m.' }]);
  });

  it('climbs again after a re-arm and starts afresh for a new reset time', () => {
    let s = run({}, 55).state;
    s = run(s, 39).state;
    expect(run(s, 52).notices).toHaveLength(1);
    expect(run({ 'five_hour|2026-06-01T14:00:00Z': 95 }, 60, '2026-06-01T19:00:00Z').notices).toHaveLength(1);
  });

  it('ignores scraped windows without a reset and prunes entries 14 days past their reset', () => {
    expect(run({}, 99, null).notices).toEqual([]);
    const old = { 'x|2026-05-17T11:59:00Z': 95, 'y|2026-05-18T12:01:00Z': 95, 'z|not-a-time': 50 };
    expect(Object.keys(run(old, 10).state).sort()).toEqual(['y|2026-05-18T12:01:00Z', 'z|not-a-time']);
  });
});

describe('chip rules, first match wins', () => {
  const base: ChipInput = {
    provider: claudeProvider,
    cli: null,
    error: null,
    latest: usage(42, 10),
    topPct: 42,
    lastFetchAt: Date.parse('2026-06-01T11:00:00Z'),
    rateLimitUntil: 0,
    now: Date.parse('2026-06-01T12:00:00Z'),
  };
  const view = (o: Partial<ChipInput>) => chipView({ ...base, ...o });
  const ready = { status: 'ready' };

  it.each([
    ['not installed removes even with data', { cli: { status: 'not_installed' } }, { kind: 'remove' }],
    ['needs_auth asks to sign in', { cli: { status: 'needs_auth', auth_hint: 'Please sign in. Run `claude /login` in a terminal.' } },
      { kind: 'show', level: 'amber', label: 'sign in', title: 'Claude — Please sign in. Run `claude /login` in a terminal.' }],
    ['needs_auth without a hint', { cli: { status: 'needs_auth', auth_hint: null } }, { title: 'Claude — Please sign in.' }],
    ['install error removes', { cli: ready, error: 'Claude Code credentials not found at ~/.claude/.credentials.json' }, { kind: 'remove' }],
    ['auth error without data removes', { error: 'upstream 401 Unauthorized: x', latest: null, topPct: 0 }, { kind: 'remove' }],
    ['auth error with data', { error: 'upstream 401 Unauthorized: x' }, { level: 'amber', label: '42% re-auth' }],
    ['rate limit with data', { error: 'upstream 429 Too Many Requests: x', rateLimitUntil: Date.parse('2026-06-01T12:01:00Z') }, { level: 'amber', label: '42% ·429' }],
    ['rate limit without data', { error: 'upstream 429 Too Many Requests: x', latest: null, topPct: 0 }, { level: 'red', label: 'limited' }],
    ['offline', { error: 'request failed: dns error' }, { level: 'amber', label: 'offline', title: 'Claude — No internet connection. Will retry automatically.' }],
    ['other error', { error: 'parse json: bad' }, { level: 'red', label: 'err', title: 'Claude — parse json: bad' }],
    ['plain reading', {}, { level: 'green', label: '42%', title: 'Claude — B0: 42% used · B1: 10% used', flash: true }],
    ['red reading', { latest: usage(93.6, null), topPct: 93.6 }, { level: 'red', label: '94%', title: 'Claude — B0: 94% used · B1: 0% used' }],
    ['no data yet', { latest: null, topPct: 0 }, { level: 'dim', label: '—', title: 'Claude usage' }],
  ] as const)('%s', (_n, input, expected) => {
    expect(view(input as Partial<ChipInput>)).toMatchObject(expected);
  });

  it('the rate-limit title counts down the back-off and names the last sync', () => {
    const v = view({ error: 'upstream 429 Too Many Requests: x', rateLimitUntil: base.now + 61_500 });
    expect(v.kind === 'show' && v.title).toMatch(/^Claude — Claude usage endpoint rate-limited you\. Backing off — retrying in 62s\. · last sync /);
    const codex = chipView({ ...base, provider: codexProvider, error: 'upstream 403 Forbidden: x' });
    expect(codex.kind === 'show' && codex.title).toMatch(/^Codex — token expired\. Run `codex login` to refresh · last sync /);
  });
});

describe('popover', () => {
  it('opens above a chip near the bottom, below one at the top, inside the window', () => {
    expect(placePopover({ top: 760, bottom: 780, right: 1200 }, 340, 500, 1280, 800)).toEqual({ left: 860, top: 252, maxHeight: 500 });
    expect(placePopover({ top: 8, bottom: 28, right: 1200 }, 340, 300, 1280, 800)).toEqual({ left: 860, top: 34, maxHeight: 300 });
    expect(placePopover({ top: 8, bottom: 28, right: 100 }, 340, 1000, 1280, 800)).toEqual({ left: 8, top: 24, maxHeight: 768 });
  });

  const input = (o: Partial<Parameters<typeof popoverBodyHtml>[0]>) =>
    popoverBodyHtml({ provider: codexProvider, latest: null, error: null, detail: false, lastFetchAt: 0, passiveAt: 0, history: [], now: Date.now(), ...o });

  it.each([
    [{}, 'No data yet. Click ⟳ to load.'],
    [{ error: 'upstream 401 Unauthorized: x' }, 'Sign-in needed. Run <code>codex login</code> in a terminal.'],
    [{ error: 'Codex not signed in — ~/.codex/auth.json missing' }, 'Codex CLI not found. Install it to enable usage tracking.'],
    [{ error: 'request failed: x' }, '📡 No internet. Will retry automatically.'],
    [{ error: 'upstream 429 Too Many Requests: x' }, '⏳ Rate-limited by the provider.'],
    [{ error: 'boom <script>' }, 'boom &lt;script&gt;'],
    [{ latest: { buckets: [], credits: null } }, 'No usage data available.'],
    [{ latest: usage(30), error: 'upstream 429 Too Many Requests: x', lastFetchAt: 1 }, 'Provider rate-limited us. Showing cached data; auto-retrying.'],
    [{ latest: usage(30), error: 'upstream 500 Internal Server Error: <b>', passiveAt: 5 }, '⚠ upstream 500 Internal Server Error: &lt;b&gt;'],
  ])('body for %j', (o, text) => {
    expect(input(o as never)).toContain(text);
  });

  it('rows show the used share, the reset and in detail mode the window and the other share', () => {
    const latest: NormalizedUsage = {
      buckets: [{ id: 'primary', name: '5-hour window', pct: 7.25, reset_iso: new Date(Date.now() + 90 * MIN).toISOString(), window_seconds: 18000 }],
      credits: { pct: null, used: null, limit: null, balance: '0', label: 'Credits balance' },
    };
    const plain = input({ latest });
    expect(plain).toContain('7% <span class="cu-mode">used</span>');
    expect(plain).toContain('resets 1h 30m');
    expect(plain).toContain('title="93% left"');
    expect(plain).toContain('balance 0');
    expect(plain.match(/cu-bar/g)).toHaveLength(1);
    const detail = input({ latest, detail: true });
    expect(detail).toContain('7.3% <span class="cu-mode">used</span>');
    expect(detail).toContain('5h window');
  });

  it('credits in a known currency show used and limit', () => {
    const html = input({ latest: { buckets: [], credits: { pct: 24.68, used: 12.34, limit: 50, currency: 'EUR', label: 'Pay-as-you-go credits' } } });
    expect(html).toContain('€12.34 / €50.00');
    expect(html).toContain('25% used');
  });

  it('the forecast box names the earliest ETA and its verdict; the trend needs two samples', () => {
    const now = Date.now();
    const reset = new Date(now + 2 * HOUR).toISOString();
    const latest: NormalizedUsage = { buckets: [{ id: 'primary', name: '5-hour window', pct: 60, reset_iso: reset, window_seconds: null }], credits: null };
    const history = [{ t: now - HOUR, top: 40, buckets: { primary: 40 } }, { t: now, top: 60, buckets: { primary: 60 } }];
    const html = input({ latest, history });
    expect(html).toContain('Forecast · 5-hour window');
    expect(html).toContain('At <b>20.00%/hour</b>, limit in <b>2h 0m</b> · will hit 100% <b>before</b> reset');
    expect(html).toContain('Trend · last 2 samples');
    expect(input({ latest, history: history.slice(1) })).not.toContain('Trend');
  });

  it('draws the trend scaled to at least 100 in the colour of the last value', () => {
    const svg = trendSvg([0, 50, 95], 'claude');
    expect(svg).toContain('M2.0 42.0 L154.0 22.0 L306.0 4.0');
    expect(svg).toContain('stroke="var(--red)"');
    expect(svg).toContain('id="cu-grad-claude"');
    expect(trendSvg([10, 200], 'codex')).toContain('M2.0 40.0 L306.0 2.0');
  });
});

// Just enough of a page for a chip: the toolbar status area and its elements.
function fakeToolbar() {
  const area = {
    children: [] as FakeElement[],
    get firstChild() { return this.children[0] ?? null; },
    insertBefore(el: FakeElement) { this.children.unshift(el); el.parent = area; },
  };
  class FakeElement {
    parent: typeof area | null = null;
    classes = new Set<string>();
    dataset: Record<string, string> = {};
    id = '';
    title = '';
    innerHTML = '';
    offsetWidth = 0;
    label = { textContent: '' };
    classList = {
      add: (c: string) => void this.classes.add(c),
      remove: (c: string) => void this.classes.delete(c),
      contains: (c: string) => this.classes.has(c),
      toggle: (c: string, on?: boolean) => void ((on ?? !this.classes.has(c)) ? this.classes.add(c) : this.classes.delete(c)),
    };
    set className(v: string) { this.classes = new Set(v.split(/\s+/).filter(Boolean)); }
    get className() { return [...this.classes].join(' '); }
    addEventListener() {}
    querySelector(sel: string) { return sel === '.cu-label' ? this.label : null; }
    remove() { if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this); this.parent = null; }
  }
  g.document = {
    querySelector: (sel: string) => (sel === '.toolbar .status' ? area : null),
    createElement: () => new FakeElement(),
  };
  return area;
}

describe('chip life', () => {
  afterEach(() => {
    delete g.document;
  });
  const status = (s: string) => ({ status: s, binary_path: s === 'not_installed' ? null : '/usr/bin/codex', auth_hint: null, expires_at: null });

  it('a chip that comes back for a sign-in after the tool was installed does not spin', async () => {
    const area = fakeToolbar();
    installUsageBridge({ codex_get_usage: [{ ok: codexUsageAnswer() }] });
    g.__orvexCliStatus = { codex: status('not_installed') };
    const t = new UsageTracker(codexProvider);
    t.setEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(area.children).toHaveLength(0);
    // The tool gets installed, not yet signed in: the status report redraws the chip.
    g.__orvexCliStatus = { codex: status('needs_auth') };
    t.renderChip();
    expect(area.children).toHaveLength(1);
    expect(area.children[0].label.textContent).toBe('sign in');
    expect(area.children[0].className).toBe('cu-chip');
  });
});

describe('following the tools\u2019 sign-in state', () => {
  let events: EventTarget;
  beforeEach(() => {
    events = new EventTarget();
    g.addEventListener = events.addEventListener.bind(events);
    g.dispatchEvent = events.dispatchEvent.bind(events);
  });
  afterEach(() => {
    delete g.addEventListener;
    delete g.dispatchEvent;
  });
  const report = (claude: string) => {
    g.__orvexCliStatus = { claude: { status: claude }, codex: { status: 'ready' } };
    dispatchEvent(new CustomEvent('orvex-cli-status', { detail: g.__orvexCliStatus }));
  };

  it.each([
    ['needs_auth', 'ready', 1],
    ['ready', 'ready', 1],
    ['needs_auth', 'needs_auth', 0],
  ])('status %s at start, first report %s: %s fetches', async (atStart, first, fetches) => {
    const bridge = installUsageBridge({ claude_get_usage: [{ ok: claudeUsageAnswer() }] });
    g.__orvexCliStatus = { claude: { status: atStart }, codex: { status: 'ready' } };
    const trackers = { claude: enabledTracker(), codex: new UsageTracker(codexProvider) };
    trackers.claude.start();
    await vi.advanceTimersByTimeAsync(0);
    followCliStatus(trackers);
    report(first);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.count('claude_get_usage')).toBe(fetches);
  });
});

describe('focus during a rate-limit back-off', () => {
  it('waits out the back-off instead of asking at once', async () => {
    const bridge = installUsageBridge({ claude_get_usage: [{ err: 'upstream 429 Too Many Requests: {"error":"rate_limit_error"}' }] });
    const t = enabledTracker();
    await t.fetchNow(false);
    t.pause();
    await vi.advanceTimersByTimeAsync(20_000);
    t.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.count('claude_get_usage')).toBe(1);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(bridge.count('claude_get_usage')).toBe(2);
    // Once the back-off is over, a focus after 30 idle minutes asks at once again.
    t.pause();
    await vi.advanceTimersByTimeAsync(3 * MIN);
    t.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.count('claude_get_usage')).toBe(3);
  });
});
