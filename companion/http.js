// The HTTP side: host and origin checks first, then the API, then the page.
import http from 'node:http';
import { isAllowedHost, isAllowedOrigin, changesState } from './trust.js';
import { serveStatic } from './static.js';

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

// `apiRoutes(req, res, pathname)` answers the rest of /api/ and returns true when
// it took the request; the trust checks have run before it is called.
export function createHttpServer({ publicDir, getPort, apiRoutes = () => false }) {
  return http.createServer((req, res) => {
    const port = getPort();
    if (!isAllowedHost(req.headers.host, port)) return refuse(res, 403, 'Forbidden host');
    if (changesState(req.method) && !isAllowedOrigin(req.headers.origin, port)) {
      return refuse(res, 403, 'Forbidden origin');
    }
    let pathname;
    try {
      pathname = new URL(req.url, 'http://localhost').pathname;
    } catch {
      return refuse(res, 400, 'Bad request');
    }
    if (pathname === '/api/sidecar/hello') {
      return sendJson(res, 200, { ok: true, name: 'orvexline', pid: process.pid });
    }
    if (pathname.startsWith('/api/')) {
      if (apiRoutes(req, res, pathname)) return;
      return sendJson(res, 404, { error: 'Not found' });
    }
    serveStatic(publicDir, req, res, pathname);
  });
}
