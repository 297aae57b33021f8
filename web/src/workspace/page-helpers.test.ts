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
  const raw = `<img src="x" onerror='y'> & co`;
  it('escapes markup characters for text and also quotes for attributes', () => {
    expect(escapeHtml2(raw)).toBe(`&lt;img src="x" onerror='y'&gt; &amp; co`);
    expect(escapeHtmlText(raw)).toBe(escapeHtml2(raw));
    expect(escapeHtmlAttr(raw)).toBe('&lt;img src=&quot;x&quot; onerror=&#39;y&#39;&gt; &amp; co');
  });
});
