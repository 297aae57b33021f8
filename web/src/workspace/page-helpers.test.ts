import { describe, expect, it } from 'vitest';
import { escapeHtml2, escapeHtmlAttr, escapeHtmlText, formatCompactSize, formatSize } from './page-helpers';

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%i bytes is %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
    expect(formatCompactSize(bytes)).toBe(text);
  });
  it.each([NaN, Infinity, '12', null, undefined])('compact size of %j is empty', (v) => {
    expect(formatCompactSize(v)).toBe('');
  });
});

describe('escaping', () => {
  // Each function against the text it must give: ampersands first, so an
  // entity already in the text stays visible as typed.
  it.each([
    ['escapeHtml2', escapeHtml2, `<img src="x" onerror='y'> & co`, `&lt;img src="x" onerror='y'&gt; &amp; co`],
    ['escapeHtmlText', escapeHtmlText, `<img src="x" onerror='y'> & co`, `&lt;img src="x" onerror='y'&gt; &amp; co`],
    ['escapeHtmlAttr', escapeHtmlAttr, `<img src="x" onerror='y'> & co`, '&lt;img src=&quot;x&quot; onerror=&#39;y&#39;&gt; &amp; co'],
    ['escapeHtmlText', escapeHtmlText, '&lt;b&gt; &amp;', '&amp;lt;b&amp;gt; &amp;amp;'],
    ['escapeHtmlAttr', escapeHtmlAttr, '&quot;', '&amp;quot;'],
    ['escapeHtmlText', escapeHtmlText, null, ''],
    ['escapeHtmlAttr', escapeHtmlAttr, 42, '42'],
  ] as const)('%s(%j)', (_name, escape, raw, text) => {
    expect(escape(raw)).toBe(text);
  });
});
