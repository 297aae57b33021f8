// The files agents save for a room (swarm_artifact_save), under
// ~/.orvex/swarm/<room>/artifacts/, and the record a post of kind "artifact"
// attaches. They are the agents' own markup and are served back read-only and
// sandboxed: a saved page runs its scripts in an origin of its own and can
// reach neither the page nor the API.
import fs from 'node:fs';
import path from 'node:path';
import { sendJson } from '../http.js';

// What the save tool reduces a name to: a base name without a leading dot.
const BASE_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

// The kinds the room's cards know, by extension; content is saved as UTF-8 text.
const TYPES = {
  '.html': 'text/html',
  '.htm': 'text/html',
  '.md': 'text/markdown',
  '.markdown': 'text/markdown',
  '.json': 'application/json',
  '.txt': 'text/plain',
  '.log': 'text/plain',
  '.csv': 'text/csv',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.svg': 'image/svg+xml',
  '.xml': 'application/xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.mov': 'video/quicktime',
};
const TEXT_TYPE = /^text\/|^image\/svg\+xml$|^application\/(json|xml)$/;

export function artifactsDir(home, room) {
  return path.join(home, '.orvex', 'swarm', room, 'artifacts');
}

export function artifactMime(name) {
  return TYPES[path.extname(name).toLowerCase()] ?? 'application/octet-stream';
}

export const artifactUrl = (room, name) => `/api/rooms/${room}/artifacts/${encodeURIComponent(name)}`;

// The saved file itself: inside the room's folder once links are resolved,
// and not a link. An open read-only handle, or null.
async function openSaved(home, room, name) {
  if (!BASE_NAME.test(name)) return null;
  let handle = null;
  try {
    const dir = await fs.promises.realpath(artifactsDir(home, room));
    const file = path.join(dir, name);
    if ((await fs.promises.realpath(file)) !== file) return null;
    handle = await fs.promises.open(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
    const stat = await handle.stat();
    if (!stat.isFile()) throw new Error('not a file');
    return { handle, size: stat.size };
  } catch {
    await handle?.close();
    return null;
  }
}

/** The record of a file saved in the room, as the server knows it, or null. */
export async function artifactRecord(home, room, name) {
  const saved = await openSaved(home, room, name);
  if (!saved) return null;
  await saved.handle.close();
  return { name, url: artifactUrl(room, name), size: saved.size, mime: artifactMime(name) };
}

/** GET or HEAD of a saved file. */
export async function serveArtifact(home, req, res, room, rawName) {
  let name;
  try {
    name = decodeURIComponent(rawName);
  } catch {
    return sendJson(res, 404, { error: 'Not found' });
  }
  const saved = await openSaved(home, room, name);
  if (!saved) return sendJson(res, 404, { error: 'Not found' });
  const mime = artifactMime(name);
  res.writeHead(200, {
    'Content-Type': TEXT_TYPE.test(mime) ? `${mime}; charset=utf-8` : mime,
    'Content-Length': saved.size,
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': 'sandbox allow-scripts',
    'Cache-Control': 'no-store',
  });
  if (req.method === 'HEAD') {
    await saved.handle.close();
    return res.end();
  }
  const stream = saved.handle.createReadStream();
  stream.on('error', () => res.destroy());
  stream.pipe(res);
}
