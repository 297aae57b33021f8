import fs from 'node:fs';
import os from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { httpRequest, startCompanion, waitFor } from './support.js';
import { resolveStaticPath } from '../static.js';

let server;
let publicDir;
beforeAll(async () => {
  publicDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-public-'));
  fs.writeFileSync(path.join(publicDir, 'index.html'), '<!doctype html><title>page</title>');
  fs.writeFileSync(path.join(publicDir, 'bundle.js'), 'console.log(1)');
  fs.mkdirSync(path.join(publicDir, 'fonts'));
  fs.writeFileSync(path.join(publicDir, 'fonts', 'a b.woff2'), 'font');
  fs.writeFileSync(path.join(publicDir, 'styles.css'), 'body{}');
  fs.writeFileSync(path.join(publicDir, 'splash.json'), '{}');
  fs.writeFileSync(path.join(publicDir, 'large.ttf'), Buffer.alloc(4 * 1024 * 1024));
  server = await startCompanion({ env: { ORVEX_PUBLIC_DIR: publicDir } });
});
afterAll(async () => {
  await server?.stop();
  fs.rmSync(publicDir, { recursive: true, force: true });
});

const get = (urlPath) => httpRequest(server.port, { path: urlPath, headers: { host: `127.0.0.1:${server.port}` } });

describe('the built front-end', () => {
  it.each([
    ['/', 'text/html; charset=utf-8', '<!doctype html><title>page</title>'],
    ['/?room=abc', 'text/html; charset=utf-8', '<!doctype html><title>page</title>'],
    ['/?detach=1&room=r1', 'text/html; charset=utf-8', '<!doctype html><title>page</title>'],
    ['/index.html', 'text/html; charset=utf-8', '<!doctype html><title>page</title>'],
    ['/bundle.js?v=2', 'text/javascript; charset=utf-8', 'console.log(1)'],
    ['/styles.css', 'text/css; charset=utf-8', 'body{}'],
    ['/splash.json', 'application/json; charset=utf-8', '{}'],
    ['/fonts/a%20b.woff2', 'font/woff2', 'font'],
  ])('serves %s as %s', async (urlPath, type, body) => {
    const response = await get(urlPath);
    expect(response.status).toBe(200);
    expect(response.headers['content-type']).toBe(type);
    expect(response.body.toString()).toBe(body);
  });

  it.each(['/missing.js', '/fonts', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc%2fpasswd', '/%00', '/%E0%A4%A'])(
    'answers 404 for %s',
    async (urlPath) => {
      expect((await get(urlPath)).status).toBe(404);
    },
  );

  it('answers the readiness path with 200', async () => {
    const response = await get('/api/sidecar/hello');
    expect(response.status).toBe(200);
  });

  it('lets go of a file whose download the page abandons', async () => {
    const large = path.join(publicDir, 'large.ttf');
    const openCopies = () =>
      fs.readdirSync(`/proc/${server.pid}/fd`).filter((fd) => {
        try {
          return fs.readlinkSync(`/proc/${server.pid}/fd/${fd}`) === large;
        } catch {
          return false;
        }
      }).length;
    for (let i = 0; i < 5; i += 1) {
      await new Promise((resolve, reject) => {
        const socket = net.connect(server.port, '127.0.0.1', () =>
          socket.write(`GET /large.ttf HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n\r\n`),
        );
        socket.once('error', reject);
        socket.once('data', () => {
          socket.destroy();
          resolve();
        });
      });
    }
    await waitFor(() => openCopies() === 0, { what: 'the abandoned downloads to close the file', detail: () => `${openCopies()} open` });
  });

  it('never resolves a path outside the folder', () => {
    expect(resolveStaticPath('/srv/public', '/../secret')).toBeNull();
    expect(resolveStaticPath('/srv/public', '/a/../b.js')).toBe(path.resolve('/srv/public/b.js'));
    expect(resolveStaticPath('/srv/public', '/%2e%2e/secret')).toBeNull();
    expect(resolveStaticPath('/srv/public', '/..%2fpublic-other/x')).toBeNull();
  });
});
