// The judge's side: votes, and the finalize that runs each contestant's tests
// in its working copy, collects what git says changed since the contest
// started, and writes ~/.orvex/arena/<id>/summary.md.
import fs from 'node:fs';
import path from 'node:path';
import { contestMarkdown } from './export.js';
import { findOnPath, run, runGroup } from './run.js';
import { writePrivateFile } from './store.js';

export const TEST_TIMEOUT_MS = 120_000;
export const TEST_OUTPUT_BYTES = 8 * 1024;
const GIT_TIMEOUT_MS = 15_000;

/** Stores one contestant's vote; a winner's vote makes it the contest's only winner. */
export async function storeVote(store, contest, vote) {
  const member = contest.contestants.find((c) => c.letter === vote.letter);
  if (vote.winner) {
    for (const other of Object.values(contest.votes)) other.winner = false;
  }
  contest.votes[vote.letter] = { ...vote, vendor: member.vendor, model: member.model, effort: member.effort, at: Date.now() };
  await store.save(contest);
}

// The head of a project file: a contestant could leave one of any size.
const PROJECT_FILE_BYTES = 256 * 1024;
function readHead(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const buffer = Buffer.alloc(PROJECT_FILE_BYTES);
    return buffer.subarray(0, fs.readSync(fd, buffer, 0, PROJECT_FILE_BYTES, 0)).toString('utf8');
  } catch {
    return '';
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function readJson(file) {
  try {
    return JSON.parse(readHead(file));
  } catch {
    return null;
  }
}

const exists = (file) => fs.existsSync(file);

// npm's own placeholder for a project without tests.
const NPM_PLACEHOLDER = /no test specified/;

/**
 * The test command of a working copy, from what the project declares, first
 * that holds: package.json's "test" script (npm test), a Makefile with a
 * "test" target (make test), Cargo.toml (cargo test), go.mod (go test ./...),
 * a Python project (python3 -m pytest -q). Null when there is none.
 */
export function findTestCommand(dir) {
  const script = readJson(path.join(dir, 'package.json'))?.scripts?.test;
  if (typeof script === 'string' && script.trim() && !NPM_PLACEHOLDER.test(script)) return { program: 'npm', args: ['test'], label: 'npm test' };
  for (const name of ['Makefile', 'makefile', 'GNUmakefile']) {
    const file = path.join(dir, name);
    if (exists(file) && /^test\s*:/m.test(readHead(file))) return { program: 'make', args: ['test'], label: 'make test' };
  }
  if (exists(path.join(dir, 'Cargo.toml'))) return { program: 'cargo', args: ['test'], label: 'cargo test' };
  if (exists(path.join(dir, 'go.mod'))) return { program: 'go', args: ['test', './...'], label: 'go test ./...' };
  if (['pyproject.toml', 'pytest.ini', 'setup.py', 'setup.cfg', 'tox.ini'].some((f) => exists(path.join(dir, f)))) {
    return { program: 'python3', args: ['-m', 'pytest', '-q'], label: 'pytest' };
  }
  return null;
}

async function runTests(dir, { timeout, running }) {
  const command = findTestCommand(dir);
  if (!command) return { status: 'none', detail: 'no test command found' };
  const file = findOnPath(command.program);
  if (!file) return { status: 'error', command: command.label, detail: `${command.program} is not installed` };
  const started = Date.now();
  const out = await runGroup(file, command.args, { cwd: dir, timeout, maxBytes: TEST_OUTPUT_BYTES, running });
  const result = { command: command.label, ms: Date.now() - started, exitCode: out.code, output: out.output, cutBytes: out.cutBytes };
  if (out.timedOut) return { ...result, status: 'timeout', detail: `timed out after ${Math.round(timeout / 1000)} s` };
  if (out.error) return { ...result, status: 'error', detail: out.error };
  return { ...result, status: out.code === 0 ? 'passed' : 'failed', detail: `exit code ${out.code}` };
}

/** The commit a working copy starts from, so the summary can count what changed since. */
export async function headCommit(dir) {
  const git = findOnPath('git');
  if (!git || !dir || !exists(path.join(dir, '.git'))) return null;
  const out = await run(git, ['-C', dir, 'rev-parse', '--verify', '-q', 'HEAD'], { timeout: GIT_TIMEOUT_MS });
  return out.code === 0 && /^[0-9a-f]{40,64}$/.test(out.stdout.trim()) ? out.stdout.trim() : null;
}

async function gitStats(dir, baseCommit) {
  const git = findOnPath('git');
  if (!git) return { error: 'git is not installed' };
  if (!exists(path.join(dir, '.git'))) return { error: 'not a git repository' };
  const env = { GIT_OPTIONAL_LOCKS: '0' };
  const ask = (...args) => run(git, ['-C', dir, ...args], { timeout: GIT_TIMEOUT_MS, env });
  const head = await headCommit(dir);
  const base = baseCommit ?? head;
  const stats = { files: 0, insertions: 0, deletions: 0, untracked: 0, commits: 0 };
  if (base) {
    const diff = await ask('diff', '--numstat', base, '--');
    if (diff.timedOut) return { error: 'git timed out' };
    for (const line of diff.stdout.split('\n')) {
      const match = /^(\d+|-)\t(\d+|-)\t/.exec(line);
      if (!match) continue;
      stats.files += 1;
      stats.insertions += match[1] === '-' ? 0 : Number(match[1]);
      stats.deletions += match[2] === '-' ? 0 : Number(match[2]);
    }
    if (head && head !== base) {
      const count = await ask('rev-list', '--count', `${base}..${head}`);
      stats.commits = Number(count.stdout.trim()) || 0;
    }
  }
  const untracked = await ask('ls-files', '--others', '--exclude-standard', '-z');
  stats.untracked = untracked.stdout.split('\0').filter(Boolean).length;
  return stats;
}

/**
 * Finalizes a contest: the page's figures, then per contestant with a working
 * copy its tests (when asked) and git statistics, run side by side. Writes
 * the summary and resolves with its path.
 */
export async function finalizeContest(store, contest, { doneAt, runTests: withTests, figures }, { timeout = TEST_TIMEOUT_MS, running } = {}) {
  const results = {};
  await Promise.all(
    contest.contestants.map(async (member) => {
      const result = { ...figures[member.letter] };
      if (member.cwd && exists(member.cwd)) {
        const [tests, git] = await Promise.all([
          withTests ? runTests(member.cwd, { timeout, running }) : { status: 'skipped', detail: 'not asked to run tests' },
          gitStats(member.cwd, member.baseCommit),
        ]);
        result.tests = tests;
        result.git = git;
      }
      results[member.letter] = result;
    }),
  );
  contest.finalized = { at: Date.now(), doneAt, runTests: withTests, results };
  const mdPath = path.join(store.dirOf(contest.id), 'summary.md');
  await store.save(contest);
  await writePrivateFile(mdPath, contestMarkdown(contest));
  return { mdPath };
}
