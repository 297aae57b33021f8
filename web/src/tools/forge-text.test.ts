import { describe, expect, it } from 'vitest';
import { forgeFormatNumber, forgeSubLine, installFailure } from './forge-text';

describe('forgeFormatNumber', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [15_300, '15.3k'],
    [999_999, '1000.0k'],
    [1_000_000, '1.0M'],
    [2_450_000, '2.5M'],
  ])('%d → %s', (n, text) => expect(forgeFormatNumber(n)).toBe(text));
});

describe('forgeSubLine', () => {
  it.each([
    ['slug first', { slug: 'io.example/files', owner: 'ex', repo: 'https://github.com/ex/files' }, 'io.example/files'],
    ['then the owner', { owner: 'ex', repo: 'https://github.com/ex/files' }, '@ex'],
    ['then the repository without the GitHub prefix', { repo: 'https://github.com/owner/name' }, 'owner/name'],
    ['another host stays whole', { repo: 'https://gitlab.com/owner/name' }, 'https://gitlab.com/owner/name'],
    ['nothing', {}, ''],
  ])('%s', (_name, item, text) => expect(forgeSubLine(item)).toBe(text));
});

describe('installFailure', () => {
  it.each([
    ['the error', { ok: false, error: 'bad item' }, 'bad item'],
    ['the failed agents', { ok: false, results: [{ agent: 'codex', ok: false, error: 'no config' }] }, 'codex: no config'],
    [
      'several, successes left out',
      { ok: false, results: [{ agent: 'claude', ok: true }, { agent: 'codex', ok: false, error: 'a' }, { agent: 'gemini', ok: false, error: 'b' }] },
      'codex: a, gemini: b',
    ],
    ['nothing to say', { ok: false }, 'install failed'],
  ])('%s', (_name, answer, text) => expect(installFailure(answer)).toBe(text));
});
