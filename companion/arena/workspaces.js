// POST /api/workspace/prepare: one working copy of the starting point per
// contestant, under ~/.orvex/workspaces/<contest id>/<letter>/. Folders are
// named by letter only, so a blind contest's paths name no vendor.
import fs from 'node:fs';
import path from 'node:path';
import { findOnPath, run } from './run.js';

const CLONE_TIMEOUT_MS = 180_000;

export const workspacesRoot = (home) => path.join(home, '.orvex', 'workspaces');

// http(s) addresses with a host, or scp-like git@host:path; nothing that git
// could read as an option, a local path or another transport.
const SCP_ADDRESS = /^git@[A-Za-z0-9][A-Za-z0-9.-]*:[A-Za-z0-9._~/-]+$/;

export function readGitAddress(value) {
  if (typeof value !== 'string') return { error: 'Invalid repository address' };
  const text = value.trim();
  if (!text || /[\s\x00-\x1f\x7f]/.test(text)) return { error: 'Invalid repository address' };
  if (text.startsWith('git@')) return SCP_ADDRESS.test(text) && !text.includes('..') ? { value: text } : { error: 'Invalid repository address' };
  let url;
  try {
    url = new URL(text);
  } catch {
    return { error: 'Invalid repository address' };
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || !url.hostname || !/^https?:\/\//i.test(text)) {
    return { error: 'Only http(s):// and git@ addresses can be cloned' };
  }
  return { value: text };
}

function expandHome(value, home) {
  if (value === '~') return home;
  if (value.startsWith('~/')) return path.join(home, value.slice(2));
  return value;
}

/** A local folder to copy: absolute (or ~-relative), an existing directory, not holding the workspaces. */
export function readLocalFolder(value, home) {
  if (typeof value !== 'string' || !value.trim()) return { error: 'Invalid folder' };
  const expanded = expandHome(value.trim(), home);
  if (!path.isAbsolute(expanded)) return { error: 'The folder must be an absolute path' };
  let real;
  try {
    real = fs.realpathSync(expanded);
    if (!fs.statSync(real).isDirectory()) return { error: `Not a folder: ${value}` };
  } catch {
    return { error: `No such folder: ${value}` };
  }
  // A copy of a folder that holds the copies would copy itself without end.
  const root = path.join(fs.realpathSync(home), '.orvex');
  if (root === real || root.startsWith(real + path.sep)) return { error: 'The folder holds the arena workspaces; pick a project folder' };
  return { value: real };
}

export function readSource(source, home) {
  const type = source?.type;
  if (type === 'empty') return { value: { type } };
  if (type === 'github') {
    const address = readGitAddress(source.value);
    return address.error ? address : { value: { type, address: address.value } };
  }
  if (type === 'local') {
    const folder = readLocalFolder(source.value, home);
    return folder.error ? folder : { value: { type, folder: folder.value } };
  }
  return { error: 'Invalid source type' };
}

async function cloneInto(address, dest) {
  const git = findOnPath('git');
  if (!git) return 'git is not installed';
  const out = await run(git, ['clone', '--quiet', '--', address, dest], { timeout: CLONE_TIMEOUT_MS });
  if (out.timedOut) return 'git clone timed out';
  if (out.code !== 0) return `git clone failed: ${(out.stderr || out.error).trim().split('\n').pop() || `exit ${out.code}`}`;
  return null;
}

/**
 * Makes the working copies; resolves with {workspaces: letter → {path, letter,
 * source}, errors: letter → text}. A failure of one copy leaves the others.
 */
export async function prepareWorkspaces({ home, contestId, source, agents }) {
  const base = path.join(workspacesRoot(home), contestId);
  const workspaces = {};
  const errors = {};
  fs.mkdirSync(base, { recursive: true, mode: 0o700 });
  // One clone from the network; the other contestants get copies of it.
  let first = null;
  let cloneError = null;
  for (const { letter } of agents) {
    const dest = path.join(base, letter);
    try {
      fs.mkdirSync(dest, { mode: 0o700 });
    } catch (err) {
      errors[letter] = err.code === 'EEXIST' ? 'workspace already exists' : err.message;
      continue;
    }
    let error = null;
    try {
      if (source.type === 'local') fs.cpSync(source.folder, dest, { recursive: true, verbatimSymlinks: true });
      else if (source.type === 'github') {
        if (first) fs.cpSync(first, dest, { recursive: true, verbatimSymlinks: true });
        else if (cloneError) {
          fs.rmdirSync(dest);
          error = cloneError;
        } else {
          fs.rmdirSync(dest);
          error = await cloneInto(source.address, dest);
          if (error) {
            fs.rmSync(dest, { recursive: true, force: true });
            cloneError = error;
          } else first = dest;
        }
      }
    } catch (err) {
      error = `copy failed: ${err.message}`;
    }
    if (error) errors[letter] = error;
    else workspaces[letter] = { letter, path: dest, source: source.type };
  }
  return { workspaces, errors };
}
