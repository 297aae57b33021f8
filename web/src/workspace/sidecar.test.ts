import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { apiBase, apiFetch, notePort, pollSidecarPort, resetSidecarPort, sidecarReady } from './sidecar';

let server: Server;
let port: number;
const requests: string[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    requests.push(req.url ?? '');
    res.writeHead(req.url === '/api/info' ? 200 : 404, { 'content-type': 'application/json' });
    res.end('{}');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  port = (server.address() as AddressInfo).port;
});
afterAll(() => new Promise((r) => server.close(r)));
afterEach(() => {
  vi.unstubAllGlobals();
  resetSidecarPort();
  requests.length = 0;
});

function bridgeAnswering(answers: unknown[]) {
  return {
    core: {
      invoke: vi.fn(async (name: string) => {
        if (name !== 'orvex_sidecar_port') throw new Error('unexpected');
        const a = answers.shift();
        if (a instanceof Error) throw a;
        return a;
      }),
    },
    event: { listen: async () => () => {} },
  };
}

describe('companion address inside the desktop window', () => {
  it('yields null and sends nothing while the port is unknown', async () => {
    vi.stubGlobal('__ORVEX__', bridgeAnswering([0, new Error('no sidecar')]));
    await pollSidecarPort();
    await pollSidecarPort();
    expect(apiBase()).toBe('');
    expect(sidecarReady()).toBe(false);
    expect(await apiFetch('/api/info')).toBeNull();
    expect(requests).toEqual([]);
  });

  it('keeps a known port when a later answer is 0 and returns error statuses as responses', async () => {
    vi.stubGlobal('__ORVEX__', bridgeAnswering([port, 0]));
    await pollSidecarPort();
    await pollSidecarPort();
    expect(apiBase()).toBe(`http://127.0.0.1:${port}`);
    expect(sidecarReady()).toBe(true);
    expect((await apiFetch('/api/info'))!.status).toBe(200);
    expect((await apiFetch('/api/missing'))!.status).toBe(404);
    expect(requests).toEqual(['/api/info', '/api/missing']);
  });

  it('turns a network failure into null', async () => {
    vi.stubGlobal('__ORVEX__', bridgeAnswering([]));
    const closed = createServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const deadPort = (closed.address() as AddressInfo).port;
    await new Promise((r) => closed.close(r));
    notePort(deadPort);
    expect(await apiFetch('/api/info')).toBeNull();
  });
});

describe('companion address in a plain browser', () => {
  it('fetches relative to the page and lets failures reject', async () => {
    const fetchSpy = vi.fn(async (path: string) => {
      if (path === '/api/fail') throw new TypeError('network');
      return new Response('{}', { status: 404 });
    });
    vi.stubGlobal('fetch', fetchSpy);
    expect(apiBase()).toBe('');
    expect(sidecarReady()).toBe(true);
    const res = await apiFetch('/api/info', { method: 'GET' });
    expect(res!.status).toBe(404);
    expect(fetchSpy).toHaveBeenCalledWith('/api/info', { method: 'GET' });
    await expect(apiFetch('/api/fail')).rejects.toThrow('network');
  });
});
