// POST /api/open-in-finder and /api/open-in-editor: show a contest's working
// copy or folder in the desktop's file manager (xdg-open here) or open it in
// an editor. Only paths inside ~/.orvex/workspaces/<id>/ or ~/.orvex/arena/<id>/
// once links are resolved, only the editors of a fixed list, always an
// argument vector, started detached so the request never waits on them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { CONTEST_ID } from './contests.js';
import { findOnPath } from './run.js';

export const EDITORS = { code: 'VS Code', cursor: 'Cursor' };
export const FOLDER_OPENER = 'xdg-open';
const MAX_PATH_CHARS = 4096;
const START_WAIT_MS = 5000;

function realOrNull(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return null;
  }
}

/** The real path of `value` when it lies inside a contest's working copy or folder; {error} otherwise. */
export function readContestPath(value, home) {
  if (typeof value !== 'string' || !value || value.length > MAX_PATH_CHARS || value.includes('\0')) return { error: 'Invalid path' };
  const expanded = value === '~' || value.startsWith('~/') ? path.join(home, value.slice(1)) : value;
  if (!path.isAbsolute(expanded)) return { error: 'The path must be absolute' };
  const real = realOrNull(expanded);
  if (!real) return { error: `No such file or folder: ${value}` };
  for (const area of ['workspaces', 'arena']) {
    const root = realOrNull(path.join(home, '.orvex', area));
    if (!root || !real.startsWith(root + path.sep)) continue;
    const contestId = real.slice(root.length + 1).split(path.sep)[0];
    if (CONTEST_ID.test(contestId)) return { value: real };
  }
  return { error: "Only a contest's working copy or folder can be opened" };
}

// Resolves once the program started ({}) or could not be ({error}).
function startDetached(file, args) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(file, args, { detached: true, stdio: 'ignore' });
    } catch (err) {
      resolve({ error: err.message });
      return;
    }
    const timer = setTimeout(() => resolve({}), START_WAIT_MS);
    child.once('spawn', () => {
      clearTimeout(timer);
      child.unref();
      resolve({});
    });
    child.once('error', (err) => {
      clearTimeout(timer);
      resolve({ error: err.message });
    });
  });
}

/** Shows a folder in the file manager; a file shows the folder that holds it. */
export async function openInFileManager(home, body) {
  const target = readContestPath(body?.path, home);
  if (target.error) return { status: 400, body: { ok: false, error: target.error } };
  const folder = fs.statSync(target.value).isDirectory() ? target.value : path.dirname(target.value);
  const program = findOnPath(FOLDER_OPENER);
  if (!program) return { status: 500, body: { ok: false, error: `Cannot show the folder: ${FOLDER_OPENER} is not installed` } };
  const started = await startDetached(program, [folder]);
  if (started.error) return { status: 500, body: { ok: false, error: `Cannot show the folder: ${started.error}` } };
  return { status: 200, body: { ok: true } };
}

export async function openInEditor(home, body) {
  const editor = body?.editor ?? 'code';
  if (typeof editor !== 'string' || !Object.hasOwn(EDITORS, editor)) return { status: 400, body: { ok: false, error: `Unknown editor: use ${Object.keys(EDITORS).join(' or ')}` } };
  const target = readContestPath(body?.path, home);
  if (target.error) return { status: 400, body: { ok: false, error: target.error } };
  const program = findOnPath(editor);
  if (!program) return { status: 500, body: { ok: false, error: `${EDITORS[editor]} is not installed (no "${editor}" on PATH)` } };
  const started = await startDetached(program, [target.value]);
  if (started.error) return { status: 500, body: { ok: false, error: `Cannot start ${EDITORS[editor]}: ${started.error}` } };
  return { status: 200, body: { ok: true, editor } };
}
