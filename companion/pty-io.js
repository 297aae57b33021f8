// Reading a session's terminal to its very end, and writing typed input to it
// through a bounded queue. Both work on the master descriptor of node-pty's
// terminal, beside the library's own stream.
import fs from 'node:fs';

const DRAIN_CHUNK = 64 * 1024;
// A job that keeps writing after the shell has gone cannot hold the close forever.
const DRAIN_LIMIT = 8 * 1024 * 1024;

// Calls `onData(buffer)` for every byte the terminal yields, in order, and
// `onEnd()` once when nothing more can come.
//
// The library's stream gives up early in two ways: the event loop takes a hang-up
// that comes with a short read as the end of the stream although the kernel still
// holds output, and a terminal held back when its shell exits is destroyed a
// moment later with its output unread. Either way the stream is destroyed, so
// before that happens whatever is left is read here, until the kernel answers
// that the other side is closed and empty.
export function readToEnd(terminal, { onData, onEnd }) {
  const stream = terminal._socket;
  const fd = terminal.fd;
  let ended = false;
  terminal.onData(onData);

  const destroy = stream.destroy;
  stream.destroy = function destroyAfterDrain(...args) {
    if (!ended) {
      ended = true;
      // What the stream already holds first, as 'data' events, then the kernel's rest.
      while (stream.read() !== null);
      drainDescriptor(fd, onData);
      onEnd();
    }
    return destroy.apply(this, args);
  };
}

function drainDescriptor(fd, onData) {
  const buffer = Buffer.alloc(DRAIN_CHUNK);
  let total = 0;
  while (total < DRAIN_LIMIT) {
    let n;
    try {
      n = fs.readSync(fd, buffer, 0, buffer.length, null);
    } catch {
      // EIO: the other side is closed and everything was read. EAGAIN: a program
      // still holds the terminal open, and has nothing more for now.
      return;
    }
    if (n === 0) return;
    total += n;
    onData(Buffer.from(buffer.subarray(0, n)));
  }
}

// Writes never block: the descriptor does not wait, and a program that reads
// nothing leaves the rest queued here, retried with a growing pause.
const RETRY_MAX_MS = 50;
// A terminal may also take everything (a full line of a program that does not
// read is thrown away there, not refused), and working through a long paste
// then keeps the kernel busy: one turn writes this much, and the next turn
// comes after the server has looked at its other sockets.
const TURN_BYTES = 256 * 1024;

export function createInputQueue(fd, limit) {
  const queue = [];
  let queued = 0;
  let retries = 0;
  // How to call off the next turn, while one is planned.
  let planned = null;
  let closed = false;

  function plan(delayMs) {
    if (delayMs === null) {
      const next = setImmediate(pump);
      planned = () => clearImmediate(next);
    } else {
      const next = setTimeout(pump, delayMs);
      planned = () => clearTimeout(next);
    }
  }

  function pump() {
    planned = null;
    let turn = 0;
    while (queue.length > 0 && !closed) {
      if (turn >= TURN_BYTES) return plan(null);
      const head = queue[0];
      let written;
      try {
        written = fs.writeSync(fd, head.buffer, head.offset, Math.min(head.buffer.length - head.offset, TURN_BYTES));
      } catch (err) {
        if (err.code === 'EAGAIN') {
          retries += 1;
          return plan(Math.min(RETRY_MAX_MS, 2 ** (retries - 1)));
        }
        // The terminal is gone: nothing will read the rest.
        close();
        return;
      }
      retries = 0;
      turn += written;
      head.offset += written;
      queued -= written;
      if (head.offset >= head.buffer.length) queue.shift();
    }
  }

  function close() {
    closed = true;
    if (planned) planned();
    planned = null;
    queue.length = 0;
    queued = 0;
  }

  return {
    // False when the text would take the queue past its limit; nothing of it is queued.
    write(text) {
      if (closed) return true;
      const size = Buffer.byteLength(text, 'utf8');
      if (size === 0) return true;
      if (queued + size > limit) return false;
      const buffer = Buffer.from(text, 'utf8');
      queue.push({ buffer, offset: 0 });
      queued += buffer.length;
      if (planned === null) pump();
      return true;
    },
    get queuedBytes() {
      return queued;
    },
    close,
  };
}
