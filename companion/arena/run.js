// External programs of the arena: always an argument vector (no shell), a
// time-out, a bounded output, and no terminal prompt that could hang a request.
import { execFile, spawn } from 'node:child_process';
import { findOnPath } from '../programs.js';

export { findOnPath };

/** Resolves with {code, stdout, stderr, timedOut}; never rejects. */
export function run(file, args, { timeout, cwd, env = {} } = {}) {
  return new Promise((resolve) => {
    execFile(
      file,
      args,
      {
        cwd,
        timeout,
        killSignal: 'SIGKILL',
        maxBuffer: 4 * 1024 * 1024,
        env: { ...process.env, NO_COLOR: '1', GIT_TERMINAL_PROMPT: '0', GIT_SSH_COMMAND: 'ssh -o BatchMode=yes', ...env },
      },
      (err, stdout, stderr) => {
        const timedOut = Boolean(err && err.killed);
        const code = err ? (typeof err.code === 'number' ? err.code : -1) : 0;
        resolve({ code, stdout: String(stdout), stderr: String(stderr), timedOut, error: err && !timedOut && typeof err.code !== 'number' ? err.message : '' });
      },
    );
  });
}

/**
 * Runs a program that may start programs of its own (a test runner): in a
 * process group of its own, so a time-out ends everything it started, and
 * with only the last `maxBytes` of its output kept. Resolves with {code,
 * output, cutBytes, timedOut, error}; never rejects.
 */
export function runGroup(file, args, { timeout = 60_000, cwd, env = {}, maxBytes = 16 * 1024, running } = {}) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(file, args, {
        cwd,
        detached: true,
        stdio: ['ignore', 'pipe', 'pipe'],
        env: { ...process.env, NO_COLOR: '1', CI: '1', GIT_TERMINAL_PROMPT: '0', npm_config_update_notifier: 'false', ...env },
      });
    } catch (err) {
      resolve({ code: -1, output: '', cutBytes: 0, timedOut: false, error: err.message });
      return;
    }
    let tail = Buffer.alloc(0);
    let cutBytes = 0;
    const keep = (chunk) => {
      tail = Buffer.concat([tail, chunk]);
      if (tail.length > maxBytes) {
        cutBytes += tail.length - maxBytes;
        tail = tail.subarray(tail.length - maxBytes);
      }
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    const killGroup = () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // the group is gone already
      }
    };
    running?.add(killGroup);
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      killGroup();
    }, timeout);
    let settled = false;
    const finish = (code, error = '') => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      running?.delete(killGroup);
      // Whatever the runner left behind in its group does not outlive it.
      killGroup();
      child.stdout.destroy();
      child.stderr.destroy();
      // A cut inside a UTF-8 sequence would show as a replacement character.
      const text = tail.toString('utf8').replace(/^\uFFFD+/, '');
      resolve({ code, output: text, cutBytes, timedOut, error });
    };
    child.once('error', (err) => finish(-1, err.message));
    // 'close' waits for the pipes; a grandchild that left the group could hold
    // them open, so the exit is enough once a moment has passed.
    child.once('close', (code) => finish(code ?? -1));
    child.once('exit', (code) => setTimeout(() => finish(code ?? -1), 2000).unref());
  });
}
