// Deliveries through the real MCP endpoint: announced to every page, kept in
// the contest's state, served sandboxed, replaced by later ones, and nothing
// outside the contest's folder reachable through their addresses.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, callTool, json, mcpClient, startContest } from './arena-helpers.js';
import { connect, httpRequest, startCompanion } from './support.js';

const page = '<!doctype html><h1>Contestant A</h1><script>document.title = "A"</script>';

describe('arena_push_artifact and the delivered files', () => {
  let srv;
  let client;
  let pages;
  const push = (args) => callTool(client, 'arena_push_artifact', { arena_id: 'arena-deliv1', slot: 'A', name: 'solution.html', content: page, mime: 'text/html', ...args });

  beforeAll(async () => {
    srv = await startCompanion();
    await startContest(srv, 'arena-deliv1');
    client = await mcpClient(srv);
    pages = [await connect(srv.port), await connect(srv.port)];
  });
  afterAll(async () => {
    await client?.close();
    for (const p of pages ?? []) await p.close();
    await srv?.stop();
  });

  it('announces a delivery on every connection and serves it sandboxed', async () => {
    const work = path.join(srv.home, 'work-a');
    fs.mkdirSync(path.join(work, 'src'), { recursive: true });
    fs.writeFileSync(path.join(work, 'index.html'), '');
    fs.writeFileSync(path.join(work, 'README.md'), '');
    const from = pages.map((p) => p.messages.length);
    const pushed = await push({ name: '../../sub/solution.html', folder_path: work });
    expect(pushed.value).toMatchObject({ ok: true, name: 'solution.html', size: Buffer.byteLength(page), url: '/api/arena/arena-deliv1/artifacts/A/solution.html' });
    const expected = {
      type: 'arena-artifact',
      arenaId: 'arena-deliv1',
      slot: 'A',
      name: 'solution.html',
      url: '/api/arena/arena-deliv1/artifacts/A/solution.html',
      size: Buffer.byteLength(page),
      mime: 'text/html',
      folderPath: work,
      tree: {
        entries: [
          { name: 'src', type: 'dir', dir: true },
          { name: 'index.html', type: 'file', dir: false },
          { name: 'README.md', type: 'file', dir: false },
        ],
      },
    };
    for (const [i, p] of pages.entries()) expect(await p.next((m) => m.type === 'arena-artifact', { from: from[i] })).toEqual(expected);
    const { type: _type, ...kept } = expected;
    expect(json(await api(srv, 'GET', '/api/arena/arena-deliv1/state')).artifacts).toEqual({ A: { type: 'arena-artifact', ...kept } });

    const served = await httpRequest(srv.port, { path: expected.url });
    expect(served.status).toBe(200);
    expect(served.body.toString()).toBe(page);
    expect(served.headers).toMatchObject({
      'content-type': 'text/html; charset=utf-8',
      'x-content-type-options': 'nosniff',
      'content-security-policy': 'sandbox allow-scripts',
      'cache-control': 'no-store',
    });
    const stored = path.join(srv.home, '.orvex', 'arena', 'arena-deliv1', 'A', 'solution.html');
    expect(fs.statSync(stored).mode & 0o777).toBe(0o600);
    expect(fs.statSync(path.dirname(stored)).mode & 0o777).toBe(0o700);
  });

  it('replaces an earlier delivery of the same letter', async () => {
    await push({ slot: 'B', name: 'first.md', content: '# one', mime: 'text/markdown' });
    const from = pages[0].messages.length;
    await push({ slot: 'B', name: 'second.svg', content: '<svg xmlns="http://www.w3.org/2000/svg"/>', mime: 'image/svg+xml' });
    expect(await pages[0].next((m) => m.type === 'arena-artifact', { from })).toMatchObject({ slot: 'B', name: 'second.svg', size: 41 });
    expect(json(await api(srv, 'GET', '/api/arena/arena-deliv1/state')).artifacts.B).toMatchObject({ name: 'second.svg', mime: 'image/svg+xml' });
    expect(fs.readdirSync(path.join(srv.home, '.orvex', 'arena', 'arena-deliv1', 'B'))).toEqual(['second.svg']);
    expect((await httpRequest(srv.port, { path: '/api/arena/arena-deliv1/artifacts/B/first.md' })).status).toBe(404);
    const svg = await httpRequest(srv.port, { path: '/api/arena/arena-deliv1/artifacts/B/second.svg' });
    expect(svg.headers['content-type']).toBe('image/svg+xml; charset=utf-8');
    expect(svg.headers['content-security-policy']).toBe('sandbox allow-scripts');
  });

  it('refuses deliveries for contests not started here and for letters they lack', async () => {
    const from = pages[0].messages.length;
    const cases = [
      [{ arena_id: 'arena-nosuch' }, 'Unknown contest arena-nosuch: it was not started here'],
      [{ slot: 'D' }, 'Contest arena-deliv1 has no contestant D'],
      [{ slot: 'a' }, /must be a contestant letter/],
      [{ arena_id: '../arena-deliv1' }, /must be a contest id/],
      [{ name: '...' }, 'Invalid file name'],
      [{ mime: 'text/html\r\nSet-Cookie: x=1' }, /control characters/],
      [{ mime: 'html' }, 'Invalid mime type: expected type/subtype, such as text/html'],
      [{ folder_path: 'relative/dir' }, 'folder_path must be an absolute path'],
      [{ content: 'x'.repeat(2 * 1024 * 1024 + 1) }, 'Artifact too large: at most 2 MiB'],
    ];
    for (const [args, error] of cases) {
      const result = await push(args);
      expect(result.isError, JSON.stringify(args).slice(0, 80)).toBe(true);
      if (typeof error === 'string') expect(result.text).toBe(error);
      else expect(result.text).toMatch(error);
    }
    expect(fs.existsSync(path.join(srv.home, '.orvex', 'arena', 'arena-nosuch'))).toBe(false);
    expect(fs.existsSync(path.join(srv.home, '.orvex', 'arena', 'arena-deliv1', 'D'))).toBe(false);
    expect(pages[0].messages.slice(from).filter((m) => m.type === 'arena-artifact')).toEqual([]);
  });

  it('reaches nothing outside the latest delivery of a letter', async () => {
    await push({ slot: 'C', name: 'notes.txt', content: 'mine', mime: 'text/plain' });
    const arena = path.join(srv.home, '.orvex', 'arena');
    fs.writeFileSync(path.join(srv.home, 'secret.txt'), 'secret');
    fs.writeFileSync(path.join(arena, 'arena-deliv1', 'contest-copy.txt'), 'not a delivery');
    for (const url of [
      '/api/arena/arena-deliv1/artifacts/C/..%2F..%2F..%2Fsecret.txt',
      '/api/arena/arena-deliv1/artifacts/C/%2e%2e',
      '/api/arena/arena-deliv1/artifacts/C/../contest.json',
      '/api/arena/arena-deliv1/artifacts/C/..%2Fcontest.json',
      '/api/arena/arena-deliv1/artifacts/..%2FC/notes.txt',
      '/api/arena/arena-deliv1/artifacts/C/%252e%252e%252fcontest.json',
      '/api/arena/arena-deliv1/artifacts/C/notes.txt%00.html',
      '/api/arena/arena-deliv1/artifacts/D/notes.txt',
      '/api/arena/arena-deliv1/artifacts/C/contest-copy.txt',
    ]) {
      const res = await httpRequest(srv.port, { path: url });
      expect([url, res.status]).toEqual([url, res.status === 400 ? 400 : 404]);
      expect(res.body.toString()).not.toMatch(/secret|not a delivery|"contestants"/);
    }
    // A link put in place of the stored file is not followed.
    const stored = path.join(arena, 'arena-deliv1', 'C', 'notes.txt');
    fs.rmSync(stored);
    fs.symlinkSync(path.join(srv.home, 'secret.txt'), stored);
    const linked = await httpRequest(srv.port, { path: '/api/arena/arena-deliv1/artifacts/C/notes.txt' });
    expect(linked.status).toBe(404);
    expect(linked.body.toString()).not.toContain('secret');
    // Nor a link put in place of the letter's folder.
    fs.rmSync(path.join(arena, 'arena-deliv1', 'C'), { recursive: true });
    fs.mkdirSync(path.join(srv.home, 'elsewhere'));
    fs.writeFileSync(path.join(srv.home, 'elsewhere', 'notes.txt'), 'secret');
    fs.symlinkSync(path.join(srv.home, 'elsewhere'), path.join(arena, 'arena-deliv1', 'C'));
    expect((await httpRequest(srv.port, { path: '/api/arena/arena-deliv1/artifacts/C/notes.txt' })).status).toBe(404);
    const refused = await push({ slot: 'C', name: 'notes.txt', content: 'again', mime: 'text/plain' });
    expect(refused.isError).toBe(true);
    expect(fs.readFileSync(path.join(srv.home, 'elsewhere', 'notes.txt'), 'utf8')).toBe('secret');
  });

  it('answers only GET for a delivery', async () => {
    const res = await api(srv, 'POST', '/api/arena/arena-deliv1/artifacts/A/solution.html', {});
    expect(res.status).toBe(405);
  });
});
