import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_FONT, fontFamilyFor, terminalFontFromSettings, tintFor } from './settings';
import { readSettings, writeSettings } from './settings-store';
import { parseTasks } from './tasks';
import { initialTheme } from './theme';

function memoryStorage(limit = Infinity) {
  const items = new Map<string, string>();
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (v.length > limit) throw new DOMException('quota', 'QuotaExceededError');
      items.set(k, v);
    },
    removeItem: (k: string) => void items.delete(k),
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('theme at page load', () => {
  it.each([
    [null, true, 'light'],
    [null, false, 'dark'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['purple', true, 'light'],
  ] as const)('stored %s, system prefers light %s → %s', (stored, prefersLight, expected) => {
    expect(initialTheme(stored, prefersLight)).toBe(expected);
  });
});

describe('terminal font family', () => {
  it('auto and unset use the default list, which ends in the generic family', () => {
    expect(fontFamilyFor(undefined)).toBe(DEFAULT_FONT);
    expect(fontFamilyFor('auto')).toBe(DEFAULT_FONT);
    expect(DEFAULT_FONT.startsWith('"MesloLGS NF", "Hack Nerd Font"')).toBe(true);
    expect(DEFAULT_FONT.endsWith('"Menlo", monospace')).toBe(true);
  });
  it('a chosen family is quoted and falls back to monospace', () => {
    expect(fontFamilyFor('Fira Code')).toBe('"Fira Code", monospace');
  });
  // The main terminal is built with what the settings will give it, so that
  // applying them right after changes nothing.
  it.each([
    ['nothing stored', null, { family: DEFAULT_FONT, size: 14 }],
    ['a family and a size', { fontFamily: 'Fira Code', fontSize: 17 }, { family: '"Fira Code", monospace', size: 17 }],
    ['auto with a size', { fontFamily: 'auto', fontSize: 11 }, { family: DEFAULT_FONT, size: 11 }],
    ['unreadable settings', 'not json', { family: DEFAULT_FONT, size: 14 }],
  ])('the terminal is built with the settings font: %s', (_, stored, expected) => {
    const storage = memoryStorage();
    if (stored !== null) storage.setItem('qv-settings', typeof stored === 'string' ? stored : JSON.stringify(stored));
    vi.stubGlobal('localStorage', storage);
    expect(terminalFontFromSettings()).toEqual(expected);
  });
});

describe('background tint', () => {
  it.each([
    ['#0a0a0f', 15, 'rgba(10, 10, 15, 0.85)'],
    ['#0a0a0f', 0, 'rgba(10, 10, 15, 1)'],
    ['#ffffff', 100, 'rgba(255, 255, 255, 0)'],
    ['#FF0000', 50, 'rgba(255, 0, 0, 0.5)'],
  ])('%s at %i %% see-through', (colour, opacity, expected) => {
    expect(tintFor(colour, opacity)).toBe(expected);
  });
});

describe('stored settings and tasks', () => {
  it.each(['{not json', '[1,2]', 'null', '"text"'])('unreadable settings %s count as empty', (raw) => {
    const storage = memoryStorage();
    storage.setItem('qv-settings', raw);
    vi.stubGlobal('localStorage', storage);
    expect(readSettings()).toEqual({});
  });

  it('a value too large for storage is refused and the old one stays', () => {
    const storage = memoryStorage(200);
    vi.stubGlobal('localStorage', storage);
    expect(writeSettings({ fontSize: 16 })).toBe(true);
    expect(writeSettings({ fontSize: 16, bgImage: 'data:image/png;base64,' + 'A'.repeat(500) })).toBe(false);
    expect(readSettings()).toEqual({ fontSize: 16 });
  });

  it('storage that refuses every call reads as empty and refuses writes', () => {
    const refuse = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    vi.stubGlobal('localStorage', { getItem: refuse, setItem: refuse, removeItem: refuse });
    expect(readSettings()).toEqual({});
    expect(writeSettings({ fontSize: 16 })).toBe(false);
  });

  it.each([
    ['{oops', []],
    ['{}', []],
    ['[{"text":"  ","done":false,"created":1},{"text":"write tests","done":true,"created":2},7]',
      [{ text: 'write tests', done: true, created: 2 }]],
  ])('tasks from %s', (raw, expected) => {
    expect(parseTasks(raw)).toEqual(expected);
  });
});
