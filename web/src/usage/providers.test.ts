import { afterEach, describe, expect, it } from 'vitest';
import { claudeUsageAnswer, codexUsageAnswer, installUsageBridge } from '../../../tests/fakes/usage-bridge.js';
import { claudeProvider, prettyClaudeModel } from './providers/claude';
import { codexProvider } from './providers/codex';

afterEach(() => {
  delete (globalThis as { __ORVEX__?: unknown }).__ORVEX__;
});

describe('Claude answers', () => {
  it('makes buckets only for windows with a numeric utilisation, in table order', () => {
    const usage = claudeProvider.normalize(claudeUsageAnswer({ fiveHour: 37, weekly: null }));
    expect(usage.buckets).toEqual([{ id: 'five_hour', name: '5-hour session', pct: 37, reset_iso: '2030-01-01T15:00:00Z', window_seconds: null }]);
    expect(usage.credits).toBeNull();
  });

  it.each([
    ['disabled', { is_enabled: false, used_credits: 1234, monthly_limit: 5000 }, null],
    ['in cents', { is_enabled: true, used_credits: 1234, monthly_limit: 5000, utilization: 24.68, currency: 'EUR' },
      { pct: 24.68, used: 12.34, limit: 50, currency: 'EUR', label: 'Pay-as-you-go credits' }],
    ['mistyped', { is_enabled: true, used_credits: 'x', monthly_limit: null, utilization: null, currency: null },
      { pct: 0, used: 0, limit: 0, currency: 'USD', label: 'Pay-as-you-go credits' }],
  ])('extra usage %s', (_name, extra, credits) => {
    expect(claudeProvider.normalize(claudeUsageAnswer({ extra })).credits).toEqual(credits);
  });

  it.each([[{}], [{ raw: null }], [{ raw: 'x' }], [null]])('no raw answer gives nothing: %j', (snap) => {
    expect(claudeProvider.normalize(snap as never)).toEqual({ buckets: [], credits: null });
  });
});

describe('Codex answers', () => {
  const NOW = Date.parse('2026-06-01T12:00:00Z');
  it('takes reset_at over reset_after_seconds and keeps the window length', () => {
    const usage = codexProvider.normalize(codexUsageAnswer({ primary: 22, resetAt: 1780315200 }), NOW);
    expect(usage.buckets[0]).toEqual({ id: 'primary', name: '5-hour window', pct: 22, reset_iso: '2026-06-01T12:00:00Z', window_seconds: 18000 });
    expect(usage.buckets[1].id).toBe('secondary');
  });

  it('falls back to reset_after_seconds, then to no reset', () => {
    const raw = { rate_limit: { primary_window: { used_percent: 5, reset_after_seconds: 90 }, secondary_window: { used_percent: 'x' } } };
    const usage = codexProvider.normalize({ raw }, NOW);
    expect(usage.buckets).toEqual([{ id: 'primary', name: '5-hour window', pct: 5, reset_iso: '2026-06-01T12:01:30Z', window_seconds: null }]);
    const bare = codexProvider.normalize({ raw: { rate_limit: { primary_window: { used_percent: 5 } } } }, NOW);
    expect(bare.buckets[0].reset_iso).toBeNull();
  });

  it('shows a credit balance without a bar, and nothing when there are no credits', () => {
    expect(codexProvider.normalize({ raw: { credits: { has_credits: true, balance: '0' } } }).credits)
      .toEqual({ pct: null, used: null, limit: null, balance: '0', label: 'Credits balance' });
    expect(codexProvider.normalize(codexUsageAnswer()).credits).toBeNull();
    expect(codexProvider.normalize({ raw: {} }).buckets).toEqual([]);
  });
});

