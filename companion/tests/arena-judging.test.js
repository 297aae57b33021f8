// Votes, the finalize that runs each contestant's tests in its working copy
// (passing, failing with long output, hanging past the time-out) and counts
// its changes, the summary it writes, and the Markdown export.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, contestants, json, startContest } from './arena-helpers.js';
import { commandLine, startCompanion, waitFor } from './support.js';

const TIMEOUT_MS = 4000;
// Names this run's hanging test among every process of the machine.
const MARKER = `hang-marker-${process.pid}-${Date.now()}`;
// Every live process whose command line holds the marker, wherever it was reparented.
function markedProcesses() {
  return fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry) && commandLine(Number(entry)).some((arg) => arg.includes(MARKER)));
}

const git = (cwd, ...args) => execFileSync('git', ['-C', cwd, '-c', 'user.name=t', '-c', 'user.email=t@example.test', ...args], { encoding: 'utf8' });

// What each contestant leaves behind: A's tests pass (npm), B's fail with
// more output than the summary keeps (make), C's never end (make).
const projects = {
  A: { 'package.json': JSON.stringify({ name: 'a', scripts: { test: `node -e "console.log('all 3 tests passed')"` } }) },
  B: { Makefile: "test:\n\tnode -e \"for (let i = 0; i < 4000; i++) console.log('failing case ' + i); process.exitCode = 1\"\n" },
  C: { Makefile: `test:\n\tnode -e \"console.log('started'); setInterval(() => {}, 1000)\" ${MARKER}\n` },
};

