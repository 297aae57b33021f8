import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect, httpRequest, startCompanion, tryUpgrade } from './support.js';

let server;
let port;
beforeAll(async () => {
  server = await startCompanion();
  port = server.port;
});
afterAll(() => server?.stop());

describe('who may reach the server', () => {
  it.each([
    ['its own origin on 127.0.0.1', () => ({ host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}` }), 101],
    ['its own origin on localhost', () => ({ host: `localhost:${port}`, origin: `http://localhost:${port}` }), 101],
    ['no Origin (the native probe)', () => ({ host: `127.0.0.1:${port}` }), 101],
    ['a foreign Origin', () => ({ host: `127.0.0.1:${port}`, origin: 'http://evil.example' }), 403],
    ['an Origin on another port', () => ({ host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port + 1}` }), 403],
    ['the literal Origin null', () => ({ host: `127.0.0.1:${port}`, origin: 'null' }), 403],
    ['a foreign Host (DNS rebinding)', () => ({ host: `evil.example:${port}`, origin: `http://evil.example:${port}` }), 403],
    ['a foreign Host without Origin', () => ({ host: `evil.example:${port}` }), 403],
    ['our host on another port', () => ({ host: `127.0.0.1:${port + 1}` }), 403],
  ])('WebSocket upgrade from %s', async (_, headersOf, status) => {
    const response = await tryUpgrade(port, headersOf());
    expect(response.status).toBe(status);
    expect(response.headers['access-control-allow-origin']).toBeUndefined();
  });

  it('refuses a foreign Host on plain HTTP, for the page and the API', async () => {
    for (const path of ['/', '/api/sidecar/hello', '/bundle.js']) {
      const response = await httpRequest(port, { path, headers: { host: `evil.example:${port}` } });
      expect(response.status).toBe(403);
    }
  });

  it('refuses a state-changing request from a foreign Origin but not from its own', async () => {
    const foreign = await httpRequest(port, {
      method: 'POST',
      path: '/api/sidecar/hello',
      headers: { host: `127.0.0.1:${port}`, origin: 'http://evil.example', 'content-type': 'application/json' },
      body: '{}',
    });
    expect(foreign.status).toBe(403);
    const own = await httpRequest(port, {
      method: 'POST',
      path: '/api/sidecar/hello',
      headers: { host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}` },
      body: '{}',
    });
    expect(own.status).not.toBe(403);
  });

  it('sends no CORS header on any answer', async () => {
    const requests = [
      { path: '/' },
      { path: '/api/sidecar/hello' },
      { path: '/api/sidecar/hello', headers: { origin: 'http://evil.example' } },
      { path: '/missing', headers: { origin: `http://127.0.0.1:${port}` } },
      { method: 'OPTIONS', path: '/api/sidecar/hello', headers: { origin: 'http://evil.example', 'access-control-request-method': 'POST' } },
      { path: '/', headers: { host: `evil.example:${port}` } },
    ];
    for (const request of requests) {
      const response = await httpRequest(port, { ...request, headers: { host: `127.0.0.1:${port}`, ...request.headers } });
      const corsHeaders = Object.keys(response.headers).filter((name) => name.startsWith('access-control-'));
      expect(corsHeaders, JSON.stringify(request)).toEqual([]);
    }
  });

  it('lets a same-origin page open a terminal', async () => {
    const c = await connect(port, { origin: `http://localhost:${port}` });
    const id = await c.createTab();
    c.send({ type: 'input', data: 'echo ok-$((1+1))\r' });
    await c.waitOutput(id, /ok-2/);
    await c.close();
  });
});
