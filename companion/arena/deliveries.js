// A contestant's deliveries: stored under ~/.orvex/arena/<id>/<letter>/ (the
// latest only), announced to every page as "arena-artifact", kept in the
// contest's record, and served back from there alone. Deliveries are the
// agents' own markup: they are served sandboxed, so a delivered page runs its
// scripts in an origin of its own and can reach neither the companion server
// nor the page that shows it.
import fs from 'node:fs';
import path from 'node:path';
import { privateDir, writePrivateFile } from './store.js';

export const MAX_TREE_ENTRIES = 200;
// What the MCP tool already reduced a name to: a base name without a leading dot.
const BASE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;
const MIME = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,63}$/;
// Types read as text: served as UTF-8, which is how the content was written.
const TEXT_TYPE = /^text\/|^image\/svg\+xml$|\+xml$|\+json$|^application\/(json|javascript|xml)$/;

export const artifactUrl = (id, slot, name) => `/api/arena/${id}/artifacts/${slot}/${encodeURIComponent(name)}`;

// The first entries of the folder a contestant worked in, folders first.
async function topEntries(folder) {
  let stat;
  try {
    stat = await fs.promises.stat(folder);
  } catch {
    return null;
  }
  if (!stat.isDirectory()) return null;
  let dirents;
  try {
    dirents = await fs.promises.readdir(folder, { withFileTypes: true });
  } catch {
    return null;
  }
  const entries = dirents
    .map((d) => ({ name: d.name, type: d.isDirectory() ? 'dir' : 'file', dir: d.isDirectory() }))
    .sort((a, b) => (a.dir === b.dir ? a.name.localeCompare(b.name) : a.dir ? -1 : 1));
  const tree = { entries: entries.slice(0, MAX_TREE_ENTRIES) };
  if (entries.length > MAX_TREE_ENTRIES) tree.more = entries.length - MAX_TREE_ENTRIES;
  return tree;
}

/**
 * Takes one delivery: {arenaId, slot, name, content, mime, folderPath?}.
 * Resolves with {message, file} or {error}.
 */
export async function deliver({ store, broadcast }, { arenaId, slot, name, content, mime, folderPath }) {
  const contest = store.get(arenaId);
  if (!contest) return { error: `Unknown contest ${arenaId}: it was not started here` };
  if (!contest.contestants.some((c) => c.letter === slot)) return { error: `Contest ${arenaId} has no contestant ${slot}` };
  if (typeof name !== 'string' || !BASE_NAME.test(name)) return { error: 'Invalid file name' };
  if (typeof mime !== 'string' || !MIME.test(mime.trim())) return { error: 'Invalid mime type: expected type/subtype, such as text/html' };
  if (folderPath !== undefined && (typeof folderPath !== 'string' || !path.isAbsolute(folderPath))) return { error: 'folder_path must be an absolute path' };
  const bytes = Buffer.from(content, 'utf8');
  const slotDir = await privateDir(store.dirOf(arenaId), slot);
  const file = path.join(slotDir, name);
  await writePrivateFile(file, bytes);
  // A later delivery replaces the earlier one: the folder keeps only the latest.
  for (const other of await fs.promises.readdir(slotDir)) {
    if (other !== name) await fs.promises.rm(path.join(slotDir, other), { recursive: true, force: true });
  }
  const message = {
    type: 'arena-artifact',
    arenaId,
    slot,
    name,
    url: artifactUrl(arenaId, slot, name),
    size: bytes.length,
    mime: mime.trim().toLowerCase(),
  };
  if (folderPath !== undefined) {
    message.folderPath = path.normalize(folderPath);
    const tree = await topEntries(message.folderPath);
    if (tree) message.tree = tree;
  }
  contest.artifacts[slot] = { ...message, deliveredAt: Date.now() };
  await store.save(contest);
  broadcast(message);
  return { message, file };
}

function notFound(res) {
  res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
  res.end('Not found');
}

/** GET /api/arena/<id>/artifacts/<slot>/<name>: the slot's latest delivery, nothing else. */
export async function serveArtifact(store, req, res, contest, slot, rawName) {
  let name;
  try {
    name = decodeURIComponent(rawName);
  } catch {
    return notFound(res);
  }
  const current = contest.artifacts[slot];
  if (!current || current.name !== name || !BASE_NAME.test(name)) return notFound(res);
  let handle;
  try {
    // The file must be the one this server wrote: inside the contest's folder
    // once links are resolved, and not a link itself.
    const dir = await fs.promises.realpath(store.dirOf(contest.id));
    const file = path.join(dir, slot, name);
    if ((await fs.promises.realpath(file)) !== file) return notFound(res);
    handle = await fs.promises.open(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    const stat = await handle.stat();
    if (!stat.isFile()) return notFound(res);
    const type = TEXT_TYPE.test(current.mime) ? `${current.mime}; charset=utf-8` : current.mime;
    res.writeHead(200, {
      'Content-Type': type,
      'Content-Length': stat.size,
      'X-Content-Type-Options': 'nosniff',
      'Content-Security-Policy': 'sandbox allow-scripts',
      'Cache-Control': 'no-store',
    });
    if (req.method === 'HEAD') return res.end();
    const stream = handle.createReadStream();
    handle = null;
    stream.pipe(res);
    stream.on('error', () => res.destroy());
  } catch {
    if (!res.headersSent) notFound(res);
  } finally {
    await handle?.close();
  }
}
