// What the arena's requests may name: contest ids, letters, vendors.

export const CONTEST_ID = /^arena-[0-9a-z]+$/;
export const LETTER = /^[A-Z]$/;
export const ARENA_VENDOR_KEYS = ['claude', 'codex', 'gemini', 'opencode', 'ollama'];
export const MAX_CONTESTANTS = 6;

export function readContestId(value) {
  return typeof value === 'string' && value.length <= 40 && CONTEST_ID.test(value) ? { value } : { error: 'Invalid contest id' };
}

/** The contestants of a request: distinct letters, known vendors. */
export function readAgents(list) {
  if (!Array.isArray(list) || list.length === 0) return { error: 'No contestants' };
  if (list.length > MAX_CONTESTANTS) return { error: `At most ${MAX_CONTESTANTS} contestants` };
  const seen = new Set();
  const agents = [];
  for (const entry of list) {
    const letter = entry?.letter;
    if (typeof letter !== 'string' || !LETTER.test(letter) || seen.has(letter)) return { error: 'Invalid contestant letter' };
    if (!ARENA_VENDOR_KEYS.includes(entry?.vendor)) return { error: 'Invalid vendor' };
    seen.add(letter);
    agents.push({ letter, vendor: entry.vendor });
  }
  return { value: agents };
}
