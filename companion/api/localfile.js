// GET /api/localfile?path=<absolute path>: a local file for the page's media
// cards and players, with byte ranges so video and audio can seek.
// GET /api/localfile/resolve?path=<printed path>&session=<id>: the absolute
// form of a path as a terminal printed it ("~/…", "./…"), which only this
// server can know for the shells it runs; the page makes its card from that.
// Any regular file the user can read may be shown (the page shows what the
// terminal printed), but only to our own page: a page of another origin, or
// another port of this machine, gets nothing. Markup that could run script is
// served sandboxed, so a file printed by an agent never runs as our page.
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream';
import { isAllowedOrigin } from '../trust.js';
import { sendJson } from '../http.js';

const contentTypes = {
  '.mp4': 'video/mp4',
  '.m4v': 'video/mp4',
  '.webm': 'video/webm',
  '.mkv': 'video/x-matroska',
  '.avi': 'video/x-msvideo',
  '.mov': 'video/quicktime',
  '.mp3': 'audio/mpeg',
  '.wav': 'audio/wav',
  '.ogg': 'audio/ogg',
  '.flac': 'audio/flac',
  '.aac': 'audio/aac',
  '.m4a': 'audio/mp4',
  '.pdf': 'application/pdf',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.bmp': 'image/bmp',
  '.svg': 'image/svg+xml',
  '.heic': 'image/heic',
  '.heif': 'image/heif',
  '.avif': 'image/avif',
  '.txt': 'text/plain; charset=utf-8',
  '.log': 'text/plain; charset=utf-8',
  '.md': 'text/plain; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.csv': 'text/csv; charset=utf-8',
  '.html': 'text/html; charset=utf-8',
  '.htm': 'text/html; charset=utf-8',
  '.xhtml': 'application/xhtml+xml',
  '.xml': 'application/xml',
};
// Types a browser would run script in when opened as a document.
const ACTIVE_TYPES = new Set(['text/html', 'image/svg+xml', 'application/xhtml+xml', 'application/xml']);

export function localFileType(filePath) {
  return contentTypes[path.extname(filePath).toLowerCase()] ?? 'application/octet-stream';
}

// A single byte range of a file of `size` bytes: {start, end} (inclusive),
// null when there is no usable Range header (the whole file is sent), or
// 'unsatisfiable'. Several ranges at once are answered with the whole file.
export function parseRange(header, size) {
  if (typeof header !== 'string') return null;
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null;
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0 || size === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(m[1]);
  const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (start >= size || end < start) return 'unsatisfiable';
  return { start, end };
}

// Only our page may read files: an Origin must be ours, and a browser that
// says where the request comes from must say it is our own origin.
function fromOwnPage(req, port) {
  if (!isAllowedOrigin(req.headers.origin, port)) return false;
  const site = req.headers['sec-fetch-site'];
  return site === undefined || site === 'same-origin' || site === 'none';
}

function fail(res, status, error) {
  sendJson(res, status, { error });
}

/**
 * The absolute form of a printed path, or an error text: "~" is the user's
 * home, and any other relative path is taken from the folder `cwd()` names
 * (the shell's folder; null when it is not known), asked only then.
 */
export function resolvePrintedPath(printed, { home, cwd }) {
  if (typeof printed !== 'string' || printed === '') return { error: 'Missing path' };
  if (printed.includes('\0')) return { error: 'Path must be absolute' };
  if (path.isAbsolute(printed)) return { path: path.normalize(printed) };
  if (printed === '~' || printed.startsWith('~/')) return { path: path.join(home, printed.slice(1)) };
  const folder = cwd();
  if (!folder) return { error: 'Working folder unknown' };
  return { path: path.resolve(folder, printed) };
}

// The folder a session's shell is in now, from the system's view of the process.
function shellFolder(sessions, id) {
  const session = id ? sessions?.get(id) : null;
  if (!session || !session.alive) return null;
  try {
    return fs.readlinkSync(`/proc/${session.pid}/cwd`);
  } catch {
    return null;
  }
}

function resolveLocalPath(req, res, ctx) {
  if (req.method !== 'GET') {
    res.setHeader('Allow', 'GET');
    return fail(res, 405, 'Method not allowed');
  }
  // The answer tells where the user's shells are: our page alone may ask.
  if (!fromOwnPage(req, ctx.getPort())) return fail(res, 403, 'Forbidden origin');
  const query = new URL(req.url, 'http://localhost').searchParams;
  const printed = query.get('path') ?? '';
  const cwd = () => shellFolder(ctx.sessions?.(), query.get('session'));
  const resolved = resolvePrintedPath(printed, { home: ctx.home, cwd });
  if (resolved.error) return fail(res, resolved.error === 'Working folder unknown' ? 404 : 400, resolved.error);
  sendJson(res, 200, { path: resolved.path });
}

function serveLocalFile(req, res, port) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.setHeader('Allow', 'GET, HEAD');
    return fail(res, 405, 'Method not allowed');
  }
  if (!fromOwnPage(req, port)) return fail(res, 403, 'Forbidden origin');
  const wanted = new URL(req.url, 'http://localhost').searchParams.get('path');
  if (!wanted) return fail(res, 400, 'Missing path');
  if (wanted.includes('\0') || !path.isAbsolute(wanted)) return fail(res, 400, 'Path must be absolute');
  // Opened without blocking, so a named pipe cannot hang the request; the
  // kind of file is checked on the opened descriptor, not on the name.
  fs.open(wanted, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK, (openErr, fd) => {
    if (openErr) {
      if (openErr.code === 'ENOENT' || openErr.code === 'ENOTDIR') return fail(res, 404, 'File not found');
      if (openErr.code === 'EACCES' || openErr.code === 'EPERM') return fail(res, 403, 'Permission denied');
      if (openErr.code === 'EISDIR') return fail(res, 400, 'Not a regular file');
      return fail(res, 400, 'Cannot open file');
    }
    fs.fstat(fd, (statErr, stat) => {
      if (statErr || !stat.isFile()) {
        fs.close(fd, () => {});
        return fail(res, 400, 'Not a regular file');
      }
      sendOpenedFile(req, res, fd, stat.size, localFileType(wanted));
    });
  });
}

function sendOpenedFile(req, res, fd, size, type) {
  const headers = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  };
  if (ACTIVE_TYPES.has(type.split(';')[0])) headers['Content-Security-Policy'] = 'sandbox';
  const range = parseRange(req.headers.range, size);
  if (range === 'unsatisfiable') {
    fs.close(fd, () => {});
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    return res.end();
  }
  const start = range ? range.start : 0;
  const end = range ? range.end : size - 1;
  const length = size === 0 ? 0 : end - start + 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  headers['Content-Length'] = length;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === 'HEAD' || length === 0) {
    fs.close(fd, () => {});
    return res.end();
  }
  // A player that seeks elsewhere drops the request: the file is closed with it.
  pipeline(fs.createReadStream(null, { fd, start, end, autoClose: true }), res, () => {});
}

export function localFileFeature(ctx) {
  return {
    apiRoutes(req, res, pathname) {
      if (pathname === '/api/localfile/resolve') {
        resolveLocalPath(req, res, ctx);
        return true;
      }
      if (pathname !== '/api/localfile') return false;
      serveLocalFile(req, res, ctx.getPort());
      return true;
    },
  };
}
