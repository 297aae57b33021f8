import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { modelCost, scopeCost, topModels, usageBodyHtml, usageFmt, type Scope } from './panel';
import { claudeProvider } from './providers/claude';
import { codexProvider } from './providers/codex';
import { UsageTracker } from './tracker';
import { buildTrayPayload } from './tray';

describe('usageFmt', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [999, '999'],
    [999.6, '1000'],
    [1234, '1.2K'],
    [2_500_000, '2.50M'],
    [3_210_000_000, '3.21B'],
  ])('%s → %s', (n, text) => {
    expect(usageFmt(n)).toBe(text);
  });
});

const totals = (o: Partial<Record<'messages' | 'input' | 'output' | 'cache_read' | 'cache_write', number>>) => ({ messages: 1, input: 0, output: 0, cache_read: 0, cache_write: 0, ...o });

describe('costs', () => {
  it.each([
    ['Sonnet input and output', 'claude-sonnet-4-6', totals({ input: 1_000_000, output: 100_000 }), 4.5],
    ['Opus with both caches', 'claude-opus-4-7', totals({ cache_read: 1_000_000, cache_write: 1_000_000 }), 20.25],
    ['Haiku', 'claude-haiku-4-5-20251001', totals({ input: 2_000_000, output: 1_000_000 }), 7],
    ['an unknown model is priced like Opus 4.7', 'claude-future-9', totals({ input: 1_000_000 }), 15],
  ])('%s', (_name, model, t, cost) => {
    expect(modelCost(model, t)).toBeCloseTo(cost, 10);
  });

  it('sums a scope over its models and lists the four with the most output', () => {
    const perModel = Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f'].map((m, i) => [m, totals({ output: [5, 60, 10, 40, 30, 1][i] })]));
    const scope: Scope = { totals: { ...totals({}), files: 1 }, perModel };
    expect(topModels(scope).map(([m]) => m)).toEqual(['b', 'd', 'e', 'c']);
    expect(scopeCost(scope)).toBeCloseTo((146 / 1e6) * 75, 10);
  });
});

describe('panel body', () => {
  const scope: Scope = { totals: { ...totals({ input: 1_000_000, output: 100_000 }), files: 2 }, perModel: { 'claude-sonnet-4-6': totals({ input: 1_000_000, output: 100_000 }) } };
  it('draws the five blocks in order with the Claude figures', () => {
    const html = usageBodyHtml({ generatedAt: 0, claude: { today: scope, all: scope } });
    expect([...html.matchAll(/data-vendor="(\w+)"/g)].map((m) => m[1])).toEqual(['claude', 'codex', 'gemini', 'opencode', 'copilot']);
    expect(html).toContain('~$4.50');
    expect(html).toContain('1.00M in · 100.0K out · $4.50');
    expect(html).toContain('CLI not on PATH');
    expect(html.match(/Native per-turn token log not exposed yet/g)).toHaveLength(2);
  });
  it('says when there is no Claude data, and shows OpenCode figures as given', () => {
    const html = usageBodyHtml({ opencode: { total_cost: '$4.20', sessions: 12, days: 0, input: '' } });
    expect(html).toContain('No Claude session data found in ~/.claude/projects');
    expect(html).toContain('$4.20');
    expect(html).toMatch(/days<\/span><span class="up-v">—/);
    expect(html).toMatch(/input<\/span><span class="up-v">—/);
  });
  it('escapes model ids that come from the files', () => {
    const html = usageBodyHtml({ claude: { today: { ...scope, perModel: { '<img src=x>': totals({}) } } } });
    expect(html).not.toContain('<img src=x>');
  });
});

class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, String(v)); }
  removeItem(k: string) { this.items.delete(k); }
}

describe('tray payload', () => {
  const g = globalThis as Record<string, unknown>;
  beforeEach(() => {
    g.localStorage = new MemoryStorage();
  });
  afterEach(() => {
    delete g.localStorage;
  });
  const NOW = Date.parse('2026-06-01T12:00:00Z');

  it('sends both trackers, off and without data', () => {
    const trackers = { claude: new UsageTracker(claudeProvider), codex: new UsageTracker(codexProvider) };
    expect(buildTrayPayload(trackers, NOW)).toEqual([
      { id: 'claude', label: 'Claude', enabled: false, top_pct: null, buckets: [], error: null },
      { id: 'codex', label: 'Codex', enabled: false, top_pct: null, buckets: [], error: null },
    ]);
  });

  it('sends the buckets with their reset in relative form, 0 % as no top, and the error', () => {
    const claude = new UsageTracker(claudeProvider);
    const codex = new UsageTracker(codexProvider);
    claude.enabled = true;
    claude.latest = {
      credits: null,
      buckets: [
        { id: 'five_hour', name: '5-hour session', pct: 42.5, reset_iso: '2026-06-01T14:00:00Z', window_seconds: null },
        { id: 'seven_day', name: 'Weekly · all models', pct: null, reset_iso: null, window_seconds: null, reset_hint: 'Jan 5' },
      ],
    };
    codex.latest = { credits: null, buckets: [{ id: 'primary', name: '5-hour window', pct: 0, reset_iso: null, window_seconds: null }] };
    codex.error = 'unauthorized';
    const [c, x] = buildTrayPayload({ claude, codex }, NOW);
    expect(c).toEqual({
      id: 'claude', label: 'Claude', enabled: true, top_pct: 42.5, error: null,
      buckets: [{ name: '5-hour session', pct: 42.5, reset_rel: '2h 0m' }, { name: 'Weekly · all models', pct: null, reset_rel: null }],
    });
    expect(x).toMatchObject({ top_pct: null, error: 'unauthorized', buckets: [{ name: '5-hour window', pct: 0, reset_rel: null }] });
  });
});
