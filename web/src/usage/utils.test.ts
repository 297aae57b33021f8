import { describe, expect, it } from 'vitest';
import { bucketLevel, escapeHtml, fmtAbsolute, fmtPct, fmtPctPrecise, fmtRelative, fmtWindow, shouldFlash, stripAnsi } from './utils';

const NOW = Date.parse('2026-06-01T12:00:00Z');
const ahead = (ms: number) => new Date(NOW + ms).toISOString();
const MIN = 60_000;

describe('percent formatters', () => {
  it.each([
    [null, '—', '—'],
    [undefined, '—', '—'],
    [0, '0%', '0.0%'],
    [0.4, '<1%', '0.4%'],
    [7.25, '7%', '7.3%'],
    [42.6, '43%', '43%'],
    [100, '100%', '100%'],
  ])('%s → %s / %s', (n, plain, precise) => {
    expect(fmtPct(n)).toBe(plain);
    expect(fmtPctPrecise(n)).toBe(precise);
  });
});

describe('relative and window formatters', () => {
  it.each([
    ['', ''],
    [ahead(-5000), 'now'],
    ['not a time', 'now'],
    [ahead(45_000), '45s'],
    [ahead(59 * MIN + 59_000), '59m'],
    [ahead(90 * MIN), '1h 30m'],
    [ahead(47 * 60 * MIN + 59 * MIN), '47h 59m'],
    [ahead(50 * 60 * MIN), '2d 2h'],
  ])('fmtRelative(%s) = %s', (iso, text) => {
    expect(fmtRelative(iso, NOW)).toBe(text);
  });

  it.each([
    [0, ''],
    [null, ''],
    [18000, '5h window'],
    [604800, '7d window'],
    [1800, '30m window'],
  ])('fmtWindow(%s) = %s', (s, text) => {
    expect(fmtWindow(s)).toBe(text);
  });

  it('absolute time names the year only when it is not this one', () => {
    expect(fmtAbsolute('', NOW)).toBe('');
    expect(fmtAbsolute('garbage', NOW)).toBe('');
    expect(fmtAbsolute('2026-06-03T08:05:00Z', NOW)).not.toMatch(/2026/);
    expect(fmtAbsolute('2027-06-03T08:05:00Z', NOW)).toMatch(/2027/);
  });
});

describe('levels', () => {
  it.each([
    [null, 'dim'], [undefined, 'dim'], [0, 'green'], [69.9, 'green'], [70, 'amber'], [89.9, 'amber'], [90, 'red'], [120, 'red'],
  ])('bucketLevel(%s) = %s', (pct, level) => {
    expect(bucketLevel(pct)).toBe(level);
  });

  it.each([
    ['green', 'amber', true],
    ['dim', 'red', true],
    ['amber', 'red', true],
    ['amber', 'amber', false],
    ['red', 'amber', false],
    ['dim', 'green', false],
    [undefined, 'amber', true],
  ] as const)('flash from %s to %s: %s', (from, to, flash) => {
    expect(shouldFlash(from, to)).toBe(flash);
  });
});

describe('text helpers', () => {
  it('escapes markup and quotes', () => {
    expect(escapeHtml(`<b a="1">'&'</b>`)).toBe('&lt;b a=&quot;1&quot;&gt;&#39;&amp;&#39;&lt;/b&gt;');
  });
  it('strips control sequences and titles, keeps other escapes', () => {
    expect(stripAnsi('\x1b[1;32mOK\x1b[0m \x1b[?25l\x1b]0;t\x07\x1b(B')).toBe('OK \x1b(B');
  });
});
