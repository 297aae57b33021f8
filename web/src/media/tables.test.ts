import { describe, expect, it } from 'vitest';
import { findTables, isSeparatorRow, sheetToCsv, sheetToHtml, sheetToTsv } from './tables';

describe('pipe tables in output', () => {
  it.each([
    ['two pipe lines alone', ['| a | b |', '| 1 | 2 |'], []],
    ['header, separator and one row', ['| a | b |', '|---|:-:|', '| 1 | 2 |'], [{ start: 0, length: 3, headers: ['a', 'b'], rows: [['1', '2']] }]],
    ['no separator as second line', ['| a | b |', '| 1 | 2 |', '| 3 | 4 |'], []],
    [
      'text around, indented, further separators dropped',
      ['$ cat t.md', '  | name | n |  ', ' | --- | --- |', '| x | 1 |', '|---|---|', '| y |', 'done'],
      [{ start: 1, length: 5, headers: ['name', 'n'], rows: [['x', '1'], ['y']] }],
    ],
    [
      'two tables',
      ['|h|', '|-|', '|1|', '', '|k|v|', '| - | - |', '|a|b|', '|c|d|'],
      [
        { start: 0, length: 3, headers: ['h'], rows: [['1']] },
        { start: 4, length: 4, headers: ['k', 'v'], rows: [['a', 'b'], ['c', 'd']] },
      ],
    ],
  ])('%s', (_what, lines, expected) => {
    expect(findTables(lines)).toEqual(expected);
  });

  it.each([
    ['|---|---|', true],
    ['  | :-- | --: |  ', true],
    ['||', false],
    ['|a|', false],
    ['| - x |', false],
  ])('separator %s is %s', (line, yes) => {
    expect(isSeparatorRow(line)).toBe(yes);
  });
});

describe('the forms of a sheet', () => {
  const sheet = { headers: ['name', 'say'], rows: [['a "b"', 'x,y'], ['short'], ['1', '2', 'extra']] };

  it('quotes every CSV field and doubles inner quotes', () => {
    expect(sheetToCsv(sheet)).toBe('"name","say"\n"a ""b""","x,y"\n"short"\n"1","2","extra"\n');
  });

  it('keeps every cell in the tab-separated text', () => {
    expect(sheetToTsv(sheet)).toBe('name\tsay\na "b"\tx,y\nshort\n1\t2\textra\n');
  });

  it('shows as many cells as the header, escaped, with row numbers', () => {
    const html = sheetToHtml({ headers: ['<b>'], rows: [['<img src=x onerror=alert(1)>', 'hidden']] });
    expect(html).toContain('<th>&lt;b&gt;</th>');
    expect(html).toContain('<td class="sheet-rownum">1</td><td>&lt;img src=x onerror=alert(1)&gt;</td></tr>');
    expect(html).not.toContain('hidden');
    const short = sheetToHtml({ headers: ['a', 'b'], rows: [['1']] });
    expect(short).toContain('<td>1</td><td></td>');
  });
});
