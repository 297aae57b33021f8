import { describe, expect, it, vi } from 'vitest';
import { detectFont } from './font-detect';

/** Widths as a canvas would give them with the named families installed. */
const widths = (installed: string[]) => (fontList: string) =>
  installed.some((f) => fontList.startsWith(`14px "${f}"`)) ? 101 : 100;

describe('terminal font choice', () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  it.each([
    [[], '"OrvexLine Nerd Font", "Menlo", "Consolas", "DejaVu Sans Mono", monospace'],
    [['DejaVu Sans Mono'], '"DejaVu Sans Mono", monospace'],
    [['Consolas', 'Hack Nerd Font'], '"Hack Nerd Font", monospace'],
  ])('with %j installed picks %s', (installed, font) => {
    expect(detectFont(widths(installed))).toBe(font);
  });
});
