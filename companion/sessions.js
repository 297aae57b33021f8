// Terminal sessions: one shell in a pseudo-terminal each. Sessions belong to the
// server, not to a connection, so a page that reloads finds them again.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { StringDecoder } from 'node:string_decoder';
import { createScrollback, appendScrollback, scrollbackText } from './scrollback.js';
import { resolveShell, defaultWorkingDirectory, shellEnvironment, shellLaunch, isDirectory } from './shell.js';
import { isProcessRunning } from './parent-watch.js';
import { createInputQueue, readToEnd } from './pty-io.js';
import { ptyPackage } from './later.js';
import { createBurstCollector } from './burst-collect.js';

export const SCROLLBACK_LIMIT = 512 * 1024;
// Typed and pasted text that the program has not read yet, per session: far
// above any paste, and a bound on what a program that reads nothing costs.
export const INPUT_QUEUE_LIMIT = 64 * 1024 * 1024;
const MiB = 1024 * 1024;
// Output that arrives within one turn of the event loop leaves as one message,
// in that turn. During a burst (the last message held BURST_CHARS or more and
// left less than BURST_MS ago) it is gathered until BURST_MS after that message
// instead: the page pays for every message it takes (the engine's delivery,
// the parse, the scanners that read each piece), and a burst in a few large
// messages is drawn sooner than in thousands of small ones. Echoes and other
// small output still leave at once, however fast they follow each other; while
// a burst runs, they wait at most BURST_MS, less than a frame.
// A burst larger than FLUSH_THRESHOLD is sent at once rather than held. Its
// pieces then stay among the engine's ordinary objects: longer texts are
// placed and collected one by one, and gathering 256 KB made the server both
// slower (a tenth less throughput on its own) and 5 MB larger after a burst.
export const FLUSH_THRESHOLD = 64 * 1024;
export const BURST_CHARS = 4096;
export const BURST_MS = 8;

/** How long output that arrives `now` waits after the last message: 0 for this turn of the event loop. */
export function flushDelay(now, last) {
  if (last.chars < BURST_CHARS) return 0;
  return Math.max(0, last.at + BURST_MS - now);
}

const KILL_GRACE_MS = 2000;

