// The desktop openers with stand-ins for xdg-open, code and cursor: only
// paths inside a contest's working copy or folder, only the listed editors,
// each started with the path as its one argument.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, contestants, json } from './arena-helpers.js';
import { startCompanion, waitFor } from './support.js';

const fakeBin = path.resolve(import.meta.dirname, '../../tests/fakes/desktop/bin');

function readLog(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => line.split('\t')) : [];
}

describe('POST /api/open-in-finder and /api/open-in-editor', () => {
  let srv;
  let log;
  let workspace;
  let contestDir;

  beforeAll(async () => {
    log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-desktop-')), 'open.log');
    srv = await startCompanion({ env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_DESKTOP_LOG: log } });
    const prepared = json(await api(srv, 'POST', '/api/workspace/prepare', { sessionId: 'arena-open1', source: { type: 'empty' }, agents: contestants.slice(0, 1) }));
    workspace = prepared.workspaces.A.path;
    fs.mkdirSync(path.join(workspace, 'src'));
    contestDir = path.join(srv.home, '.orvex', 'arena', 'arena-open1');
    fs.mkdirSync(contestDir, { recursive: true });
    fs.writeFileSync(path.join(contestDir, 'summary.md'), '# s');
  });
  afterAll(async () => {
    await srv?.stop();
    fs.rmSync(path.dirname(log), { recursive: true, force: true });
  });

  const opened = (count) => waitFor(() => readLog(log).length >= count && readLog(log), { what: `${count} opener calls` });

  it('shows a working copy, a folder in it and the folder of a summary in the file manager', async () => {
    for (const target of [workspace, path.join(workspace, 'src'), path.join(contestDir, 'summary.md')]) {
      expect(json(await api(srv, 'POST', '/api/open-in-finder', { path: target }))).toEqual({ ok: true });
    }
    expect(await opened(3)).toEqual([
      ['xdg-open', workspace],
      ['xdg-open', path.join(workspace, 'src')],
      ['xdg-open', contestDir],
    ]);
  });

  it('opens a working copy in the chosen editor, VS Code when none is named', async () => {
    const before = readLog(log).length;
    expect(json(await api(srv, 'POST', '/api/open-in-editor', { path: workspace, editor: 'cursor' }))).toEqual({ ok: true, editor: 'cursor' });
    expect(json(await api(srv, 'POST', '/api/open-in-editor', { path: `${workspace}/src/../src` }))).toEqual({ ok: true, editor: 'code' });
    expect((await opened(before + 2)).slice(before)).toEqual([
      ['cursor', workspace],
      ['code', path.join(workspace, 'src')],
    ]);
  });

  it('refuses paths outside the contests and editors off the list', async () => {
    const outside = path.join(srv.home, 'outside');
    fs.mkdirSync(outside);
    // A link inside a working copy that leads out of it counts where it leads.
    fs.symlinkSync(outside, path.join(workspace, 'escape'));
    const before = readLog(log).length;
    const cases = [
      ['/api/open-in-finder', { path: outside }, "Only a contest's working copy or folder can be opened"],
      ['/api/open-in-finder', { path: path.join(workspace, 'escape') }, "Only a contest's working copy or folder can be opened"],
      ['/api/open-in-finder', { path: `${workspace}/../../../../outside` }, "Only a contest's working copy or folder can be opened"],
      ['/api/open-in-finder', { path: path.join(srv.home, '.orvex', 'workspaces') }, "Only a contest's working copy or folder can be opened"],
      ['/api/open-in-finder', { path: 'relative/path' }, 'The path must be absolute'],
      ['/api/open-in-finder', { path: `${workspace}/missing` }, `No such file or folder: ${workspace}/missing`],
      ['/api/open-in-finder', {}, 'Invalid path'],
      ['/api/open-in-editor', { path: workspace, editor: 'vim' }, 'Unknown editor: use code or cursor'],
      ['/api/open-in-editor', { path: workspace, editor: 'code --exec rm' }, 'Unknown editor: use code or cursor'],
      ['/api/open-in-editor', { path: workspace, editor: 'toString' }, 'Unknown editor: use code or cursor'],
      ['/api/open-in-editor', { path: '/etc', editor: 'code' }, "Only a contest's working copy or folder can be opened"],
    ];
    for (const [url, body, error] of cases) {
      const res = await api(srv, 'POST', url, body);
      expect([url, body, res.status, json(res)]).toEqual([url, body, 400, { ok: false, error }]);
    }
    expect(readLog(log).length).toBe(before);
  });
});

describe('the openers when the programs are missing', () => {
  let srv;
  let bin;

  beforeAll(async () => {
    // Only `code` exists: no file manager, no Cursor.
    bin = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-desktop-bin-'));
    fs.symlinkSync(path.join(fakeBin, 'code'), path.join(bin, 'code'));
    srv = await startCompanion({ env: { PATH: bin } });
    fs.mkdirSync(path.join(srv.home, '.orvex', 'arena', 'arena-open2'), { recursive: true });
  });
  afterAll(async () => {
    await srv?.stop();
    fs.rmSync(bin, { recursive: true, force: true });
  });

  it('says which program is missing', async () => {
    const folder = path.join(srv.home, '.orvex', 'arena', 'arena-open2');
    const finder = await api(srv, 'POST', '/api/open-in-finder', { path: folder });
    expect([finder.status, json(finder)]).toEqual([500, { ok: false, error: 'Cannot show the folder: xdg-open is not installed' }]);
    const cursor = await api(srv, 'POST', '/api/open-in-editor', { path: folder, editor: 'cursor' });
    expect([cursor.status, json(cursor)]).toEqual([500, { ok: false, error: 'Cursor is not installed (no "cursor" on PATH)' }]);
    expect(json(await api(srv, 'POST', '/api/open-in-editor', { path: folder, editor: 'code' }))).toEqual({ ok: true, editor: 'code' });
  });
});
