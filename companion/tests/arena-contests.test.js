// Contest registration and state against the real companion server: what a
// start keeps, what it refuses, and what a blind contest's state leaves out.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, contestants, json, startBody, startContest } from './arena-helpers.js';
import { makeTempHome, startCompanion, waitFor } from './support.js';

describe('POST /api/arena/<id>/start and GET /state', () => {
  let srv;
  beforeAll(async () => {
    srv = await startCompanion();
  });
  afterAll(async () => {
    await srv?.stop();
  });

  it('registers a contest in a private folder and serves its state', async () => {
    const before = Date.now();
    expect(await startContest(srv, 'arena-named1')).toEqual({ ok: true, id: 'arena-named1' });
    const state = json(await api(srv, 'GET', '/api/arena/arena-named1/state'));
    expect(state).toMatchObject({ ok: true, id: 'arena-named1', mode: 'trio', reveal: 'named', revealed: true, artifacts: {} });
    expect(state.startedAt).toBeGreaterThanOrEqual(before);
    expect(state.contestants).toEqual(contestants);
    const dir = path.join(srv.home, '.orvex', 'arena', 'arena-named1');
    expect(fs.statSync(dir).mode & 0o777).toBe(0o700);
    expect(fs.statSync(path.join(dir, 'contest.json')).mode & 0o777).toBe(0o600);
    // A second start of the same id would drop what the first one kept.
    const again = await api(srv, 'POST', '/api/arena/arena-named1/start', startBody());
    expect(again.status).toBe(409);
    expect(json(again)).toEqual({ ok: false, error: 'This contest was started already' });
  });

  it('keeps no password or token of the starting point', async () => {
    await startContest(srv, 'arena-cred1', { workspaceSource: 'https://user:ghp_secret123@example.com/org/repo.git' });
    const record = fs.readFileSync(path.join(srv.home, '.orvex', 'arena', 'arena-cred1', 'contest.json'), 'utf8');
    expect(JSON.parse(record).workspaceSource).toBe('https://example.com/org/repo.git');
    expect(record + (await api(srv, 'GET', '/api/arena/arena-cred1/export?format=md')).body).not.toMatch(/ghp_secret123|user:/);
  });

  it('keeps a working copy only when the preparation made it for that letter', async () => {
    const prepared = json(
      await api(srv, 'POST', '/api/workspace/prepare', { sessionId: 'arena-ws1', source: { type: 'empty' }, agents: contestants.slice(0, 2) }),
    );
    const { A, B } = prepared.workspaces;
    const swapped = [{ ...contestants[0], cwd: B.path }, { ...contestants[1], cwd: A.path }];
    const refused = await api(srv, 'POST', '/api/arena/arena-ws1/start', startBody({ contestants: swapped }));
    expect(json(refused)).toEqual({ ok: false, error: 'The working folder of A is not one the workspace preparation made' });
    const body = startBody({ contestants: [{ ...contestants[0], cwd: A.path }, { ...contestants[1], cwd: `${B.path}/` }] });
    expect(json(await api(srv, 'POST', '/api/arena/arena-ws1/start', body)).ok).toBe(true);
    const state = json(await api(srv, 'GET', '/api/arena/arena-ws1/state'));
    expect(state.contestants.map((c) => c.cwd)).toEqual([A.path, B.path]);
  });

  const control = (field, value) => startBody({ contestants: [{ ...contestants[0], [field]: value }, contestants[1]] });
  it.each([
    ['a bad id', 'arena-BAD', startBody(), 'Invalid contest id'],
    ['an id that climbs out', '..%2F..%2Fetc', startBody(), 'Invalid contest id'],
    ['a lower-case letter', 'arena-x1', startBody({ contestants: [{ ...contestants[0], letter: 'a' }] }), 'Invalid contestant letter'],
    ['a repeated letter', 'arena-x1', startBody({ contestants: [contestants[0], contestants[0]] }), 'Invalid contestant letter'],
    ['an unknown vendor', 'arena-x1', startBody({ contestants: [{ ...contestants[0], vendor: 'sh' }] }), 'Invalid vendor'],
    ['no contestants', 'arena-x1', startBody({ contestants: [] }), 'No contestants'],
    ['a line feed in a model', 'arena-x1', control('model', "opus\nrm -rf ~"), 'The model must not hold control characters'],
    ['an escape in an effort', 'arena-x1', control('effort', 'high\u001b[2J'), 'The effort must not hold control characters'],
    ['an overlong model', 'arena-x1', control('model', 'm'.repeat(129)), 'Invalid model'],
    ['a folder it did not make', 'arena-x1', control('cwd', '/etc'), 'The working folder of A is not one the workspace preparation made'],
    ['an unknown mode', 'arena-x1', startBody({ mode: 'deathmatch' }), 'Invalid mode'],
    ['an unknown reveal', 'arena-x1', startBody({ reveal: 'peek' }), 'Invalid reveal setting'],
    ['an overlong prompt', 'arena-x1', startBody({ prompt: 'p'.repeat(64 * 1024 + 1) }), 'The prompt is too long (at most 65536 characters)'],
  ])('refuses %s', async (_name, id, body, error) => {
    const res = await api(srv, 'POST', `/api/arena/${id}/start`, body);
    expect(res.status).toBe(400);
    expect(json(res)).toEqual({ ok: false, error });
    expect(fs.existsSync(path.join(srv.home, '.orvex', 'arena', 'arena-x1'))).toBe(false);
  });

  it('leaves the identities of a blind contest out of its state', async () => {
    const prepared = json(await api(srv, 'POST', '/api/workspace/prepare', { sessionId: 'arena-blind1', source: { type: 'empty' }, agents: contestants }));
    const withFolders = contestants.map((c) => ({ ...c, cwd: prepared.workspaces[c.letter].path }));
    await startContest(srv, 'arena-blind1', { reveal: 'blind', contestants: withFolders });
    const res = await api(srv, 'GET', '/api/arena/arena-blind1/state');
    const state = json(res);
    expect(state).toMatchObject({ reveal: 'blind', revealed: false });
    expect(state.contestants.map((c) => Object.keys(c).sort())).toEqual([['cwd', 'letter'], ['cwd', 'letter'], ['cwd', 'letter']]);
    expect(res.body.toString()).not.toMatch(/claude|codex|gemini|opus|gpt/);
    // Once every contestant has its vote, the judging is done and names are no secret.
    for (const { letter } of contestants) expect(json(await api(srv, 'POST', '/api/arena/arena-blind1/vote', { letter, score: 6 })).ok).toBe(true);
    const after = json(await api(srv, 'GET', '/api/arena/arena-blind1/state'));
    expect(after.revealed).toBe(true);
    expect(after.contestants[1]).toMatchObject({ letter: 'B', vendor: 'codex', model: 'gpt-5.4' });
  });

  it('answers wrong methods, bad JSON, big bodies and unknown contests plainly', async () => {
    await startContest(srv, 'arena-routes1');
    const cases = [
      ['GET', '/api/arena/arena-routes1/start', undefined, 405, 'Method not allowed'],
      ['POST', '/api/arena/arena-routes1/state', {}, 405, 'Method not allowed'],
      ['GET', '/api/arena/arena-routes1/vote', undefined, 405, 'Method not allowed'],
      ['PUT', '/api/arena/arena-routes1/finalize', {}, 405, 'Method not allowed'],
      ['POST', '/api/arena/arena-routes1/export', {}, 405, 'Method not allowed'],
      ['GET', '/api/open-in-finder', undefined, 405, 'Method not allowed'],
      ['GET', '/api/arena/arena-nosuch/state', undefined, 404, 'Unknown contest: arena-nosuch'],
      ['POST', '/api/arena/arena-nosuch/vote', { letter: 'A' }, 404, 'Unknown contest: arena-nosuch'],
      ['GET', '/api/arena/arena-nosuch/export?format=md', undefined, 404, 'Unknown contest: arena-nosuch'],
      ['GET', '/api/arena/arena-routes1/nothing', undefined, 404, 'Not found'],
      // The reveal's routes are its own: one it does not know is not found.
      ['POST', '/api/arena/arena-routes1/reveal-nothing', {}, 404, 'Not found'],
      ['GET', '/api/arena/bad.id/state', undefined, 400, 'Invalid contest id'],
    ];
    for (const [method, url, body, status, error] of cases) {
      const res = await api(srv, method, url, body);
      expect([method, url, res.status, json(res)]).toEqual([method, url, status, { ok: false, error }]);
    }
    for (const url of ['/api/arena/arena-routes2/start', '/api/arena/arena-routes1/vote', '/api/arena/arena-routes1/finalize', '/api/open-in-editor']) {
      const res = await api(srv, 'POST', url, '{"letter":', { raw: true });
      expect([url, res.status, json(res)]).toEqual([url, 400, { ok: false, error: 'Invalid request: not JSON' }]);
    }
    const big = await api(srv, 'POST', '/api/arena/arena-routes1/vote', { letter: 'A', notes: 'n'.repeat(20 * 1024) });
    expect(big.status).toBe(413);
    expect(json(big).error).toMatch(/^Request too large/);
  });

  it('keeps a contest across a restart of the server', async () => {
    await startContest(srv, 'arena-kept1');
    const again = await startCompanion();
    try {
      fs.cpSync(path.join(srv.home, '.orvex'), path.join(again.home, '.orvex'), { recursive: true });
      expect(json(await api(again, 'GET', '/api/arena/arena-kept1/state'))).toMatchObject({ ok: true, id: 'arena-kept1', mode: 'trio' });
    } finally {
      await again.stop();
    }
  });
});

