// Which program a terminal session runs, where, and with what environment.
import fs from 'node:fs';
import os from 'node:os';
import { isExecutableFile } from './programs.js';

function passwdShell() {
  try {
    return os.userInfo().shell ?? null;
  } catch {
    return null;
  }
}

// $SHELL, then the shell of the user's passwd entry, then /bin/sh.
export function resolveShell(env = process.env) {
  for (const candidate of [env.SHELL, passwdShell()]) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return '/bin/sh';
}

export function defaultWorkingDirectory(env = process.env) {
  for (const candidate of [env.HOME, passwdHome()]) {
    if (isDirectory(candidate)) return candidate;
  }
  return '/';
}

// The passwd entry's home: os.homedir() would only read $HOME again.
function passwdHome() {
  try {
    return os.userInfo().homedir;
  } catch {
    return null;
  }
}

export function isDirectory(dir) {
  if (typeof dir !== 'string' || dir === '') return false;
  try {
    return fs.statSync(dir).isDirectory();
  } catch {
    return false;
  }
}

// The server's own launch variables are not the user's: a PORT left in the
// shell would send the user's own dev servers to the companion's port.
const launchOnlyVariables = ['PORT', 'HOST'];

export function shellEnvironment(shell, env = process.env) {
  const result = { ...env };
  for (const name of launchOnlyVariables) delete result[name];
  result.TERM = 'xterm-256color';
  result.COLORTERM = 'truecolor';
  result.SHELL = shell;
  return result;
}

// node-pty's child keeps every descriptor the server holds without
// close-on-exec, the other sessions' terminals among them: a program in one tab
// could type into another, and would keep that terminal open after its server
// is gone. The shell is therefore started through a step that closes everything
// above standard error and then becomes the shell. Bash can close descriptors
// by number at any height; in POSIX mode it reads no start-up file of its own.
const CLOSE_INHERITED =
  'for fd in /proc/self/fd/*; do fd=${fd##*/}; if [ "$fd" -gt 2 ]; then exec {fd}>&-; fi; done; exec "$0" "$@"';
const closerCandidates = ['/bin/bash', '/usr/bin/bash'];

// `args` go to the program after the closing step (an agent CLI started from
// its argument vector goes through the same step as a shell).
export function shellLaunch(shell, candidates = closerCandidates, args = []) {
  const closer = candidates.find(isExecutableFile);
  if (!closer) return { file: shell, args };
  return { file: closer, args: ['--posix', '-c', CLOSE_INHERITED, shell, ...args] };
}
