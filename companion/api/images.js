// Pasted and dropped images: "save-image" over the WebSocket stores one under
// ~/.orvexline/images, and /api/images lists, serves and deletes them.
// A request never names a path: the server makes every file name itself, and
// a name it is asked for is reduced to a base name that must look like one of
// its own.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
export const TOO_LARGE = 'Image too large (limit 10 MB)';
export const BAD_TYPE = 'Not a supported image (PNG, JPEG, GIF or WebP)';

// The accepted types, told apart by their first bytes rather than by what the
// page claims, so nothing else is ever stored or served back as an image.
const IMAGE_TYPES = [
  { ext: 'png', mime: 'image/png', matches: (b) => b.length >= 8 && b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) },
  { ext: 'jpg', mime: 'image/jpeg', matches: (b) => b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff },
  { ext: 'gif', mime: 'image/gif', matches: (b) => b.length >= 6 && /^GIF8[79]a$/.test(b.subarray(0, 6).toString('latin1')) },
  {
    ext: 'webp',
    mime: 'image/webp',
    matches: (b) => b.length >= 12 && b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP',
  },
];

const NAME_PATTERN = /^paste-\d{13}-[0-9a-f]{8}\.(png|jpg|gif|webp)$/;
const REQUEST_ID_PATTERN = /^[\w.-]{1,128}$/;
const BASE64_PATTERN = /^[A-Za-z0-9+/]*={0,2}$/;

export function detectImageType(bytes) {
  return IMAGE_TYPES.find((type) => type.matches(bytes)) ?? null;
}

/** Turns the text of a "save-image" into bytes and a type, or an error text. */
export function decodeImage(data) {
  if (typeof data !== 'string' || data.length === 0) return { error: BAD_TYPE };
  // Base64 is four characters for every three bytes: refuse before decoding.
  if (Math.floor((data.length * 3) / 4) - 2 > MAX_IMAGE_BYTES) return { error: TOO_LARGE };
  if (!BASE64_PATTERN.test(data)) return { error: BAD_TYPE };
  const bytes = Buffer.from(data, 'base64');
  if (bytes.length > MAX_IMAGE_BYTES) return { error: TOO_LARGE };
  const type = detectImageType(bytes);
  if (!type) return { error: BAD_TYPE };
  return { bytes, type };
}

/** The stored image a request names, or null: only a base name of our own form counts. */
export function storedName(requested) {
  let decoded;
  try {
    decoded = decodeURIComponent(String(requested));
  } catch {
    return null;
  }
  const base = path.posix.basename(decoded.replace(/\\/g, '/'));
  return NAME_PATTERN.test(base) ? base : null;
}

function mimeOf(name) {
  const ext = path.extname(name).slice(1);
  return IMAGE_TYPES.find((type) => type.ext === ext)?.mime ?? 'application/octet-stream';
}

export function createImagesFeature(ctx) {
  const dir = path.join(ctx.home, '.orvexline', 'images');

  const record = (name, size) => ({ url: `/api/images/${name}`, filename: name, filepath: path.join(dir, name), size });

  async function save(conn, message, wsCtx) {
    const requestId = typeof message.requestId === 'string' && REQUEST_ID_PATTERN.test(message.requestId) ? message.requestId : null;
    const fail = (text) => wsCtx.send(conn, { type: 'error', requestId, message: `Image not saved: ${text}` });
    const decoded = decodeImage(message.data);
    if (decoded.error) return fail(decoded.error);
    const name = `paste-${Date.now()}-${randomBytes(4).toString('hex')}.${decoded.type.ext}`;
    try {
      await fs.promises.mkdir(dir, { recursive: true, mode: 0o700 });
      await fs.promises.writeFile(path.join(dir, name), decoded.bytes, { mode: 0o600, flag: 'wx' });
    } catch (err) {
      return fail(err.code ?? err.message);
    }
    wsCtx.send(conn, { type: 'image-saved', requestId, ...record(name, decoded.bytes.length) });
  }

  async function list() {
    let names;
    try {
      names = await fs.promises.readdir(dir);
    } catch {
      return [];
    }
    const found = [];
    for (const name of names) {
      if (!NAME_PATTERN.test(name)) continue;
      try {
        const stat = await fs.promises.stat(path.join(dir, name));
        if (stat.isFile()) found.push({ name, size: stat.size, mtime: stat.mtimeMs });
      } catch {
        // removed meanwhile
      }
    }
    // Newest first, as the page shows its cards.
    found.sort((a, b) => b.mtime - a.mtime || (a.name < b.name ? 1 : -1));
    return found.map((f) => record(f.name, f.size));
  }

  async function removeAll() {
    const all = await list();
    await Promise.all(all.map((r) => fs.promises.unlink(path.join(dir, r.filename)).catch(() => {})));
    return all.length;
  }

  function serve(req, res, name) {
    const file = path.join(dir, name);
    fs.stat(file, (err, stat) => {
      if (err || !stat.isFile()) return sendJson(res, 404, { error: 'Not found' });
      res.writeHead(200, {
        'Content-Type': mimeOf(name),
        'Content-Length': stat.size,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      if (req.method === 'HEAD') return res.end();
      fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
    });
  }

  function apiRoutes(req, res, pathname) {
    if (pathname !== '/api/images' && !pathname.startsWith('/api/images/')) return false;
    // Reading counts too: the list holds the user's file paths.
    if (!isAllowedOrigin(req.headers.origin, ctx.getPort())) {
      res.writeHead(403, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Forbidden origin');
      return true;
    }
    const reply = (promise) =>
      promise.then(
        (body) => sendJson(res, 200, body),
        (err) => sendJson(res, 500, { error: String(err.message ?? err) }),
      );
    if (pathname === '/api/images') {
      if (req.method === 'GET') reply(list());
      else if (req.method === 'DELETE') reply(removeAll().then((removed) => ({ ok: true, removed })));
      else sendJson(res, 405, { error: 'Method not allowed' });
      return true;
    }
    const name = storedName(pathname.slice('/api/images/'.length));
    if (!name) {
      sendJson(res, 400, { error: 'Bad image name' });
      return true;
    }
    if (req.method === 'GET' || req.method === 'HEAD') serve(req, res, name);
    else if (req.method === 'DELETE') {
      fs.promises.unlink(path.join(dir, name)).then(
        () => sendJson(res, 200, { ok: true }),
        () => sendJson(res, 404, { error: 'Not found' }),
      );
    } else sendJson(res, 405, { error: 'Method not allowed' });
    return true;
  }

  return {
    apiRoutes,
    messageHandlers: {
      'save-image': (conn, message, wsCtx) => {
        save(conn, message, wsCtx).catch((err) => console.error(`save-image failed: ${err.stack ?? err}`));
      },
    },
  };
}
