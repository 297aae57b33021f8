// The terminal settings kept in local storage under "qv-settings".
import { loadJSON, saveJSON } from '../terminal/local-store';

export interface TerminalSettings {
  fontSize?: number;
  fontFamily?: string;
  bgColor?: string;
  fgColor?: string;
  cursorColor?: string;
  bgImage?: string;
  bgOpacity?: number;
  bgSize?: string;
  bgPosition?: string;
  bgRepeat?: string;
}

export const SETTINGS_KEY = 'qv-settings';

/** The stored settings; anything unreadable counts as none. */
export function readSettings(): TerminalSettings {
  const value = loadJSON<unknown>(SETTINGS_KEY, {});
  return typeof value === 'object' && !Array.isArray(value) ? (value as TerminalSettings) : {};
}

/** Stores the settings; false when local storage refused them (too large). */
export function writeSettings(settings: TerminalSettings): boolean {
  return saveJSON(SETTINGS_KEY, settings);
}