describe('vote, finalize and export', () => {
  let srv;
  let workspaces;

  beforeAll(async () => {
    srv = await startCompanion({ env: { ORVEX_ARENA_TEST_TIMEOUT_MS: String(TIMEOUT_MS) } });
    const project = path.join(srv.home, 'project');
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'README.md'), 'line 1\nline 2\n');
    git(project, 'init', '-q');
    git(project, 'add', '.');
    git(project, 'commit', '-qm', 'start');
    const prepared = json(await api(srv, 'POST', '/api/workspace/prepare', { sessionId: 'arena-judge1', source: { type: 'local', value: project }, agents: contestants }));
    workspaces = Object.fromEntries(Object.entries(prepared.workspaces).map(([letter, ws]) => [letter, ws.path]));
    await startContest(srv, 'arena-judge1', { contestants: contestants.map((c) => ({ ...c, cwd: workspaces[c.letter] })) });
    // The contestants' work: files of their own, one commit by A.
    for (const [letter, files] of Object.entries(projects)) {
      for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(workspaces[letter], name), text);
    }
    fs.writeFileSync(path.join(workspaces.A, 'README.md'), 'line 1\nline two\nline 3\n');
    git(workspaces.A, 'add', '.');
    git(workspaces.A, 'commit', '-qm', 'work');
  });
  afterAll(async () => {
    await srv?.stop();
    for (const pid of markedProcesses()) process.kill(Number(pid), 'SIGKILL');
  });

  const vote = (fields) => api(srv, 'POST', '/api/arena/arena-judge1/vote', { vendor: 'x', model: 'y', effort: '', score: 5, thumbs: null, notes: '', winner: false, ttft_ms: null, done_ms: null, ...fields });

  it('stores votes with one winner and refuses bad ones', async () => {
    expect(json(await vote({ letter: 'A', score: 9, thumbs: 'up', notes: 'clean | tidy\n```rm```', winner: true, ttft_ms: 3200, done_ms: 45000 }))).toEqual({ ok: true });
    expect(json(await vote({ letter: 'B', score: 4, thumbs: 'down', ttft_ms: 1500, done_ms: 80000 }))).toEqual({ ok: true });
    expect(json(await vote({ letter: 'C', score: 8, winner: true }))).toEqual({ ok: true });
    // C took the win from A; sending A again as winner takes it back.
    expect(json(await vote({ letter: 'A', score: 9, thumbs: 'up', notes: 'clean | tidy\n```rm```', winner: true, ttft_ms: 3200, done_ms: 45000 })).ok).toBe(true);
    for (const [fields, error] of [
      [{ letter: 'D' }, 'No contestant D in this contest'],
      [{ letter: 'A', score: 11 }, 'The score must be a whole number from 1 to 10'],
      [{ letter: 'A', score: 2.5 }, 'The score must be a whole number from 1 to 10'],
      [{ letter: 'A', thumbs: 'sideways' }, 'Invalid thumbs: "up", "down" or none'],
      [{ letter: 'A', ttft_ms: -1 }, 'Invalid ttft_ms'],
      [{ letter: 'A', winner: 'yes' }, 'Invalid winner: true or false'],
    ]) {
      const res = await vote(fields);
      expect([fields, res.status, json(res)]).toEqual([fields, 400, { ok: false, error }]);
    }
  });

  it('runs each working copy\'s tests with a time-out, counts its changes and writes the summary', async () => {
    const started = Date.now();
    const pending = api(
      srv,
      'POST',
      '/api/arena/arena-judge1/finalize',
      {
        prompt: 'Build a landing page',
        startedAt: started - 60000,
        doneAt: started,
        runTests: true,
        contestants: contestants.map((c, i) => ({ letter: c.letter, vendor: c.vendor, model: c.model, effort: c.effort, score: 5, winner: false, firstByteAt: null, doneAt: null, _tokens: [12500, 0, 2100000][i] })),
      },
      { timeout: 60000 },
    );
    // A second finalize while the first runs the tests is refused, not run twice.
    await waitFor(() => markedProcesses().length > 0, { what: 'the hanging test' });
    const second = await api(srv, 'POST', '/api/arena/arena-judge1/finalize', { runTests: true });
    expect([second.status, json(second)]).toEqual([409, { ok: false, error: 'The summary is being written already' }]);
    const body = json(await pending);
    const mdPath = path.join(srv.home, '.orvex', 'arena', 'arena-judge1', 'summary.md');
    expect(body).toEqual({ ok: true, mdPath });
    // The hanging run ended at its time-out, with everything it started.
    expect(Date.now() - started).toBeGreaterThanOrEqual(TIMEOUT_MS);
    expect(markedProcesses()).toEqual([]);
    expect(fs.statSync(mdPath).mode & 0o777).toBe(0o600);
    const md = fs.readFileSync(mdPath, 'utf8');
    const section = (letter) => md.slice(md.indexOf(`## Agent ${letter}`)).split(/\n## /)[0];
    expect(section('A')).toContain('- Tests: `npm test` passed in');
    expect(section('A')).toContain('all 3 tests passed');
    expect(section('A')).toContain('- Changes: 2 files changed, +3 / −1 lines, 1 commit');
    expect(section('A')).toContain('- Tokens: 12.5k');
    expect(section('B')).toMatch(/- Tests: `make test` failed in [\d.]+ s \(exit code 2\)/);
    expect(section('B')).toContain('- Changes: 0 files changed, +0 / −0 lines, 1 new file not yet in git');
    // Only the end of a long output is kept.
    expect(section('B')).toContain('failing case 3999');
    expect(section('B')).not.toContain('failing case 10\n');
    expect(section('B')).toMatch(/Test output \(last \d+ bytes; \d+ earlier bytes left out\)/);
    expect(section('C')).toContain(`- Tests: \`make test\` timed out after ${TIMEOUT_MS / 1000} s`);
    expect(section('C')).toContain('started');
    expect(md.length).toBeLessThan(40 * 1024);
  });

  it('exports the contest as Markdown with its ranking, votes and deliveries', async () => {
    const res = await api(srv, 'GET', '/api/arena/arena-judge1/export?format=md');
    expect(res.status).toBe(200);
    expect(res.headers['content-type']).toBe('text/markdown; charset=utf-8');
    const md = res.body.toString();
    expect(md.split('\n').slice(0, 3)).toEqual(['# OrvexArena · arena-judge1', '', '- Mode: trio · named']);
    expect(md).toContain('```text\nBuild a landing page\n```');
    const rows = md.split('\n').filter((line) => /^\| (🏆|#\d)/.test(line));
    expect(rows).toEqual([
      '| 🏆 | A | claude · claude-opus-4-7 · high | 9/10 | 👍 | 3.2 s | 45.0 s | — | passed |',
      '| #2 | C | gemini · gemini-3.1-pro-preview | 8/10 | — | — | — | — | timeout |',
      '| #3 | B | codex · gpt-5.4 · medium | 4/10 | 👎 | 1.5 s | 80.0 s | — | failed |',
    ]);
    // A note cannot close its own block or break the table.
    expect(md).toContain('````text\nclean | tidy\n```rm```\n````');
    for (const format of ['pdf', 'json', '']) {
      const refused = await api(srv, 'GET', `/api/arena/arena-judge1/export?format=${format}`);
      expect([format, refused.status, json(refused)]).toEqual([format, 400, { ok: false, error: `Unknown export format: ${format} (only md)` }]);
    }
  });

  it('refuses a finalize with bad figures', async () => {
    for (const [body, error] of [
      [{ runTests: 'yes' }, 'Invalid runTests: true or false'],
      [{ contestants: [{ letter: 'Q' }] }, 'Invalid contestant letter'],
      [{ contestants: [{ letter: 'A', _tokens: 'many' }] }, 'Invalid _tokens of A'],
    ]) {
      const res = await api(srv, 'POST', '/api/arena/arena-judge1/finalize', body);
      expect([res.status, json(res)]).toEqual([400, { ok: false, error }]);
    }
  });
});
