// Token totals from Claude Code's transcripts (~/.claude/projects/**/*.jsonl).
//
// The transcripts repeat an assistant message: each content block of a reply
// is its own line carrying the same usage, and a resumed session copies the
// earlier conversation into its new file. A message is therefore counted once
// by its message id and request id, wherever it appears.
//
// Files are read in large pieces and only lines holding a usage record are
// parsed; each file's readings are kept by size and modification time, so a
// poll with nothing changed reads no file at all. Only counts are kept: no
// message text leaves this module.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

const CHUNK_BYTES = 4 * 1024 * 1024;
const NEWLINE = 0x0a;
const USAGE_KEY = Buffer.from('"usage"');

/** Every *.jsonl file under `root`; symbolic links are not followed, so a loop cannot trap the walk. */
export async function listTranscripts(root) {
  const out = [];
  const walk = async (dir) => {
    let entries;
    try {
      entries = await fs.promises.readdir(dir, { withFileTypes: true });
    } catch {
      return;
    }
    const subdirs = [];
    for (const e of entries) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) subdirs.push(full);
      else if (e.isFile() && e.name.endsWith('.jsonl')) out.push(full);
    }
    await Promise.all(subdirs.map(walk));
  };
  await walk(root);
  return out.sort();
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** The counted fields of one transcript line, or null when it is no assistant message with usage. */
export function readLine(text) {
  let entry;
  try {
    entry = JSON.parse(text);
  } catch {
    return null;
  }
  if (!entry || typeof entry !== 'object' || entry.type !== 'assistant') return null;
  const message = entry.message;
  const usage = message && typeof message === 'object' ? message.usage : null;
  if (!usage || typeof usage !== 'object') return null;
  const id = typeof message.id === 'string' ? message.id : '';
  const requestId = typeof entry.requestId === 'string' ? entry.requestId : '';
  const at = Date.parse(entry.timestamp);
  return {
    key: id || requestId ? `${id}:${requestId}` : null,
    model: typeof message.model === 'string' && message.model ? message.model : 'unknown',
    at: Number.isFinite(at) ? at : 0,
    input: num(usage.input_tokens),
    output: num(usage.output_tokens),
    cache_read: num(usage.cache_read_input_tokens),
    cache_write: num(usage.cache_creation_input_tokens),
  };
}

// One read buffer for every file: the reads of a scan run one after another.
let shared = null;
function readBuffer() {
  shared ??= Buffer.allocUnsafe(CHUNK_BYTES);
  return shared;
}

/** Reads one file's usage records; `onBytes` counts what was read. Calls must not overlap. */
export async function readTranscript(file, onBytes = () => {}) {
  const records = [];
  const handle = await fs.promises.open(file, 'r');
  try {
    const chunk = readBuffer();
    let carry = [];
    for (;;) {
      const { bytesRead } = await handle.read(chunk, 0, CHUNK_BYTES, null);
      if (bytesRead === 0) break;
      onBytes(bytesRead);
      const buf = chunk.subarray(0, bytesRead);
      let start = 0;
      if (carry.length) {
        // A line that began in an earlier piece.
        const nl = buf.indexOf(NEWLINE);
        if (nl < 0) {
          carry.push(Buffer.from(buf));
          continue;
        }
        carry.push(buf.subarray(0, nl));
        const line = Buffer.concat(carry);
        carry = [];
        if (line.indexOf(USAGE_KEY) >= 0) pushRecord(records, line.toString('utf8'));
        start = nl + 1;
      }
      // Only the lines holding the usage key are decoded; the lines between
      // are skipped without being looked at.
      for (;;) {
        const at = buf.indexOf(USAGE_KEY, start);
        if (at < 0) {
          start = Math.max(start, buf.lastIndexOf(NEWLINE) + 1);
          break;
        }
        const lineStart = Math.max(start, buf.lastIndexOf(NEWLINE, at) + 1);
        const end = buf.indexOf(NEWLINE, at);
        if (end < 0) {
          start = lineStart;
          break;
        }
        pushRecord(records, buf.toString('utf8', lineStart, end));
        start = end + 1;
      }
      if (start < buf.length) carry.push(Buffer.from(buf.subarray(start)));
    }
    if (carry.length) {
      const line = Buffer.concat(carry);
      if (line.indexOf(USAGE_KEY) >= 0) pushRecord(records, line.toString('utf8'));
    }
  } finally {
    await handle.close();
  }
  return records;
}

function pushRecord(records, text) {
  const r = readLine(text);
  if (r) records.push(r);
}

const emptyTotals = () => ({ messages: 0, input: 0, output: 0, cache_read: 0, cache_write: 0 });

function addTo(t, r) {
  t.messages += 1;
  t.input += r.input;
  t.output += r.output;
  t.cache_read += r.cache_read;
  t.cache_write += r.cache_write;
}

function emptyScope() {
  return { totals: { ...emptyTotals(), files: 0 }, perModel: {} };
}