export function createSessionRegistry({
  onOutput,
  onExit,
  env = process.env,
  scrollbackLimit = SCROLLBACK_LIMIT,
  inputQueueLimit = INPUT_QUEUE_LIMIT,
  burstCollector = createBurstCollector(),
}) {
  const sessions = new Map();

  // `command` ({ file, args, env }) runs a program of its own in place of the
  // user's shell (an agent CLI started from its argument vector).
  function create({ cols, rows, title, cwd, command = null }) {
    const workingDirectory = cwd ?? defaultWorkingDirectory(env);
    if (!path.isAbsolute(workingDirectory) || !isDirectory(workingDirectory)) {
      return { error: `Failed to create session: no such directory: ${workingDirectory}` };
    }
    const shell = resolveShell(env);
    const launch = command ? shellLaunch(command.file, undefined, command.args ?? []) : shellLaunch(shell);
    const environment = shellEnvironment(shell, env);
    let terminal;
    try {
      terminal = ptyPackage().spawn(launch.file, launch.args, {
        name: 'xterm-256color',
        cols,
        rows,
        cwd: workingDirectory,
        env: command?.env ? { ...environment, ...command.env } : environment,
        // Bytes, decoded here, so a character cut at the end of a read and the
        // rest read at the close join up.
        encoding: null,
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
      decoder: new StringDecoder('utf8'),
      input: createInputQueue(terminal.fd, inputQueueLimit),
      inputRefused: false,
      // The terminal's reads since the last message, and their total size.
      pendingReads: [],
      pendingBytes: 0,
      // Calls off the flush planned for the pending output, while one is.
      cancelFlush: null,
      lastFlush: { at: -Infinity, chars: 0 },
      paused: false,
      closed: false,
      // The shell's end is known from two sides, in either order: its exit
      // status, and the end of its output. "exit" goes out only with both.
      exitStatus: null,
      outputEnded: false,
      exited: false,
      killTimer: null,
    };
    sessions.set(id, session);
    readToEnd(terminal, {
      onData: (bytes) => receive(session, bytes),
      onEnd: () => {
        session.outputEnded = true;
        flush(session);
        session.input.close();
        if (session.exitStatus) finish(session);
      },
    });
    terminal.onExit((status) => {
      session.exitStatus = status;
      if (session.outputEnded) finish(session);
    });
    return { session };
  }

  // Reads are kept as they came and turned into text once per message: one
  // string to escape and send instead of one per read joined up.
  function receive(session, bytes) {
    if (session.closed || bytes.length === 0) return;
    session.pendingReads.push(bytes);
    session.pendingBytes += bytes.length;
    if (session.pendingBytes >= FLUSH_THRESHOLD) {
      flush(session);
    } else if (!session.cancelFlush) {
      planFlush(session);
    }
  }

  function planFlush(session) {
    const wait = flushDelay(performance.now(), session.lastFlush);
    if (wait > 0) {
      // Timers count from the event loop's clock, which lags behind while a
      // turn runs: one that fires early plans the rest of the wait.
      const timer = setTimeout(() => {
        session.cancelFlush = null;
        if (flushDelay(performance.now(), session.lastFlush) > 0) planFlush(session);
        else flush(session);
      }, wait);
      session.cancelFlush = () => clearTimeout(timer);
    } else {
      const immediate = setImmediate(() => flush(session));
      session.cancelFlush = () => clearImmediate(immediate);
    }
  }

  function flush(session) {
    // A flush before the planned one (a large burst, the exit) starts the wait anew.
    session.cancelFlush?.();
    session.cancelFlush = null;
    if (session.closed || (session.pendingBytes === 0 && !session.outputEnded)) return;
    const reads = session.pendingReads;
    const bytes = reads.length === 1 ? reads[0] : Buffer.concat(reads, session.pendingBytes);
    session.pendingReads = [];
    session.pendingBytes = 0;
    // A character cut at the end of a read waits in the decoder for its rest.
    let data = bytes.length > 0 ? session.decoder.write(bytes) : '';
    if (session.outputEnded) data += session.decoder.end();
    if (data === '') return;
    session.lastFlush = { at: performance.now(), chars: data.length };
    // The scrollback keeps text: the engine compacts what it drops, where
    // bytes dropped by a long-lived record stayed with the process.
    appendScrollback(session.scrollback, data);
    onOutput(session, data);
    burstCollector.noteOutput(data.length);
  }

  function finish(session) {
    if (session.exited) return;
    const { exitCode, signal } = session.exitStatus;
    session.exited = true;
    if (session.killTimer) clearTimeout(session.killTimer);
    if (session.closed) return;
    flush(session);
    session.alive = false;
    // A shell killed by a signal reports it the way shells do: 128 + signal.
    session.exitCode = signal ? 128 + signal : exitCode;
    onExit(session, session.exitCode);
  }

  // Null, or the error text when the session's queue of unread input is full.
  // A refusal is reported once; the next one is after the queue drained again.
  function write(session, data) {
    if (!session.alive) return null;
    if (session.inputRefused && session.input.queuedBytes === 0) session.inputRefused = false;
    if (session.input.write(data)) return null;
    if (session.inputRefused) return null;
    session.inputRefused = true;
    return `Input refused: the program has not yet read the ${inputQueueLimit / MiB} MiB typed before`;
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

  // A held-back session whose shell ends still gives all its output: the rest
  // is read when the terminal closes.
  function setPaused(session, paused) {
    if (session.paused === paused || session.outputEnded) return;
    session.paused = paused;
    if (paused) session.pty.pause();
    else session.pty.resume();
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
    session.pendingReads = [];
    session.pendingBytes = 0;
    setPaused(session, false);
    terminate(session);
    return true;
  }

  // Ends every shell with everything started in its terminal (its jobs, also
  // those in groups of their own or deaf to the hang-up): a hang-up to each
  // first, then a kill for whatever outlives the grace time.
  async function closeAll(graceMs = 500) {
    const all = [...sessions.values()];
    sessions.clear();
    const leaders = all.map((session) => session.pid);
    for (const session of all) {
      session.closed = true;
      if (session.killTimer) clearTimeout(session.killTimer);
    }
    for (const pid of new Set([...leaders, ...terminalSessionMembers(leaders)])) signalProcess(pid, 'SIGHUP');
    const deadline = Date.now() + graceMs;
    while ((leaders.some(isProcessRunning) || terminalSessionMembers(leaders).length > 0) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    for (const session of all) forceKill(session);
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

function signalShell(session, signal) {
  signalProcess(session.pid, signal);
}

function signalProcess(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

function forceKill(session) {
  // The shell leads its own process group and its terminal's session; take
  // the group with it, and every job it started in a group of its own, which
  // inherited its deafness to the hang-up.
  // A shell already gone leaves its id to be reused: only its members are sure.
  const leader = isProcessRunning(session.pid) ? [-session.pid, session.pid] : [];
  for (const target of [...leader, ...terminalSessionMembers([session.pid])]) signalProcess(target, 'SIGKILL');
}

// Processes whose session is one that these shells lead, by /proc.
function terminalSessionMembers(leaderPids) {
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
      if (fields[0] !== 'Z' && leaderPids.includes(Number(fields[3]))) members.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return members;
}
