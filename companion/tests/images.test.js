import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect, httpRequest, startCompanion } from './support.js';

// A 1 x 1 PNG, and the first bytes of the other accepted types.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46]);
const GIF = Buffer.from('GIF89a\x01\x00\x01\x00', 'latin1');
const WEBP = Buffer.concat([Buffer.from('RIFF'), Buffer.from([4, 0, 0, 0]), Buffer.from('WEBPVP8 ')]);

let server;
let client;
let port;
let requests = 0;
const own = () => ({ host: `127.0.0.1:${port}`, origin: `http://127.0.0.1:${port}` });
const api = (method, urlPath, headers = own()) => httpRequest(port, { method, path: urlPath, headers });
const json = (response) => JSON.parse(response.body.toString('utf8'));

async function saveImage(bytes, mimeType = 'image/png', data = bytes.toString('base64')) {
  const requestId = `img-${Date.now()}-${++requests}`;
  const from = client.messages.length;
  client.send({ type: 'save-image', requestId, data, mimeType });
  return client.next((m) => (m.type === 'image-saved' || m.type === 'error') && m.requestId === requestId, { from, timeout: 10000 });
}

beforeAll(async () => {
  server = await startCompanion();
  port = server.port;
  client = await connect(port);
});
afterAll(async () => {
  await client?.close();
  await server?.stop();
});

describe('images of the companion server', () => {
  it('stores an image under a name of its own and serves it back with its type', async () => {
    const saved = await saveImage(PNG, 'image/png');
    expect(saved).toMatchObject({ type: 'image-saved', size: PNG.length });
    expect(saved.filename).toMatch(/^paste-\d{13}-[0-9a-f]{8}\.png$/);
    expect(saved.url).toBe(`/api/images/${saved.filename}`);
    expect(saved.filepath).toBe(path.join(server.home, '.orvexline', 'images', saved.filename));
    expect(fs.readFileSync(saved.filepath).equals(PNG)).toBe(true);
    expect(fs.statSync(saved.filepath).mode & 0o777).toBe(0o600);

    const served = await api('GET', saved.url);
    expect(served.status).toBe(200);
    expect(served.headers['content-type']).toBe('image/png');
    expect(served.headers['x-content-type-options']).toBe('nosniff');
    expect(served.body.equals(PNG)).toBe(true);
  });

  it.each([
    ['JPEG', JPEG, 'image/jpeg', 'jpg'],
    ['GIF', GIF, 'image/gif', 'gif'],
    ['WebP', WEBP, 'image/webp', 'webp'],
    // The bytes decide, not the type the page claims.
    ['a PNG sent as JPEG', PNG, 'image/jpeg', 'png'],
  ])('takes %s by its first bytes', async (_, bytes, mimeType, ext) => {
    const saved = await saveImage(bytes, mimeType);
    expect(saved.type).toBe('image-saved');
    expect(path.extname(saved.filename)).toBe(`.${ext}`);
    const served = await api('GET', saved.url);
    expect(served.headers['content-type']).toBe({ png: 'image/png', jpg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp' }[ext]);
  });

  it.each([
    ['a text file', Buffer.from('hello, not an image\n'), 'image/png', 'Image not saved: Not a supported image (PNG, JPEG, GIF or WebP)'],
    ['an SVG', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>'), 'image/svg+xml', 'Image not saved: Not a supported image (PNG, JPEG, GIF or WebP)'],
    ['an HTML page claiming PNG', Buffer.from('<html><script>1</script></html>'), 'image/png', 'Image not saved: Not a supported image (PNG, JPEG, GIF or WebP)'],
    ['an image over 10 MB', Buffer.concat([PNG, Buffer.alloc(10 * 1024 * 1024)]), 'image/png', 'Image not saved: Image too large (limit 10 MB)'],
  ])('refuses %s with a clear error and stores nothing', async (_, bytes, mimeType, text) => {
    const before = json(await api('GET', '/api/images')).length;
    const answer = await saveImage(bytes, mimeType);
    expect(answer).toMatchObject({ type: 'error', message: text });
    expect(json(await api('GET', '/api/images'))).toHaveLength(before);
  });

  it('refuses data that is not Base64', async () => {
    const answer = await saveImage(PNG, 'image/png', '../../etc/passwd');
    expect(answer).toMatchObject({ type: 'error', message: 'Image not saved: Not a supported image (PNG, JPEG, GIF or WebP)' });
  });

  it('lists newest first, deletes one by name and then all', async () => {
    await api('DELETE', '/api/images');
    const first = await saveImage(PNG);
    const second = await saveImage(GIF, 'image/gif');
    const listed = json(await api('GET', '/api/images'));
    expect(listed.map((r) => r.filename).sort()).toEqual([first.filename, second.filename].sort());
    expect(listed[0]).toEqual({ url: second.url, filename: second.filename, filepath: second.filepath, size: GIF.length });

    const removed = await api('DELETE', `/api/images/${encodeURIComponent(first.filename)}`);
    expect(removed.status).toBe(200);
    expect(fs.existsSync(first.filepath)).toBe(false);
    expect(json(await api('GET', '/api/images')).map((r) => r.filename)).toEqual([second.filename]);
    expect((await api('DELETE', `/api/images/${first.filename}`)).status).toBe(404);

    await saveImage(JPEG, 'image/jpeg');
    expect(json(await api('DELETE', '/api/images'))).toEqual({ ok: true, removed: 2 });
    expect(json(await api('GET', '/api/images'))).toEqual([]);
  });

  it('never lets a requested name leave the image folder', async () => {
    const outside = path.join(server.home, 'keep.png');
    fs.writeFileSync(outside, PNG);
    fs.mkdirSync(path.join(server.home, '.orvexline', 'images'), { recursive: true });
    const victim = path.join(server.home, '.orvexline', 'paste-1700000000000-0123abcd.png');
    fs.writeFileSync(victim, PNG);
    for (const name of ['..%2Fkeep.png', '..%2F..%2Fkeep.png', '%2E%2E%2Fpaste-1700000000000-0123abcd.png', 'keep.png', '..%5Ckeep.png']) {
      const del = await api('DELETE', `/api/images/${name}`);
      expect([400, 404]).toContain(del.status);
      const get = await api('GET', `/api/images/${name}`);
      expect([400, 404]).toContain(get.status);
    }
    expect(fs.existsSync(outside)).toBe(true);
    expect(fs.existsSync(victim)).toBe(true);
  });

  it('lets no foreign Origin list, read or delete', async () => {
    const saved = await saveImage(PNG);
    const foreign = { host: `127.0.0.1:${port}`, origin: 'http://evil.example' };
    for (const [method, urlPath] of [
      ['GET', '/api/images'],
      ['GET', saved.url],
      ['DELETE', saved.url],
      ['DELETE', '/api/images'],
    ]) {
      const response = await api(method, urlPath, foreign);
      expect(response.status, `${method} ${urlPath}`).toBe(403);
      expect(response.headers['access-control-allow-origin']).toBeUndefined();
    }
    expect(fs.existsSync(saved.filepath)).toBe(true);
  });
});
