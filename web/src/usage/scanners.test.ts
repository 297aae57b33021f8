import { describe, expect, it } from 'vitest';
import { claudeUsageLines, codexStatusLines, screen, vendors } from '../../../tests/fakes/agents/vendors.mjs';
import { stripAnsi } from '../terminal/ansi-text';
import { scanClaudeBanner, scanClaudeUsagePanel, scanCodexBanner, scanCodexUsagePanel } from './scanners';

// Every fixture is read twice: drawn with cursor moves between the words, as
// the tools draw them, and with plain blanks.
const both = [true, false].map((moves) => [moves ? 'cursor moves' : 'blanks', moves] as const);
const seen = (lines: string[], moves: boolean) => stripAnsi(screen(lines, { moves }));

describe.each(both)('Claude usage panel drawn with %s', (_name, moves) => {
  it('reads every block with its reset and the credits', () => {
    const got = scanClaudeUsagePanel(seen(claudeUsageLines({ session: 42, week: 7, sonnet: 11, opus: 3 }), moves));
    expect(got).toEqual({
      source: 'passive-tui',
      buckets: [
        { id: 'five_hour', name: '5-hour session', pct: 42, reset_iso: null, window_seconds: null, reset_hint: '3pm (Europe/Berlin)' },
        { id: 'seven_day', name: 'Weekly · all models', pct: 7, reset_iso: null, window_seconds: null, reset_hint: 'Jan 5, 9am (Europe/Berlin)' },
        { id: 'seven_day_sonnet', name: 'Weekly · Sonnet', pct: 11, reset_iso: null, window_seconds: null, reset_hint: 'Jan 5, 9am (Europe/Berlin)' },
        { id: 'seven_day_opus', name: 'Weekly · Opus', pct: 3, reset_iso: null, window_seconds: null, reset_hint: 'Jan 6, 10am (Europe/Berlin)' },
      ],
      credits: { pct: 12, used: 6, limit: 50, currency: 'USD', label: 'Pay-as-you-go credits' },
    });
  });

  it('makes buckets only for the blocks shown, and no credits without them', () => {
    const got = scanClaudeUsagePanel(seen(claudeUsageLines({ session: 42, week: 7, opus: null, extra: null }), moves));
    expect(got?.buckets.map((b) => [b.id, b.pct])).toEqual([['five_hour', 42], ['seven_day', 7]]);
    expect(got?.credits).toBeNull();
  });

  it('reads nothing without the session block', () => {
    expect(scanClaudeUsagePanel(seen(claudeUsageLines({ session: null }), moves))).toBeNull();
  });

  it('reads the newer of two panels in one buffer', () => {
    const older = seen(claudeUsageLines({ session: 10, week: 1 }), moves);
    const newer = seen(claudeUsageLines({ session: 55, week: 9, extra: { pct: 30, used: '1,015.50', limit: '2,000' } }), moves);
    const got = scanClaudeUsagePanel(`${older}some work\r\n${newer}`);
    expect(got?.buckets.map((b) => b.pct)).toEqual([55, 9, 3]);
    expect(got?.credits).toMatchObject({ pct: 30, used: 1015.5, limit: 2000 });
  });
});

describe('Claude usage panel edges', () => {
  it.each([
    ['a share above 100 is clamped', 'Current session\n ███ 130% used\n', 100],
    ['the shortest stretch to a percentage is taken', 'Current session\n 5% used\n 9% used\n', 5],
  ])('%s', (_name, text, pct) => {
    expect(scanClaudeUsagePanel(text)?.buckets[0].pct).toBe(pct);
  });
  it('needs "used" after the percentage and the label within 300 characters', () => {
    expect(scanClaudeUsagePanel(`Current session\n${'x'.repeat(301)}5% used`)).toBeNull();
    expect(scanClaudeUsagePanel('Current session\n 5% left')).toBeNull();
  });
});

describe.each(both)('Codex status panel drawn with %s', (_name, moves) => {
  it('reads the left and used forms with their resets', () => {
    expect(scanCodexUsagePanel(seen(codexStatusLines({ fiveHourLeft: 80, weeklyUsed: 10 }), moves))).toEqual({
      source: 'passive-tui',
      credits: null,
      buckets: [
        { id: 'primary', name: '5-hour window', pct: 20, reset_iso: null, window_seconds: null, reset_hint: '14:05' },
        { id: 'secondary', name: 'Weekly window', pct: 10, reset_iso: null, window_seconds: null, reset_hint: '09:00 on 20 Jan' },
      ],
    });
  });

  it('reads the newer of two panels', () => {
    const text = seen(codexStatusLines({ fiveHourLeft: 90, weeklyUsed: 5 }), moves) + seen(codexStatusLines({ fiveHourLeft: 40, weeklyUsed: 50 }), moves);
    expect(scanCodexUsagePanel(text)?.buckets.map((b) => b.pct)).toEqual([60, 50]);
  });
});

