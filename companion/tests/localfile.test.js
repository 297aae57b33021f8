// GET /api/localfile against the real server: types, ranges, and what it refuses.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect, httpRequest, startCompanion } from './support.js';
import { parseRange } from '../api/localfile.js';

let server;
let dir;
const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-localfile-'));
  fs.writeFileSync(path.join(dir, 'clip.MP4'), bytes);
  fs.writeFileSync(path.join(dir, 'doc.pdf'), '%PDF-1.4\n');
  fs.writeFileSync(path.join(dir, 'song.mp3'), 'ID3');
  fs.writeFileSync(path.join(dir, 'pic.webp'), 'RIFF');
  fs.writeFileSync(path.join(dir, 'page.html'), '<script>alert(1)</script>');
  fs.writeFileSync(path.join(dir, 'draw.svg'), '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');
  fs.writeFileSync(path.join(dir, 'blob.xyz'), 'x');
  fs.writeFileSync(path.join(dir, 'empty.wav'), '');
  fs.writeFileSync(path.join(dir, 'name with spaces & ü.png'), 'png');
  execFileSync('mkfifo', [path.join(dir, 'pipe.mp4')]);
  server = await startCompanion();
});
afterAll(async () => {
  await server?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

function get(file, headers = {}, method = 'GET') {
  return httpRequest(server.port, {
    method,
    path: `/api/localfile?path=${encodeURIComponent(file)}`,
    headers: { host: `127.0.0.1:${server.port}`, ...headers },
  });
}

describe('GET /api/localfile', () => {
  it.each([
    ['clip.MP4', 'video/mp4'],
    ['doc.pdf', 'application/pdf'],
    ['song.mp3', 'audio/mpeg'],
    ['pic.webp', 'image/webp'],
    ['blob.xyz', 'application/octet-stream'],
    ['name with spaces & ü.png', 'image/png'],
  ])('serves %s whole as %s', async (name, type) => {
    const res = await get(path.join(dir, name));
    expect(res.status).toBe(200);
    expect(res.headers['content-type']).toBe(type);
    expect(res.headers['accept-ranges']).toBe('bytes');
    expect(res.headers['x-content-type-options']).toBe('nosniff');
    expect(res.headers['content-security-policy']).toBeUndefined();
    expect(res.body.equals(fs.readFileSync(path.join(dir, name)))).toBe(true);
  });

  it.each(['page.html', 'draw.svg'])('serves %s sandboxed, so its script cannot run as the page', async (name) => {
    const res = await get(path.join(dir, name));
    expect(res.status).toBe(200);
    expect(res.headers['content-security-policy']).toBe('sandbox');
    expect(res.headers['x-content-type-options']).toBe('nosniff');
  });

  it.each([
    ['bytes=0-99', 0, 99],
    ['bytes=900-', 900, 999],
    ['bytes=-10', 990, 999],
    ['bytes=990-5000', 990, 999],
  ])('answers %s with 206 and those bytes', async (range, start, end) => {
    const res = await get(path.join(dir, 'clip.MP4'), { range });
    expect(res.status).toBe(206);
    expect(res.headers['content-range']).toBe(`bytes ${start}-${end}/1000`);
    expect(Number(res.headers['content-length'])).toBe(end - start + 1);
    expect(res.body.equals(bytes.subarray(start, end + 1))).toBe(true);
  });

  it.each(['bytes=1000-', 'bytes=5000-6000'])('answers %s past the end with 416', async (range) => {
    const res = await get(path.join(dir, 'clip.MP4'), { range });
    expect(res.status).toBe(416);
    expect(res.headers['content-range']).toBe('bytes */1000');
  });

  it('serves an empty file and a HEAD request without a body', async () => {
    const empty = await get(path.join(dir, 'empty.wav'));
    expect([empty.status, empty.body.length]).toEqual([200, 0]);
    const head = await get(path.join(dir, 'clip.MP4'), {}, 'HEAD');
    expect([head.status, head.headers['content-length'], head.body.length]).toEqual([200, '1000', 0]);
  });

  it.each([
    ['a relative path', 'docs/doc.pdf', 400],
    ['a dot path', './doc.pdf', 400],
    ['a missing file', '/nonexistent-orvex/file.pdf', 404],
    ['a folder', '<dir>', 400],
    ['a named pipe', '<dir>/pipe.mp4', 400],
    ['a device', '/dev/zero', 400],
    ['no path at all', '', 400],
  ])('refuses %s with a clear 4xx', async (_what, file, status) => {
    const res = await get(file.replace('<dir>', dir));
    expect(res.status).toBe(status);
    expect(JSON.parse(res.body.toString()).error).toMatch(/\w/);
  });

  it.each([
    ['a foreign Origin', { origin: 'http://evil.test' }],
    ['another local port', { origin: 'http://127.0.0.1:1' }],
    ['a cross-site embed', { 'sec-fetch-site': 'cross-site' }],
    ['a same-site page on another port', { 'sec-fetch-site': 'same-site' }],
    ['a foreign Host', { host: 'evil.test' }],
  ])('refuses %s', async (_what, headers) => {
    const res = await get(path.join(dir, 'doc.pdf'), headers);
    expect(res.status).toBe(403);
    expect(res.body.toString()).not.toContain('%PDF');
  });

  it('serves our own page', async () => {
    const res = await get(path.join(dir, 'doc.pdf'), { origin: `http://127.0.0.1:${server.port}`, 'sec-fetch-site': 'same-origin' });
    expect(res.status).toBe(200);
  });

  it('refuses methods that are not reads', async () => {
    const res = await get(path.join(dir, 'doc.pdf'), { origin: `http://127.0.0.1:${server.port}` }, 'DELETE');
    expect(res.status).toBe(405);
    expect(fs.existsSync(path.join(dir, 'doc.pdf'))).toBe(true);
  });
});

describe('GET /api/localfile/resolve', () => {
  let client;
  let sessionId;
  beforeAll(async () => {
    client = await connect(server.port);
    sessionId = await client.createTab();
    const from = client.messages.length;
    client.send({ type: 'input', sessionId, data: `cd '${dir}'; echo moved\r` });
    await client.next((m) => m.type === 'output' && m.sessionId === sessionId && /moved\r\n/.test(m.data), { from });
  });
  afterAll(async () => {
    await client?.close();
  });

  const resolve = (printed, session, headers = {}) =>
    httpRequest(server.port, {
      path: `/api/localfile/resolve?path=${encodeURIComponent(printed)}${session ? `&session=${encodeURIComponent(session)}` : ''}`,
      headers: { host: `127.0.0.1:${server.port}`, ...headers },
    }).then((res) => [res.status, JSON.parse(res.body.toString())]);

  it.each([
    ['a home path', '~/out/a.pdf', null, (home) => path.join(home, 'out', 'a.pdf')],
    ['the home itself', '~', null, (home) => home],
    ['an absolute path, tidied', '/tmp//x/../y.mp4', null, () => '/tmp/y.mp4'],
    ['a dot path', './doc.pdf', 'session', () => path.join(dir, 'doc.pdf')],
    ['a bare relative path', 'sub/clip.mp4', 'session', () => path.join(dir, 'sub', 'clip.mp4')],
    ['a path up a folder', '../doc.pdf', 'session', () => path.join(path.dirname(dir), 'doc.pdf')],
  ])('makes %s absolute', async (_what, printed, session, expected) => {
    const [status, body] = await resolve(printed, session && sessionId);
    expect([status, body]).toEqual([200, { path: expected(server.home) }]);
  });

  it.each([
    ['a dot path without a session', './doc.pdf', null, 404],
    ['a dot path of an unknown session', './doc.pdf', 'no-such-session', 404],
    ['no path', '', null, 400],
  ])('refuses %s', async (_what, printed, session, status) => {
    const [got, body] = await resolve(printed, session);
    expect(got).toBe(status);
    expect(body.error).toMatch(/\w/);
  });

  it('tells nothing to another origin', async () => {
    const [status, body] = await resolve('./doc.pdf', sessionId, { origin: 'http://evil.test' });
    expect(status).toBe(403);
    expect(JSON.stringify(body)).not.toContain(dir);
  });
});

describe('byte ranges', () => {
  it.each([
    [undefined, 100, null],
    ['bytes=0-0', 100, { start: 0, end: 0 }],
    ['bytes=0-9,20-29', 100, null],
    ['items=0-9', 100, null],
    ['bytes=-0', 100, 'unsatisfiable'],
    ['bytes=-500', 100, { start: 0, end: 99 }],
    ['bytes=0-', 0, 'unsatisfiable'],
    ['bytes=9-3', 100, 'unsatisfiable'],
  ])('%s of %i bytes', (header, size, expected) => {
    expect(parseRange(header, size)).toEqual(expected);
  });
});
