// External programs of the arena: always an argument vector (no shell), a
// time-out, a bounded output, and no terminal prompt that could hang a request.
import { execFile } from 'node:child_process';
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
