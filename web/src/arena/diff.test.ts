import { describe, expect, it } from 'vitest';
import { diffLineText, lineDiff } from './diff';

const render = (own: string, other: string): string | string[] => {
  const result = lineDiff(own, other);
  return 'skipped' in result ? result.skipped : result.lines.map(diffLineText);
};
const lines = (n: number, tag = 'line') => Array.from({ length: n }, (_, i) => `${tag} ${i}`).join('\n');

describe('line diff', () => {
  it.each([
    ['identical', 'a\nb\nc', 'a\nb\nc', ['  a', '  b', '  c']],
    // Walking back from the ends drops own lines first, so a changed run reads additions, then deletions.
    ['all changed', 'a\nb', 'x\ny', ['+ x', '+ y', '- a', '- b']],
    ['one line changed', 'a\nb\nc', 'a\nB\nc', ['  a', '+ B', '- b', '  c']],
    ['insertions', 'a\nc', 'a\nb\nc\nd', ['  a', '+ b', '  c', '+ d']],
    ['deletions at both ends', 'x\na\nb\ny', 'a\nb', ['- x', '  a', '  b', '- y']],
    ['empty against text', '', 'a', ['+ a', '- ']],
  ])('%s', (_name, own, other, expected) => expect(render(own, other)).toEqual(expected));

  it('keeps the longest common run of lines', () => {
    const out = render('1\n2\n3\n4\n5', '2\n9\n3\n5\n1') as string[];
    expect(out.filter((l) => l.startsWith('  '))).toHaveLength(3);
  });

  it.each([
    [801, 801, 'diff skipped — file > 800 lines (801 vs 801)'],
    [3, 801, 'diff skipped — file > 800 lines (3 vs 801)'],
  ])('skips %i vs %i lines', (a, b, text) => expect(render(lines(a), lines(b))).toBe(text));

  it('diffs two 800-line files', () => {
    const out = render(lines(800), lines(800).replace('line 400', 'changed')) as string[];
    expect(out).toHaveLength(801);
    expect(out.filter((l) => !l.startsWith('  '))).toEqual(['+ changed', '- line 400']);
  });
});
