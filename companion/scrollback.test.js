import { describe, expect, it } from 'vitest';
import { appendScrollback, createScrollback, scrollbackText } from './scrollback.js';

describe('scrollback', () => {
  it('keeps everything under the limit, in order', () => {
    const buffer = createScrollback(100);
    for (const piece of ['a', 'b\r\n', 'c']) appendScrollback(buffer, piece);
    expect(scrollbackText(buffer)).toBe('ab\r\nc');
  });

  it('keeps only the newest output, starting at a line', () => {
    const buffer = createScrollback(20);
    for (let i = 0; i < 50; i += 1) appendScrollback(buffer, `line ${i}\r\n`);
    const text = scrollbackText(buffer);
    expect(text.length).toBeLessThanOrEqual(20);
    expect(text.endsWith('line 49\r\n')).toBe(true);
    expect(text.startsWith('line ')).toBe(true);
  });

  it('never starts with half a surrogate pair', () => {
    const buffer = createScrollback(7);
    appendScrollback(buffer, '🚀🚀🚀🚀🚀🚀');
    const text = scrollbackText(buffer);
    expect(text.length).toBeLessThanOrEqual(7);
    expect(text).toMatch(/^(🚀)+$/u);
  });
});