describe('plan lines', () => {
  it.each([
    ['claude-sonnet-4-6', 'Sonnet 4.6'],
    ['claude-opus-4-7[1m]', 'Opus 4.7 (1M)'],
    ['OPUS', 'Opus'],
    ['gpt-5', 'gpt-5'],
    ['claude-opus-4-1-20250805', 'Opus 4.1'],
    ['claude-sonnet-4-20250514', 'claude-sonnet-4-20250514'],
    ['', null],
    [undefined, null],
  ])('prettyClaudeModel(%s) = %s', (id, pretty) => {
    expect(prettyClaudeModel(id)).toBe(pretty);
  });

  it.each([
    ['no plan', {}, null, null],
    ['team_premium, nothing set', { subscription_type: 'team_premium' }, null, { label: 'Team_premium', note: 'Opus 4.7 · medium' }],
    ['max with a 5x tier', { subscription_type: 'max', rate_limit_tier: 'default_claude_max_5x' }, null, { label: 'Max · 5x', note: 'Opus 4.7 · medium' }],
    ['pro, tier without multiplier', { subscription_type: 'pro', rate_limit_tier: 'default_claude_ai' }, null, { label: 'Pro', note: 'Sonnet 4.6 · medium' }],
    ['settings model and effort', { subscription_type: 'pro', __claudeSettings: { model: 'claude-opus-4-6', effortLevel: 'high', env: { ANTHROPIC_MODEL: 'claude-haiku-4-5' } } }, null,
      { label: 'Pro', note: 'Haiku 4.5 · high' }],
    ['shell env before settings', { subscription_type: 'pro', __shellEnv: { CLAUDE_CODE_MODEL: 'sonnet', CLAUDE_CODE_EFFORT_LEVEL: 'low' }, __claudeSettings: { model: 'opus' } }, null,
      { label: 'Pro', note: 'Sonnet · low' }],
    ['live banner first', { subscription_type: 'max', __liveProbe: { model: 'claude-sonnet-4-6', effort: 'HIGH' } }, { model: 'Opus 4.7 (1M context)', effort: null, at: 1 },
      { label: 'Max', note: 'Opus 4.7 (1M context) · high' }],
  ])('Claude: %s', (_name, account, live, line) => {
    expect(claudeProvider.planFormat(account, live)).toEqual(line);
  });

  it.each([
    ['no plan', { email: 'a@b' }, null, null],
    ['plan only', { plan_type: 'plus' }, null, { label: 'Plus', note: 'Codex account' }],
    ['config', { plan_type: 'pro', __codexConfig: { model: 'gpt-5-codex', effort: 'high' } }, null, { label: 'Pro', note: 'gpt-5-codex · high' }],
    ['live wins', { plan_type: 'pro', __codexConfig: { model: 'gpt-5', effort: null } }, { model: 'gpt-5.1', effort: 'low', at: 1 }, { label: 'Pro', note: 'gpt-5.1 · low' }],
  ])('Codex: %s', (_name, account, live, line) => {
    expect(codexProvider.planFormat(account, live)).toEqual(line);
  });
});

describe('account enrichment keeps only what the plan line reads', () => {
  it('drops the settings file secrets and skips failing calls', async () => {
    const bridge = installUsageBridge({
      claude_read_settings: [{ ok: { model: 'opus', effortLevel: 'high', env: { ANTHROPIC_API_KEY: 'sk-secret', CLAUDE_CODE_MODEL: 'sonnet', AWS_SECRET_ACCESS_KEY: 'x' }, apiKeyHelper: '/bin/k' } }],
      shell_env_scan: [{ err: 'scan failed' }],
      claude_live_state: [{ ok: { model: null, effort: null } }],
    });
    const account = claudeProvider.keepAccountFields(await claudeProvider.enrichAccount({ subscription_type: 'max', scopes: ['user:inference'], from_file: true }));
    expect(account).toEqual({ subscription_type: 'max', __claudeSettings: { model: 'opus', effortLevel: 'high', env: { CLAUDE_CODE_MODEL: 'sonnet' } } });
    expect(JSON.stringify(account)).not.toMatch(/secret|sk-|apiKeyHelper/);
    expect(bridge.calls.find((c) => c.name === 'shell_env_scan')?.args).toEqual({ keys: ['ANTHROPIC_MODEL', 'CLAUDE_CODE_MODEL', 'CLAUDE_CODE_EFFORT_LEVEL'] });
  });

  it('an old cached account holding a whole settings file is cut down', () => {
    const kept = claudeProvider.keepAccountFields({ subscription_type: 'pro', __claudeSettings: { env: { ANTHROPIC_AUTH_TOKEN: 't' }, hooks: {} } });
    expect(kept).toEqual({ subscription_type: 'pro', __claudeSettings: {} });
    expect(codexProvider.keepAccountFields({ plan_type: 'plus', email: 'a@b', account_id: 'x', __codexConfig: { model: 'gpt-5', effort: null } }))
      .toEqual({ plan_type: 'plus', __codexConfig: { model: 'gpt-5' } });
  });

  it('Codex reads its config and leaves it out when empty', async () => {
    installUsageBridge({ codex_read_config: [{ ok: { model: null, effort: null } }] });
    expect(await codexProvider.enrichAccount({ plan_type: 'plus' })).toEqual({ plan_type: 'plus' });
    installUsageBridge({ codex_read_config: [{ ok: { model: 'gpt-5', effort: 'high' } }] });
    expect(await codexProvider.enrichAccount({})).toEqual({ __codexConfig: { model: 'gpt-5', effort: 'high' } });
  });
});
