// Which key presses the page takes from the terminal.

export const IS_MAC = /Mac|iPhone|iPad|iPod/.test(typeof navigator !== 'undefined' ? navigator.platform || '' : '');

export type KeyOutcome = 'terminal' | 'browser' | 'handled';

/**
 * Decides a key-down event: handled by the page (and suppressed), left to
 * the browser (paste), or given to the terminal.
 */
export function routeKey(ev: KeyboardEvent, hasSelection: boolean, isMac = IS_MAC): KeyOutcome {
  const mod = ev.metaKey || ev.ctrlKey;
  if (!mod) return 'terminal';
  const key = ev.key.toLowerCase();
  const plain = !ev.altKey && !ev.shiftKey;
  if (key === 'v' && plain && (isMac ? ev.metaKey : ev.ctrlKey)) return 'browser';
  if (key === 'c' && hasSelection) return 'browser';
  if (plain && (key === 't' || key === 'w' || key === 'k')) return 'handled';
  if (ev.shiftKey && (key === '[' || key === '{' || key === ']' || key === '}')) return 'handled';
  if (plain && key >= '1' && key <= '9' && key.length === 1) return 'handled';
  return 'terminal';
}
