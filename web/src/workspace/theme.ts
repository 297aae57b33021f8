// Dark and light themes: the root element's data-theme, the toolbar button and
// the terminal palette. The system's preference applies until the user first
// toggles by hand.
import { readStored, writeStored } from '../terminal/local-store';
import { paletteFor } from '../terminal/terminal-palettes';
import { paintTerminal } from '../terminal/terminal-view';
import { readSettings, writeSettings } from './settings-store';

export type ThemeName = 'dark' | 'light';

const THEME_KEY = 'qv-theme';
const MANUAL_KEY = 'qv-theme-manual';
const LIGHT_QUERY = '(prefers-color-scheme: light)';

export let currentTheme: ThemeName = 'dark';

function systemPrefersLight(): boolean {
  return typeof matchMedia === 'function' && matchMedia(LIGHT_QUERY).matches;
}

/** The stored theme, or the system's preference when none is stored. */
export function initialTheme(stored: string | null, prefersLight: boolean): ThemeName {
  if (stored === 'light' || stored === 'dark') return stored;
  return prefersLight ? 'light' : 'dark';
}

function setPicker(id: string, value: string | undefined): void {
  const el = document.getElementById(id) as HTMLInputElement | null;
  // Colour inputs take only #rrggbb.
  if (el && value && /^#[0-9a-f]{6}$/i.test(value)) el.value = value;
}

export function applyTheme(theme: ThemeName): void {
  currentTheme = theme;
  writeStored(THEME_KEY, theme);
  document.documentElement.setAttribute('data-theme', theme);

  const button = document.getElementById('btn-theme');
  if (button) {
    const icon = button.querySelector('i') ?? button.appendChild(document.createElement('i'));
    icon.className = theme === 'dark' ? 'icon-moon' : 'icon-sun';
    button.title = theme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode';
  }

  const palette = paletteFor(theme);
  paintTerminal(palette);

  // A theme change drops the colour overrides: they were picked for the other palette.
  const settings = readSettings();
  delete settings.bgColor;
  delete settings.fgColor;
  delete settings.cursorColor;
  writeSettings(settings);
  setPicker('set-bg-color', palette.background);
  setPicker('set-fg-color', palette.foreground);
  setPicker('set-cursor-color', palette.cursor);
}

/** Applies the stored or system theme and follows the button and the system. */
export function startTheme(onApplied: () => void): void {
  applyTheme(initialTheme(readStored(THEME_KEY), systemPrefersLight()));

  document.getElementById('btn-theme')?.addEventListener('click', () => {
    writeStored(MANUAL_KEY, '1');
    applyTheme(currentTheme === 'dark' ? 'light' : 'dark');
    onApplied();
  });

  if (typeof matchMedia === 'function') {
    matchMedia(LIGHT_QUERY).addEventListener('change', (ev) => {
      if (readStored(MANUAL_KEY)) return;
      applyTheme(ev.matches ? 'light' : 'dark');
      onApplied();
    });
  }
}
