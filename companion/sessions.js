// Terminal sessions: one shell in a pseudo-terminal each. Sessions belong to the
// server, not to a connection, so a page that reloads finds them again.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import pty from 'node-pty';
import { createScrollback, appendScrollback, scrollbackText } from './scrollback.js';
import { resolveShell, defaultWorkingDirectory, shellEnvironment, isDirectory } from './shell.js';
import { isProcessRunning } from './parent-watch.js';

export const SCROLLBACK_LIMIT = 512 * 1024;
// Output that arrives within one turn of the event loop leaves as one message;
// a burst larger than this is sent at once rather than held.
const FLUSH_THRESHOLD = 256 * 1024;
const KILL_GRACE_MS = 2000;
// A held-back terminal whose shell has ended must be read to its end at once:
// the terminal layer throws away what is left unread a moment after the exit.
const ENDED_CHECK_MS = 50;

export function createSessionRegistry({ onOutput, onExit, env = process.env, scrollbackLimit = SCROLLBACK_LIMIT }) {
  const sessions = new Map();

  // `command` ({ file, args, env }) runs a program of its own in place of the
  // user's shell (an agent CLI started from its argument vector).
  function create({ cols, rows, title, cwd, command = null }) {
    const workingDirectory = cwd ?? defaultWorkingDirectory(env);
    if (!path.isAbsolute(workingDirectory) || !isDirectory(workingDirectory)) {
      return { error: `Failed to create session: no such directory: ${workingDirectory}` };
    }
    const shell = resolveShell(env);
    let terminal;
    try {
      const environment = shellEnvironment(shell, env);
      terminal = pty.spawn(command?.file ?? shell, command?.args ?? [], {
        name: 'xterm-256color',
        cols,
        rows,
        cwd: workingDirectory,
        env: command?.env ? { ...environment, ...command.env } : environment,
      });
    } catch (err) {
      return { error: `Failed to create session: ${err.message}` };
    }
    const id = randomUUID();
    const session = {
      id,
      title: title ?? `Shell ${id.slice(0, 4)}`,
      alive: true,
      cols,
      rows,
      pid: terminal.pid,
      exitCode: null,
      pty: terminal,
      scrollback: createScrollback(scrollbackLimit),
      pending: '',
      flushScheduled: false,
      paused: false,
      closed: false,
      exited: false,
      killTimer: null,
      endedCheck: null,
    };
    sessions.set(id, session);
    terminal.onData((data) => receive(session, data));
    terminal.onExit(({ exitCode, signal }) => finish(session, exitCode, signal));
    return { session };
  }

  function receive(session, data) {
    if (session.closed) return;
    session.pending += data;
    if (session.pending.length >= FLUSH_THRESHOLD) {
      flush(session);
    } else if (!session.flushScheduled) {
      session.flushScheduled = true;
      setImmediate(() => flush(session));
    }
  }

  function flush(session) {
    session.flushScheduled = false;
    if (session.pending === '' || session.closed) return;
    const data = session.pending;
    session.pending = '';
    appendScrollback(session.scrollback, data);
    onOutput(session, data);
  }

  function finish(session, exitCode, signal) {
    session.exited = true;
    if (session.killTimer) clearTimeout(session.killTimer);
    stopEndedCheck(session);
    if (session.closed) return;
    flush(session);
    session.alive = false;
    // A shell killed by a signal reports it the way shells do: 128 + signal.
    session.exitCode = signal ? 128 + signal : exitCode;
    onExit(session, session.exitCode);
  }

  function write(session, data) {
    if (!session.alive) return;
    session.pty.write(data);
  }

  function resize(session, cols, rows) {
    session.cols = cols;
    session.rows = rows;
    if (!session.alive) return null;
    try {
      session.pty.resize(cols, rows);
      return null;
    } catch (err) {
      return `Resize failed: ${err.message}`;
    }
  }

  function setPaused(session, paused) {
    if (session.paused === paused || !session.alive || session.exited) return;
    if (!paused) return release(session);
    if (!isProcessRunning(session.pid)) return;
    session.paused = true;
    session.pty.pause();
    session.endedCheck = setInterval(() => {
      if (!isProcessRunning(session.pid)) release(session);
    }, ENDED_CHECK_MS);
    session.endedCheck.unref();
  }

  // Reads on, whatever holds the session back.
  function release(session) {
    stopEndedCheck(session);
    if (!session.paused) return;
    session.paused = false;
    session.pty.resume();
  }

  function terminate(session) {
    if (session.exited) return;
    signalShell(session, 'SIGHUP');
    session.killTimer = setTimeout(() => forceKill(session), KILL_GRACE_MS);
    session.killTimer.unref();
  }

  function close(id) {
    const session = sessions.get(id);
    if (!session) return false;
    sessions.delete(id);
    session.closed = true;
    session.pending = '';
    release(session);
    terminate(session);
    return true;
  }

  // Ends every shell: a hang-up first, then a kill for those that ignore it.
  async function closeAll(graceMs = 500) {
    const all = [...sessions.values()];
    sessions.clear();
    for (const session of all) {
      session.closed = true;
      if (!session.exited) signalShell(session, 'SIGHUP');
    }
    const deadline = Date.now() + graceMs;
    while (all.some((s) => !s.exited && isProcessRunning(s.pid)) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    for (const session of all) {
      if (session.killTimer) clearTimeout(session.killTimer);
      if (!session.exited && isProcessRunning(session.pid)) forceKill(session);
    }
  }

  return {
    create,
    get: (id) => sessions.get(id),
    list: () => [...sessions.values()].map(tabRecord),
    write,
    resize,
    rename: (session, title) => {
      session.title = title;
    },
    close,
    closeAll,
    setPaused,
    scrollback: (session) => scrollbackText(session.scrollback),
    all: () => [...sessions.values()],
  };
}

export function tabRecord(session) {
  return { id: session.id, title: session.title, alive: session.alive, cols: session.cols, rows: session.rows };
}

function stopEndedCheck(session) {
  if (session.endedCheck) clearInterval(session.endedCheck);
  session.endedCheck = null;
}

function signalShell(session, signal) {
  try {
    process.kill(session.pid, signal);
  } catch {
    // already gone
  }
}

function forceKill(session) {
  // The shell leads its own process group and its terminal's session; take
  // the group with it, and every job it started in a group of its own, which
  // inherited its deafness to the hang-up.
  for (const target of [-session.pid, session.pid, ...terminalSessionMembers(session.pid)]) {
    try {
      process.kill(target, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

// Processes whose session is the one the shell leads, by /proc.
function terminalSessionMembers(leaderPid) {
  let entries;
  try {
    entries = fs.readdirSync('/proc');
  } catch {
    return [];
  }
  const members = [];
  for (const entry of entries) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      // pid (comm) state ppid pgrp session ...: comm may hold spaces and parentheses.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[3]) === leaderPid) members.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}