describe('Codex limit lines', () => {
  it.each([
    ['left with reset', '5h limit: [████░░] 80% left (resets 14:05)', [['primary', 20, '14:05']]],
    ['used without reset', '5h limit: [██] 35% used', [['primary', 35, null]]],
    ['weekly with "reset"', '5h limit: [] 1% used\nWeekly   limit :  [█░] 12% left (reset Mon 09:00)', [['primary', 1, null], ['secondary', 88, 'Mon 09:00']]],
    ['reset running to the end of the line', '5h limit: [█] 0% left (resets soon\n', [['primary', 100, 'soon']]],
  ])('%s', (_name, text, expected) => {
    expect(scanCodexUsagePanel(text)?.buckets.map((b) => [b.id, b.pct, b.reset_hint])).toEqual(expected);
  });
  it.each([
    ['no 5h line at all', 'Weekly limit: [█] 10% used'],
    ['a 5h line without a bar', '5h limit: 80% left'],
  ])('reads nothing: %s', (_name, text) => {
    expect(scanCodexUsagePanel(text)).toBeNull();
  });
});

describe('Claude banners', () => {
  it.each([
    ['short form', 'Sonnet 4.6 with high effort', 'Sonnet 4.6', 'high'],
    ['short form with a context', 'OPUS 4.7 (1M context) with Max effort', 'Opus 4.7 (1M context)', 'max'],
    ['start screen without effort', 'Claude Code v2.1.3\n Opus 4.7 (1M context) · Claude Max', 'Opus 4.7 (1M context)', 'medium'],
    ['start screen, effort before the word', 'Claude Code v2.0.1\n haiku 4 · xhigh effort', 'Haiku 4', 'xhigh'],
    ['start screen, "effort:" form', 'claude code v2\n Sonnet 4.6 ( 200K ) · effort: low', 'Sonnet 4.6 (200K)', 'low'],
    ['start screen, "with" form', 'Claude Code v2\n Sonnet 4.6 with max', 'Sonnet 4.6', 'max'],
    ['the newer start screen wins over an older short banner', 'Sonnet 4.6 with high effort\n…\nClaude Code v2\n Opus 4.7', 'Opus 4.7', 'medium'],
    ['the newer short banner wins', 'Claude Code v2\n Opus 4.7\n…\nHaiku 4.5 with low effort', 'Haiku 4.5', 'low'],
  ])('%s', (_name, text, model, effort) => {
    expect(scanClaudeBanner(text)).toEqual({ model, effort });
  });

  it('reads the stand-in start screen as the user sees it', () => {
    expect(scanClaudeBanner(stripAnsi(vendors.claude.scenarios.ready.start({})))).toEqual({ model: 'Opus 4.7 (1M context)', effort: 'medium' });
    expect(stripAnsi(vendors.claude.scenarios.ready.start({}))).toContain('Welcome to Claude Code');
  });

  it.each([
    ['no banner', 'hello Opus'],
    ['start screen without a model', 'Claude Code v2.1 ready'],
    ['model too far from the start screen', `Claude Code v2${'x'.repeat(600)} Opus 4.7`],
  ])('reads nothing: %s', (_name, text) => {
    expect(scanClaudeBanner(text)).toBeNull();
  });
});

describe('Codex banners', () => {
  it.each([
    ['Model line', 'Model: gpt-5.2-codex (reasoning High, summaries auto)', 'gpt-5.2-codex', 'high'],
    ['key=value form', 'model = o4-mini  sandbox=ro  effort=Medium', 'o4-mini', 'medium'],
    ['model word and effort', 'gpt-5.1 xhigh · ~/work', 'gpt-5.1', 'xhigh'],
    ['the newer banner wins', 'model: gpt-5 (reasoning low)\n…\nmodel: gpt-5.2 (reasoning high)', 'gpt-5.2', 'high'],
  ])('%s', (_name, text, model, effort) => {
    expect(scanCodexBanner(text)).toEqual({ model, effort });
  });

  it('reads the stand-in start screen', () => {
    expect(scanCodexBanner(stripAnsi(vendors.codex.scenarios.ready.start({})))).toEqual({ model: 'gpt-5.2-codex', effort: 'high' });
  });

  it.each([['nothing'], ['gpt-5 is good\nhigh'], ['model = x']])('reads nothing in %j', (text) => {
    expect(scanCodexBanner(text)).toBeNull();
  });
});
