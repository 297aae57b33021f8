// The terminal's colour palettes for the dark and the light theme.
import type { ITheme } from '@xterm/xterm';

export const DARK_TERMINAL_THEME: ITheme = {
  background: '#0a0a0f',
  foreground: '#e8e8f0',
  cursor: '#6c5ce7',
  cursorAccent: '#0a0a0f',
  selectionBackground: '#6c5ce730',
  selectionForeground: '#fff',
  black: '#0a0a0f',
  red: '#ff4757',
  green: '#2ed573',
  yellow: '#ffa502',
  blue: '#6c5ce7',
  magenta: '#e056a0',
  cyan: '#18dcff',
  white: '#e8e8f0',
  brightBlack: '#606078',
  brightRed: '#ff6b81',
  brightGreen: '#7bed9f',
  brightYellow: '#ffc048',
  brightBlue: '#a29bfe',
  brightMagenta: '#f78fb3',
  brightCyan: '#7efff5',
  brightWhite: '#ffffff',
};

export const LIGHT_TERMINAL_THEME: ITheme = {
  background: '#ffffff',
  foreground: '#1a1a2e',
  cursor: '#6c5ce7',
  cursorAccent: '#ffffff',
  selectionBackground: '#6c5ce730',
  selectionForeground: '#000',
  black: '#1a1a2e',
  red: '#e74c3c',
  green: '#27ae60',
  yellow: '#f39c12',
  blue: '#6c5ce7',
  magenta: '#e056a0',
  cyan: '#0984e3',
  white: '#1a1a2e',
  brightBlack: '#8888a0',
  brightRed: '#ff6b81',
  brightGreen: '#2ecc71',
  brightYellow: '#f1c40f',
  brightBlue: '#a29bfe',
  brightMagenta: '#f78fb3',
  brightCyan: '#74b9ff',
  brightWhite: '#000000',
};

/** The theme currently on the page's root element ("dark" unless "light"). */
export function currentThemeName(): 'dark' | 'light' {
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

export function paletteFor(theme: string): ITheme {
  return { ...(theme === 'light' ? LIGHT_TERMINAL_THEME : DARK_TERMINAL_THEME) };
}
