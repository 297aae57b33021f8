import { describe, expect, it } from 'vitest';
import { appendScrollback, createScrollback, scrollbackText } from '../scrollback.js';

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

  it('keeps the newest output in order when it arrives a character at a time', () => {
    const buffer = createScrollback(10000);
    let all = '';
    for (let i = 0; i < 30000; i += 1) {
      const piece = i % 50 === 49 ? '\n' : String.fromCharCode(97 + (i % 26));
      all += piece;
      appendScrollback(buffer, piece);
    }
    const text = scrollbackText(buffer);
    expect(text.length).toBeLessThanOrEqual(10000);
    expect(text.length).toBeGreaterThan(9000);
    expect(all.endsWith(text)).toBe(true);
    expect(all[all.length - text.length - 1]).toBe('\n');
    // Reading does not lose what comes after.
    appendScrollback(buffer, 'z');
    const after = scrollbackText(buffer);
    expect(after.length).toBeLessThanOrEqual(10000);
    expect(`${text}z`.endsWith(after)).toBe(true);
    expect(after.endsWith('z')).toBe(true);
  });

  it('never starts with half a surrogate pair', () => {
    const buffer = createScrollback(7);
    appendScrollback(buffer, '🚀🚀🚀🚀🚀🚀');
    const text = scrollbackText(buffer);
    expect(text.length).toBeLessThanOrEqual(7);
    expect(text).toMatch(/^(🚀)+$/u);
  });
});