/** Today's and all-time totals over the records of every file, each message once. */
export function aggregate(recordsByFile, dayStart, dayEnd) {
  // Of a message seen several times, the reading with the most output counts:
  // an earlier block of a streamed reply carries a partial count.
  const best = new Map();
  const loose = [];
  for (const [file, records] of recordsByFile) {
    for (const r of records) {
      if (r.key === null) {
        loose.push([file, r]);
        continue;
      }
      const seen = best.get(r.key);
      if (!seen || r.output > seen[1].output) best.set(r.key, [file, r]);
    }
  }
  const all = emptyScope();
  const today = emptyScope();
  const inToday = (r) => r.at >= dayStart && r.at < dayEnd;
  const count = (scope, r) => {
    addTo(scope.totals, r);
    addTo((scope.perModel[r.model] ??= emptyTotals()), r);
  };
  for (const [, r] of [...best.values(), ...loose]) {
    count(all, r);
    if (inToday(r)) count(today, r);
  }
  // A file counts in a scope when it holds any message of it, copies included.
  const filesAll = new Set();
  const filesToday = new Set();
  for (const [file, records] of recordsByFile) {
    if (records.length) filesAll.add(file);
    if (records.some(inToday)) filesToday.add(file);
  }
  all.totals.files = filesAll.size;
  today.totals.files = filesToday.size;
  return { today, all };
}

function localDay(now) {
  const d = new Date(now);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return [start, end];
}

// A first scan of a large tree is spread over worker threads; a few changed
// files are read on the main thread, where starting workers would cost more.
const WORKER_FROM_FILES = 16;
const MAX_WORKERS = 4;
const WORKER_URL = new URL('./read-worker.js', import.meta.url);

function workerCount(files) {
  if (files.length < WORKER_FROM_FILES) return 0;
  return Math.max(1, Math.min(MAX_WORKERS, os.availableParallelism() - 1, Math.floor(files.length / WORKER_FROM_FILES)));
}

/** Reads the files, each { file, size }; resolves to [{ file, records (null when unreadable), bytes }]. */
export async function readFiles(files) {
  const workers = workerCount(files);
  if (workers === 0) {
    const out = [];
    for (const { file } of files) {
      let bytes = 0;
      try {
        out.push({ file, records: await readTranscript(file, (n) => (bytes += n)), bytes });
      } catch {
        out.push({ file, records: null, bytes });
      }
    }
    return out;
  }
  // Largest first to the least loaded share, so the shares end together.
  const shares = Array.from({ length: workers }, () => ({ files: [], bytes: 0 }));
  for (const f of [...files].sort((a, b) => b.size - a.size)) {
    const share = shares.reduce((a, b) => (b.bytes < a.bytes ? b : a));
    share.files.push(f.file);
    share.bytes += f.size;
  }
  const results = await Promise.all(
    shares.map(
      (share) =>
        new Promise((resolve) => {
          const worker = new Worker(WORKER_URL, { workerData: { files: share.files } });
          let done = false;
          worker.once('message', (out) => {
            done = true;
            resolve(out);
            void worker.terminate();
          });
          // A worker that fails leaves its files unread this time.
          worker.once('error', () => resolve(share.files.map((file) => ({ file, records: null, bytes: 0 }))));
          worker.once('exit', () => {
            if (!done) resolve(share.files.map((file) => ({ file, records: null, bytes: 0 })));
          });
        }),
    ),
  );
  return results.flat();
}

/** Every transcript with its size and modification time; files that vanish meanwhile are left out. */
function statTranscripts(root) {
  const out = [];
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) walk(full);
      else if (e.isFile() && e.name.endsWith('.jsonl')) {
        const st = fs.statSync(full, { throwIfNoEntry: false });
        if (st) out.push({ file: full, size: st.size, mtimeMs: st.mtimeMs });
      }
    }
  };
  walk(root);
  return out;
}

/**
 * A reader of the transcript tree under `root` that remembers each file's
 * records by size and modification time. `scan()` answers the totals and
 * what it read ({ files, read, bytes }).
 */
export function createTranscriptScanner(root, { now = Date.now } = {}) {
  const cache = new Map();
  let answer = null;
  let running = null;

  async function scanOnce() {
    // Listing and stat calls run in one go: for a couple of thousand files
    // this is quicker than as many round trips through the thread pool.
    const present = statTranscripts(root);
    const [dayStart, dayEnd] = localDay(now());
    const names = new Set(present.map((f) => f.file));
    let changed = !answer || answer.dayStart !== dayStart;
    for (const file of cache.keys()) {
      if (!names.has(file)) {
        cache.delete(file);
        changed = true;
      }
    }
    const stale = present.filter((f) => {
      const kept = cache.get(f.file);
      return !kept || kept.size !== f.size || kept.mtimeMs !== f.mtimeMs;
    });
    let read = 0;
    let bytes = 0;
    if (stale.length) {
      changed = true;
      const byName = new Map(stale.map((f) => [f.file, f]));
      for (const r of await readFiles(stale)) {
        bytes += r.bytes;
        if (r.records === null) {
          cache.delete(r.file);
          continue;
        }
        read += 1;
        const f = byName.get(r.file);
        cache.set(r.file, { size: f.size, mtimeMs: f.mtimeMs, records: r.records });
      }
    }
    if (changed) {
      const totals = aggregate([...cache].map(([file, kept]) => [file, kept.records]), dayStart, dayEnd);
      answer = { dayStart, totals };
    }
    return { ...answer.totals, scanned: { files: present.length, read, bytes } };
  }

  return {
    /** Concurrent callers share one scan. */
    scan() {
      running ??= scanOnce().finally(() => {
        running = null;
      });
      return running;
    },
    clear() {
      cache.clear();
      answer = null;
    },
  };
}
