import { describe, expect, it } from 'vitest';
import { assignBlindAliases, badgeColor, compareEffortRows, contestantLabel, defaultRows, resultIdentity, rotationRow, rowModel, type Contestant } from './contestants';

const named = { reveal: 'named', identitiesRevealed: true };
const blind = { reveal: 'blind', identitiesRevealed: false };
const revealed = { reveal: 'blind', identitiesRevealed: true };
const contestant = (fields: Partial<Contestant> = {}): Contestant => ({
  letter: 'B', vendor: 'codex', model: 'gpt-5.4', effort: 'high', score: 5, thumbs: null, notes: '', winner: false, ...fields,
});

describe('default rows', () => {
  it.each([
    [4, ['claude', 'codex', 'gemini', 'opencode']],
    [2, ['claude', 'codex']],
    [1, ['claude']],
    [6, ['claude', 'codex', 'gemini', 'opencode', 'ollama', 'claude']],
  ])('%i rows take the vendors %j, each with its first model and effort high', (count, vendors) => {
    const rows = defaultRows(count);
    expect(rows.map((r) => r.vendor)).toEqual(vendors);
    expect(rows.every((r) => r.effort === 'high')).toBe(true);
    expect(rows[0].model).toBe('claude-opus-4-7');
  });

  it('adds rows by rotation over the five vendors', () => {
    expect(rotationRow(4)).toEqual({ vendor: 'ollama', model: 'gemma4:e2b', effort: 'high' });
    expect(rotationRow(7).vendor).toBe('gemini');
  });

  it("keeps a preset's model only when the vendor lists it", () => {
    expect(rowModel('codex', 'o3')).toBe('o3');
    expect(rowModel('codex', 'claude-opus-4-7')).toBe('gpt-5.4');
    expect(rowModel('codex', '')).toBe('gpt-5.4');
  });

  it('compare efforts: three rows of one model at medium, high, xhigh', () => {
    expect(compareEffortRows('codex', 'gpt-5.4')).toEqual([
      { vendor: 'codex', model: 'gpt-5.4', effort: 'medium' },
      { vendor: 'codex', model: 'gpt-5.4', effort: 'high' },
      { vendor: 'codex', model: 'gpt-5.4', effort: 'xhigh' },
    ]);
  });
});

describe('identity rules', () => {
  it.each([
    ['named', named, 'codex · gpt-5.4 · high', '#10a37f'],
    ['blind', blind, 'Agent B', '#6b7280'],
    ['blind after the reveal', revealed, 'codex · gpt-5.4 · high', '#10a37f'],
  ])('%s: label and badge colour', (_name, ctx, label, color) => {
    expect(contestantLabel(contestant(), ctx)).toBe(label);
    expect(badgeColor(contestant(), ctx)).toBe(color);
  });

  it('labels without an effort and colours unknown vendors grey', () => {
    expect(contestantLabel(contestant({ effort: '' }), named)).toBe('codex · gpt-5.4');
    expect(badgeColor(contestant({ vendor: 'ollama' }), named)).toBe('#6b7280');
  });

  it('result identity hides everything but the alias in a blind contest', () => {
    expect(resultIdentity(contestant({ blindAlias: 3 }), blind)).toEqual({ badge: '?', color: '#6b7280', title: 'Anonymous 3', subtitle: 'identity hidden until reveal' });
    expect(resultIdentity(contestant(), blind).title).toBe('Anonymous B');
    expect(resultIdentity(contestant({ effort: '' }), named)).toEqual({ badge: 'B', color: '#10a37f', title: 'codex', subtitle: 'gpt-5.4' });
  });
});

// A seeded generator, so the distribution checks give the same verdict on every run.
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

describe('blind aliases', () => {
  it('gives each contestant one of 1…n', () => {
    for (const n of [1, 2, 4, 6]) {
      const list = assignBlindAliases(Array.from({ length: n }, () => ({}) as { blindAlias?: number }));
      expect(list.map((c) => c.blindAlias).sort()).toEqual(Array.from({ length: n }, (_, i) => i + 1));
    }
  });

  it('is a fair shuffle: every order of four equally often (chi-square over 48,000 runs)', () => {
    const runs = 48_000;
    const counts = new Map<string, number>();
    const random = seeded(22);
    for (let r = 0; r < runs; r += 1) {
      const key = assignBlindAliases([{}, {}, {}, {}] as { blindAlias?: number }[], random).map((c) => c.blindAlias).join('');
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    expect(counts.size).toBe(24);
    const expected = runs / 24;
    const chi = [...counts.values()].reduce((sum, seen) => sum + (seen - expected) ** 2 / expected, 0);
    // 23 degrees of freedom: 49.7 is the 0.1 % critical value.
    expect(chi).toBeLessThan(49.7);
  });

  it('the chi-square check catches a biased shuffle', () => {
    // The classic fault: swapping with any position, not only the ones left.
    const runs = 24_000;
    const counts = new Map<string, number>();
    const random = seeded(22);
    for (let r = 0; r < runs; r += 1) {
      const a = [1, 2, 3, 4];
      for (let i = 0; i < 4; i += 1) {
        const j = Math.floor(random() * 4);
        [a[i], a[j]] = [a[j], a[i]];
      }
      counts.set(a.join(''), (counts.get(a.join('')) ?? 0) + 1);
    }
    const expected = runs / 24;
    const chi = [...counts.values()].reduce((sum, seen) => sum + (seen - expected) ** 2 / expected, 0);
    expect(chi).toBeGreaterThan(49.7);
  });
});
