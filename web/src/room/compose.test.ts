import { describe, expect, it } from 'vitest';
import { messageTime, parseAddressee } from './compose';

describe('posting with an addressee', () => {
  it.each([
    ['@Codex please review', 'codex', 'please review'],
    ['@gemini  look\nat this', 'gemini', 'look\nat this'],
    ['@codex', null, '@codex'],
    ['@codex ', null, '@codex '],
    ['hello @codex', null, 'hello @codex'],
    ['@co-dex hi', null, '@co-dex hi'],
  ])('%j goes to %s', (input, to, text) => {
    expect(parseAddressee(input)).toEqual({ to, text });
  });
});

describe('message time', () => {
  it('shows two-digit local hour and minute of milliseconds or a date text', () => {
    const d = new Date(2026, 3, 21, 7, 5, 30);
    expect(messageTime(d.getTime())).toBe('07:05');
    expect(messageTime(d.toISOString())).toBe('07:05');
    expect(messageTime('not a date')).toBe('');
    expect(messageTime(undefined)).toBe('');
  });
});