describe('what a killed server left in the contests', () => {
  it('is removed at the next start, but not what a running writer is making', async () => {
    const home = makeTempHome();
    const dir = path.join(home, '.orvex', 'arena', 'arena-left1');
    fs.mkdirSync(dir, { recursive: true });
    const gone = spawnSync(process.execPath, ['-e', '0']).pid;
    const stale = [
      '.contest.json.a1b2c3d4e5f6.tmp',
      `.contest.json.${gone}.a1b2c3d4e5f6.tmp`,
      'reveal-manifest.json.tmp',
      `reveal-manifest.json.${gone}.tmp`,
      `.orvexarena-arena-left1-square.mp4.${gone}.part`,
      `.reveal-square.webm.${gone}.part`,
    ];
    const kept = ['contest.json', 'notes.tmp.md', `.contest.json.${process.pid}.a1b2c3d4e5f6.tmp`];
    for (const name of [...stale, ...kept]) fs.writeFileSync(path.join(dir, name), name === 'contest.json' ? '{}' : 'x');
    const srv = await startCompanion({ env: { HOME: home } });
    try {
      await waitFor(() => fs.readdirSync(dir).length === kept.length, { what: 'the leftovers removed', detail: () => fs.readdirSync(dir).join(', ') });
      expect(fs.readdirSync(dir).sort()).toEqual([...kept].sort());
    } finally {
      await srv.stop();
      fs.rmSync(home, { recursive: true, force: true });
    }
  });
});
