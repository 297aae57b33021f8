// The HTTP side: host and origin checks first, then the secret for the API,
// then the page.
import http from 'node:http';
import { isAllowedHost, isAllowedOrigin, changesState, carriesSecret, helloProof, isChallenge, secretsEqual, tokenCookie } from './trust.js';
import { serveStatic } from './static.js';

// A request body of at most `limit` bytes: {buffer}, {tooLarge} (the rest is
// read and dropped so the answer still reaches the client), or {error} (also
// when the client goes away mid-upload, so no caller waits on it).
export function readBodyBytes(req, limit) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    let done = false;
    const finish = (result) => {
      if (done) return;
      done = true;
      resolve(result);
    };
    req.on('data', (chunk) => {
      if (done) return;
      size += chunk.length;
      if (size > limit) {
        chunks.length = 0;
        finish({ tooLarge: true });
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => finish({ buffer: Buffer.concat(chunks) }));
    req.on('error', () => finish({ error: true }));
    req.on('close', () => finish({ error: true }));
  });
}

/** The same as text: {text}, {tooLarge} or {error}. */
export async function readBody(req, limit) {
  const read = await readBodyBytes(req, limit);
  return read.buffer ? { text: read.buffer.toString('utf8') } : read;
}

/**
 * A JSON request body of at most `limit` bytes: {value}, or {failure} with
 * "too-large", "unreadable" or "not-json". With `empty` set, an empty body
 * reads as that value.
 */
export async function readJsonBody(req, limit, { empty } = {}) {
  const read = await readBody(req, limit);
  if (read.tooLarge) return { failure: 'too-large' };
  if (read.error) return { failure: 'unreadable' };
  const text = read.text.trim();
  if (text === '' && empty !== undefined) return { value: empty };
  try {
    return { value: JSON.parse(text) };
  } catch {
    return { failure: 'not-json' };
  }
}

export function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

function refuse(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
  res.end(message);
}

// The browser road's link "/?token=<secret>": the secret becomes the page's
// cookie and leaves the address bar (and the history) at once.
function takeTokenLink(res, url, secret) {
  if (!secretsEqual(url.searchParams.get('token'), secret)) return sendJson(res, 401, { error: 'Unauthorized' });
  url.searchParams.delete('token');
  const rest = url.searchParams.toString();
  res.writeHead(302, { Location: rest ? `/?${rest}` : '/', 'Set-Cookie': tokenCookie(secret), 'Cache-Control': 'no-store' });
  res.end();
}

// `apiRoutes(req, res, pathname)` answers the rest of /api/ and returns true when
// it took the request; the trust checks have run before it is called.
export function createHttpServer({ publicDir, getPort, secret, apiRoutes = () => false }) {
  return http.createServer((req, res) => {
    const port = getPort();
    if (!isAllowedHost(req.headers.host, port)) return refuse(res, 403, 'Forbidden host');
    if (changesState(req.method) && !isAllowedOrigin(req.headers.origin, port)) {
      return refuse(res, 403, 'Forbidden origin');
    }
    let url;
    try {
      url = new URL(req.url, 'http://localhost');
    } catch {
      return refuse(res, 400, 'Bad request');
    }
    const { pathname } = url;
    // The readiness probe needs no secret: it asks the server to prove it knows it.
    if (pathname === '/api/sidecar/hello') {
      const hello = { ok: true, name: 'orvexline', pid: process.pid };
      const challenge = url.searchParams.get('challenge');
      if (isChallenge(challenge)) hello.proof = helloProof(secret, challenge);
      return sendJson(res, 200, hello);
    }
    if (pathname === '/' && req.method === 'GET' && url.searchParams.has('token')) return takeTokenLink(res, url, secret);
    if (pathname.startsWith('/api/')) {
      if (!carriesSecret(req.headers, secret)) return sendJson(res, 401, { error: 'Unauthorized' });
      if (apiRoutes(req, res, pathname)) return;
      return sendJson(res, 404, { error: 'Not found' });
    }
    serveStatic(publicDir, req, res, pathname);
  });
}
