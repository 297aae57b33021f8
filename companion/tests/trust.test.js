import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import crypto from 'node:crypto';
import { connect, httpRequest, startCompanion, testSecret, tryUpgrade, waitFor } from './support.js';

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
    ['no Origin (a program, not a browser)', () => ({ host: `127.0.0.1:${port}` }), 101],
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

// Another local user or process can reach any loopback port; what keeps it out
// is the launch secret, which it does not know.
describe('the launch secret', () => {
  const wrongSecret = crypto.randomBytes(32).toString('hex');

  it.each([
    ['no secret', {}, { token: null }, 401],
    ['a wrong cookie', {}, { token: wrongSecret }, 401],
    ['a wrong header', () => ({ 'x-orvex-token': wrongSecret }), { token: null }, 401],
    ['the secret with one digit changed', {}, { token: testSecret.slice(0, -1) + (testSecret.endsWith('0') ? '1' : '0') }, 401],
    ['the cookie', {}, {}, 101],
    ['the header', () => ({ 'x-orvex-token': testSecret }), { token: null }, 101],
    ['the cookie among others', () => ({ cookie: `a=1; orvex_token=${wrongSecret}; orvex_token=${testSecret}` }), { token: null }, 101],
  ])('WebSocket upgrade with %s', async (_, extra, options, status) => {
    const headers = { host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}`, ...(typeof extra === 'function' ? extra() : extra) };
    const response = await tryUpgrade(port, headers, options);
    expect(response.status).toBe(status);
  });

  it('refuses a connection without the secret before any shell can start', async () => {
    await expect(connect(port, { token: null })).rejects.toThrow(/401/);
  });

  it('refuses every /api/ request without the secret, also unknown and state-changing ones', async () => {
    const host = `127.0.0.1:${port}`;
    for (const [method, path] of [['GET', '/api/info'], ['GET', '/api/nowhere'], ['POST', '/api/open-in-editor'], ['DELETE', '/api/images']]) {
      const refused = await httpRequest(port, { method, path, headers: { host, origin: `http://${host}` }, token: null });
      expect(refused.status, `${method} ${path}`).toBe(401);
      const wrong = await httpRequest(port, { method, path, headers: { host, 'x-orvex-token': wrongSecret }, token: null });
      expect(wrong.status, `${method} ${path} with a wrong token`).toBe(401);
    }
    const allowed = await httpRequest(port, { path: '/api/nowhere', headers: { host } });
    expect(allowed.status).toBe(404);
  });

  it('serves the page files without the secret', async () => {
    for (const path of ['/', '/index.html']) {
      const response = await httpRequest(port, { path, headers: { host: `127.0.0.1:${port}` }, token: null });
      expect(response.status, path).toBe(200);
    }
  });

  it('proves the secret to the readiness probe without being given it', async () => {
    const challenge = crypto.randomBytes(32).toString('hex');
    const response = await httpRequest(port, {
      path: `/api/sidecar/hello?challenge=${challenge}`,
      headers: { host: `127.0.0.1:${port}` },
      token: null,
    });
    expect(response.status).toBe(200);
    const hello = JSON.parse(response.body.toString());
    expect(hello).toEqual({
      ok: true,
      name: 'orvexline',
      pid: server.pid,
      proof: crypto.createHmac('sha256', testSecret).update(challenge).digest('hex'),
    });
    // The proof never gives the secret itself away.
    expect(response.body.toString()).not.toContain(testSecret);
  });

  it('turns the token link into a cookie and takes the token out of the address', async () => {
    const host = `127.0.0.1:${port}`;
    const taken = await httpRequest(port, { path: `/?token=${testSecret}&room=r1`, headers: { host }, token: null });
    expect(taken.status).toBe(302);
    expect(taken.headers.location).toBe('/?room=r1');
    const cookie = taken.headers['set-cookie'][0];
    expect(cookie).toMatch(new RegExp(`^orvex_token=${testSecret};`));
    expect(cookie.split(';').map((part) => part.trim())).toEqual(expect.arrayContaining(['HttpOnly', 'SameSite=Strict', 'Path=/']));
    const plain = await httpRequest(port, { path: `/?token=${testSecret}`, headers: { host }, token: null });
    expect(plain.headers.location).toBe('/');
    const wrong = await httpRequest(port, { path: `/?token=${wrongSecret}`, headers: { host }, token: null });
    expect(wrong.status).toBe(401);
    expect(wrong.headers['set-cookie']).toBeUndefined();
  });

  it('greets every connection with the instance of this server process', async () => {
    const first = await connect(port);
    const second = await connect(port);
    const hello = await first.next((m) => m.type === 'server-hello');
    expect(first.messages[0]).toEqual({ type: 'server-hello', instance: expect.stringMatching(/^[0-9a-f]{32}$/) });
    expect((await second.next((m) => m.type === 'server-hello')).instance).toBe(hello.instance);
    await Promise.all([first.close(), second.close()]);
    const other = await startCompanion();
    try {
      const elsewhere = await connect(other.port);
      expect((await elsewhere.next((m) => m.type === 'server-hello')).instance).not.toBe(hello.instance);
      await elsewhere.close();
    } finally {
      await other.stop();
    }
  });

  it('keeps the secret from the shells it starts and from its output', async () => {
    const c = await connect(port);
    const id = await c.createTab();
    c.send({ type: 'input', data: 'echo "secret=[$ORVEX_SECRET]"\r' });
    await c.waitOutput(id, /secret=\[\]/);
    await c.close();
    expect(server.log()).not.toContain(testSecret);
  });
});

describe('the browser road', () => {
  it('makes a secret of its own and prints its link once', async () => {
    const own = await startCompanion({ env: { ORVEX_SECRET: undefined } });
    try {
      const line = await waitFor(() => own.log().match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{64})/), {
        what: 'the token link',
      });
      expect(Number(line[1])).toBe(own.port);
      expect(line[2]).not.toBe(testSecret);
      expect(own.log().split('?token=')).toHaveLength(2);
      const host = `127.0.0.1:${own.port}`;
      expect((await httpRequest(own.port, { path: '/api/nowhere', headers: { host } })).status).toBe(401);
      const taken = await httpRequest(own.port, { path: `/?token=${line[2]}`, headers: { host }, token: null });
      expect(taken.status).toBe(302);
      const c = await connect(own.port, { token: line[2] });
      expect((await c.next((m) => m.type === 'server-hello')).type).toBe('server-hello');
      await c.close();
    } finally {
      await own.stop();
    }
  });
});
