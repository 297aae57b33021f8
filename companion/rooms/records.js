// What a room message may hold. Every field is checked here, before it reaches
// a file name, a file or another page: room ids and authors against fixed
// patterns, kinds against the known list, sizes against caps with a clear error.
import { randomUUID } from 'node:crypto';

// A room id becomes a file name: letters, digits, "-" and "_" only, so it can
// never climb out of the rooms folder or name a hidden file.
const ROOM_ID = /^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$/;
// Names people and agents sign with: "You", "claude", "Codex (reviewer)".
const AUTHOR = /^[\p{L}\p{N}][\p{L}\p{N} ._@()#:+-]{0,63}$/u;
const VENDOR = /^[a-z][a-z0-9_-]{0,31}$/;
const ADDRESSEE = /^[\p{L}\p{N}][\p{L}\p{N}._-]{0,63}$/u;
const MESSAGE_ID = /^[A-Za-z0-9_-]{1,64}$/;

export const KINDS = ['say', 'system', 'ask', 'plan', 'review', 'decision', 'artifact', 'summary', 'evidence', 'share'];
export const DEFAULT_ROOM = 'main';
export const MAX_TEXT_CHARS = 64 * 1024;
export const MAX_TOPIC_CHARS = 2048;
// Inline pictures arrive as data addresses; one post with them stays below this.
export const MAX_POST_BYTES = 512 * 1024;
const MAX_ITEMS = 32;
const MAX_FIELD_CHARS = 2048;

export const HISTORY_LIMIT = 500;

// The names the page signs with for the user and for itself. Only the page
// may post under them: an agent or a script that took one would be read as
// the user speaking.
const PAGE_AUTHORS = ['you', 'system'];

export function isPageAuthor(name) {
  return typeof name === 'string' && PAGE_AUTHORS.includes(name.trim().toLowerCase());
}

export function isRoomId(value) {
  return typeof value === 'string' && ROOM_ID.test(value);
}

/** The room a message names; a missing one (the page after "Kill all") is the main room. */
export function readRoomId(value) {
  if (value === undefined || value === null || value === '') return { value: DEFAULT_ROOM };
  return isRoomId(value) ? { value } : { error: 'Invalid room id' };
}

const absent = (v) => v === undefined || v === null;

function optionalText(value, pattern, what) {
  if (absent(value) || value === '') return { value: null };
  if (typeof value !== 'string' || !pattern.test(value)) return { error: `Invalid ${what}` };
  return { value };
}

function shortText(value) {
  return typeof value === 'string' ? value.slice(0, MAX_FIELD_CHARS) : '';
}

function readMedia(list) {
  if (absent(list)) return { value: [] };
  if (!Array.isArray(list) || list.length > MAX_ITEMS) return { error: 'Invalid media' };
  const items = [];
  for (const item of list) {
    if (!item || typeof item !== 'object' || typeof item.url !== 'string') return { error: 'Invalid media' };
    items.push({ type: shortText(item.type) || 'link', url: item.url, title: shortText(item.title) });
  }
  return { value: items };
}

function readArtifacts(list) {
  if (absent(list)) return { value: [] };
  if (!Array.isArray(list) || list.length > MAX_ITEMS) return { error: 'Invalid artifacts' };
  const items = [];
  for (const item of list) {
    if (!item || typeof item !== 'object' || typeof item.url !== 'string') return { error: 'Invalid artifacts' };
    const size = Number.isFinite(item.size) && item.size >= 0 ? Math.floor(item.size) : 0;
    items.push({ name: shortText(item.name), url: shortText(item.url), size, mime: shortText(item.mime) });
  }
  return { value: items };
}

/**
 * Turns a posted body into a stored record, or an error text. `fallbackAuthor`
 * names a poster that did not sign (a script posting over HTTP); `fromPage`
 * says the post came from the page, the only road that may sign as the user
 * or the system.
 */
export function readPost(body, { now = Date.now(), fallbackAuthor = 'agent', fromPage = false } = {}) {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return { error: 'Invalid message: expected an object' };
  if (typeof body.text !== 'string') return { error: 'Invalid message: "text" must be text' };
  if (body.text.length > MAX_TEXT_CHARS) return { error: `Message too long: at most ${MAX_TEXT_CHARS} characters` };
  const author = absent(body.author) || body.author === '' ? { value: fallbackAuthor } : optionalText(body.author, AUTHOR, 'author');
  if (author.error) return author;
  if (!fromPage && isPageAuthor(author.value)) return { error: `Invalid author: "${author.value.trim()}" is the page's own name` };
  const vendor = optionalText(typeof body.vendor === 'string' ? body.vendor.toLowerCase() : body.vendor, VENDOR, 'vendor');
  if (vendor.error) return vendor;
  const to = optionalText(typeof body.to === 'string' ? body.to.toLowerCase() : body.to, ADDRESSEE, 'addressee');
  if (to.error) return to;
  const parentId = optionalText(body.parentId, MESSAGE_ID, 'parent id');
  if (parentId.error) return parentId;
  const kind = absent(body.kind) ? 'say' : body.kind;
  if (!KINDS.includes(kind)) return { error: 'Invalid kind' };
  const media = readMedia(body.media);
  if (media.error) return media;
  const artifacts = readArtifacts(body.artifacts);
  if (artifacts.error) return artifacts;
  let topic = null;
  if (!absent(body.topic)) {
    if (typeof body.topic !== 'string') return { error: 'Invalid topic' };
    topic = body.topic.slice(0, MAX_TOPIC_CHARS);
  }
  const message = {
    id: randomUUID(),
    ts: now,
    author: author.value,
    vendor: vendor.value,
    to: to.value,
    kind,
    parentId: parentId.value,
    text: body.text,
    media: media.value,
    artifacts: artifacts.value,
  };
  if (Buffer.byteLength(JSON.stringify(message)) > MAX_POST_BYTES) {
    return { error: `Post too large: at most ${MAX_POST_BYTES / 1024} KiB` };
  }
  return { message, topic };
}

/** The history size a page asked for: 1 to 500, 500 when absent or odd. */
export function readLimit(value) {
  return Number.isInteger(value) && value > 0 ? Math.min(value, HISTORY_LIMIT) : HISTORY_LIMIT;
}
