// The capture tools' plain rules: request ids, session-log text, how a dropped
// path is typed, and which dropped files become cards.

/** "img-" + epoch milliseconds + "-" + the page's running count. */
export function imageRequestId(nowMs: number, count: number): string {
  return `img-${nowMs}-${count}`;
}

export function logHeader(startedMs: number, endedMs: number, tabId: string | null): string {
  return (
    '# OrvexLine session log\n' +
    `# started: ${new Date(startedMs).toISOString()}\n` +
    `# ended:   ${new Date(endedMs).toISOString()}\n` +
    `# tab:     ${tabId || '?'}\n` +
    '\n'
  );
}

/**
 * Readable text of recorded output: cursor and colour sequences, window
 * titles, character-set selections and lone carriage returns go; other escape
 * sequences stay.
 */
export function cleanLog(raw: string): string {
  return raw
    .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '')
    .replace(/\x1b\]0;[^\x07]*\x07/g, '')
    .replace(/\x1b[()*+][\s\S]/g, '')
    .replace(/\r(?!\n)/g, '');
}

// What a shell reads as a plain word: anything else in a path is quoted.
const PLAIN_WORD = /^[A-Za-z0-9_./:@%+,-]+$/;
// Characters a single-quoted word cannot hold as typed text: a line feed
// would end the line in the shell's editor.
const CONTROL = /[\x00-\x1f\x7f]/;

/**
 * A dropped path as typed into a shell: as it stands when it is a plain word,
 * else in single quotes with every ' written as '\'', and in $'…' form when it
 * holds control characters such as a line feed.
 */
export function shellQuotePath(path: string): string {
  if (path !== '' && PLAIN_WORD.test(path)) return path;
  if (!CONTROL.test(path)) return `'${path.replace(/'/g, `'\\''`)}'`;
  let body = '';
  for (const ch of path) {
    const code = ch.codePointAt(0)!;
    if (ch === '\\') body += '\\\\';
    else if (ch === "'") body += "\\'";
    else if (ch === '\n') body += '\\n';
    else if (ch === '\r') body += '\\r';
    else if (ch === '\t') body += '\\t';
    else if (code < 0x20 || code === 0x7f) body += `\\x${code.toString(16).padStart(2, '0')}`;
    else body += ch;
  }
  return `$'${body}'`;
}

/** The log viewer's "Insert @path": double quotes only around a path with white space. */
export function atPath(path: string): string {
  return /\s/.test(path) ? `@"${path}" ` : `@${path} `;
}

export type DroppedKind = 'image' | 'video' | 'audio' | 'pdf' | null;

const KINDS: Record<string, DroppedKind> = {};
for (const ext of ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp']) KINDS[ext] = 'image';
for (const ext of ['mp4', 'webm', 'mkv', 'avi', 'mov']) KINDS[ext] = 'video';
for (const ext of ['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a']) KINDS[ext] = 'audio';
KINDS.pdf = 'pdf';

/** The lower-case text after the last "." of the name (or of the path without one). */
export function extensionOf(path: string, name?: string): string {
  const base = name || path;
  const dot = base.lastIndexOf('.');
  return dot >= 0 ? base.slice(dot + 1).toLowerCase() : '';
}

export function droppedKind(path: string, name?: string): DroppedKind {
  return KINDS[extensionOf(path, name)] ?? null;
}

export function lastPathPart(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] || path;
}

/** The voice timer: minutes and two-digit seconds. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}
