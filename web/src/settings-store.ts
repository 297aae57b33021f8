// The terminal settings kept in local storage under "qv-settings".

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
  try {
    const value = JSON.parse(localStorage.getItem(SETTINGS_KEY) || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

/** Stores the settings; false when local storage refused them (too large). */
export function writeSettings(settings: TerminalSettings): boolean {
  try {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    return true;
  } catch {
    return false;
  }
}
