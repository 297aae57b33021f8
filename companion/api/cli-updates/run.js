// External programs for the CLI checks: always an argument vector, never a
// shell string; a time-out kills the whole process group, so an installer's
// own children do not outlive it.
import { spawn } from 'node:child_process';
import { findOnPath } from '../../programs.js';

export { findOnPath };

const MAX_OUTPUT = 256 * 1024;

// Groups of the programs still running: they go when the server goes, since
// their own process groups would not be reached by whoever ends the server.
const running = new Set();

export function killRunning() {
  for (const pid of running) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  running.clear();
}
process.on('exit', killRunning);

/** Resolves with {code, stdout, stderr, timedOut, error}; never rejects. */
export function runProgram(file, args, { timeoutMs, env = process.env, cwd } = {}) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(file, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    } catch (err) {
      resolve({ code: null, stdout: '', stderr: '', timedOut: false, error: err.message });
      return;
    }
    if (child.pid) running.add(child.pid);
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    const keep = (text, chunk) => (text.length < MAX_OUTPUT ? text + chunk : text);
    child.stdout.on('data', (d) => (stdout = keep(stdout, d)));
    child.stderr.on('data', (d) => (stderr = keep(stderr, d)));
    const killGroup = () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    };
    const timer = timeoutMs
      ? setTimeout(() => {
          timedOut = true;
          killGroup();
        }, timeoutMs)
      : null;
    child.once('error', (err) => {
      running.delete(child.pid);
      clearTimeout(timer);
      resolve({ code: null, stdout, stderr, timedOut, error: err.message });
    });
    child.once('close', (code) => {
      clearTimeout(timer);
      // Whatever the program left behind in its group goes with it.
      killGroup();
      running.delete(child.pid);
      resolve({ code, stdout, stderr, timedOut, error: timedOut ? `no answer within ${timeoutMs} ms` : null });
    });
  });
}

/** Command text for the page; values with blanks are quoted. */
export function commandText(file, args) {
  return [file, ...args].map((a) => (/^[\w@%+=:,./-]+$/.test(a) ? a : `'${a.replace(/'/g, "'\\''")}'`)).join(' ');
}
