// Reading and writing local storage without throwing: a missing, corrupt or
// refused entry counts as absent, so stored state can never stop the page.

/** The text under a key, or null when absent or storage is refused. */
export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a text; false when storage refused it (full, or turned off). */
export function writeStored(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // refused storage holds nothing to remove
  }
}

/** The parsed value under a key, or the fallback when absent, null or broken. */
export function loadJSON<T>(key: string, fallback: T): T {
  const text = readStored(key);
  if (text == null) return fallback;
  try {
    const value = JSON.parse(text);
    return value == null ? fallback : (value as T);
  } catch {
    return fallback;
  }
}

/** Stores a value as JSON; false when storage refused it. */
export function saveJSON(key: string, value: unknown): boolean {
  return writeStored(key, JSON.stringify(value));
}

/** The entries of a stored JSON list that are objects; anything unreadable is an empty list. */
export function parseStoredList(text: string | null): Record<string, unknown>[] {
  if (!text) return [];
  try {
    const value = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((v): v is Record<string, unknown> => typeof v === 'object' && v !== null);
  } catch {
    return [];
  }
}
