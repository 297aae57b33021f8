// Which key presses the page takes from the terminal.

export const IS_MAC = /Mac|iPhone|iPad|iPod/.test(typeof navigator !== 'undefined' ? navigator.platform || '' : '');

export type KeyOutcome = 'terminal' | 'browser' | 'handled';

/**
 * The key as typed, in lower case. On a non-Latin layout (Cyrillic, Greek…)
 * a letter key types a letter outside ASCII, while the terminal still turns
 * Control with that key into the Latin letter's control code; so such a key
 * counts as the Latin letter it sits on, as the browser's own
 * shortcuts do.
 */
export function shortcutKey(ev: KeyboardEvent): string {
  const key = (ev.key ?? '').toLowerCase();
  // With Alt (AltGr is Control and Alt) the letter is a character of its own, such as ć.
  if (key.length === 1 && key.charCodeAt(0) > 0x7f && !ev.altKey) {
    const latin = /^Key([A-Z])$/.exec(ev.code ?? '');
    if (latin) return latin[1].toLowerCase();
  }
  return key;
}

/**
 * Decides a key-down event: handled by the page (and suppressed), left to
 * the browser (paste), or given to the terminal.
 */
export function routeKey(ev: KeyboardEvent, hasSelection: boolean, isMac = IS_MAC): KeyOutcome {
  const mod = ev.metaKey || ev.ctrlKey;
  if (!mod) return 'terminal';
  const key = shortcutKey(ev);
  const plain = !ev.altKey && !ev.shiftKey;
  if (key === 'v' && plain && (isMac ? ev.metaKey : ev.ctrlKey)) return 'browser';
  if (key === 'c' && hasSelection) return 'browser';
  if (plain && (key === 't' || key === 'w' || key === 'k')) return 'handled';
  if (ev.shiftKey && (key === '[' || key === '{' || key === ']' || key === '}')) return 'handled';
  if (plain && key >= '1' && key <= '9' && key.length === 1) return 'handled';
  return 'terminal';
}
