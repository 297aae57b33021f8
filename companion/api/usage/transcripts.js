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
const QUOTE = 0x22;
// The search looks for `usage"` and checks the quote before it: a needle that
// starts with a quote, the commonest byte of the file, is searched far slower.
const USAGE_KEY = Buffer.from('usage"');

/** Where the `"usage"` key is in `buf` from `from` on, or -1. */
function findUsageKey(buf, from) {
  for (;;) {
    const at = buf.indexOf(USAGE_KEY, from);
    if (at < 0) return -1;
    if (at > 0 && buf[at - 1] === QUOTE) return at - 1;
    from = at + 1;
  }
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

/**
 * A file's usage records, packed so a worker hands them over in one copy and
 * the cache holds no object per message. Within the file each message keeps
 * its best reading only (the rule the totals apply across files):
 * `keys[n]` is the n-th message's id and request id ('' when it has neither),
 * `models` the distinct model names, `nums` six numbers a message (model
 * index, time, input, output, cache read, cache write), and `times` the time
 * of every reading, which says whether the file holds a message of a day.
 */
const FIELDS = 6;

function packRecords(records) {
  const kept = [];
  const keptAt = new Map();
  const times = new Float64Array(records.length);
  records.forEach((r, n) => {
    times[n] = r.at;
    if (r.key === null) {
      kept.push(r);
      return;
    }
    const k = keptAt.get(r.key);
    if (k === undefined) {
      keptAt.set(r.key, kept.length);
      kept.push(r);
    } else if (betterReading(r.output, kept[k].output)) kept[k] = r;
  });
  const models = [];
  const modelIndex = new Map();
  const nums = new Float64Array(kept.length * FIELDS);
  const keys = new Array(kept.length);
  kept.forEach((r, n) => {
    let m = modelIndex.get(r.model);
    if (m === undefined) {
      m = models.length;
      models.push(r.model);
      modelIndex.set(r.model, m);
    }
    keys[n] = r.key ?? '';
    nums.set([m, r.at, r.input, r.output, r.cache_read, r.cache_write], n * FIELDS);
  });
  return { count: kept.length, keys, models, nums, times };
}

// Of a message seen several times, the reading with the most output counts:
// an earlier block of a streamed reply carries a partial count. The first
// seen wins a tie.
const betterReading = (output, seenOutput) => output > seenOutput;

/** The records of packed readings, one object each (for reading them in tests and tools). */
export function unpackRecords(readings) {
  return readings.keys.map((key, n) => {
    const f = readings.nums.subarray(n * FIELDS, (n + 1) * FIELDS);
    return { key: key || null, model: readings.models[f[0]], at: f[1], input: f[2], output: f[3], cache_read: f[4], cache_write: f[5] };
  });
}

// Keys cross from a worker as one text, a line each; the rare key that holds
// a line end (or looks like an encoded one) travels JSON-encoded.
const encodeKey = (key) => (key.includes('\n') || key.startsWith('"') ? JSON.stringify(key) : key);
const decodeKey = (text) => (text.startsWith('"') ? JSON.parse(text) : text);

/** Readings as a worker posts them: the numbers' buffer moves, the keys go as one text. */
export function toMessage(readings) {
  return { ...readings, keys: readings.keys.map(encodeKey).join('\n') };
}

export function fromMessage(message) {
  const keys = message.count ? message.keys.split('\n').map(decodeKey) : [];
  return { ...message, keys };
}

// Line ends are found with the buffer's own search; only lines holding the
// usage key are decoded, the lines between are skipped without a look.
function createLineSplitter(onLine) {
  let carry = [];
  return {
    feed(buf) {
      let start = 0;
      if (carry.length) {
        // A line that began in an earlier piece.
        const nl = buf.indexOf(NEWLINE);
        if (nl < 0) {
          carry.push(Buffer.from(buf));
          return;
        }
        carry.push(buf.subarray(0, nl));
        const line = Buffer.concat(carry);
        carry = [];
        if (findUsageKey(line, 0) >= 0) onLine(line);
        start = nl + 1;
      }
      for (;;) {
        const at = findUsageKey(buf, start);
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
        onLine(buf.subarray(lineStart, end));
        start = end + 1;
      }
      if (start < buf.length) carry.push(Buffer.from(buf.subarray(start)));
    },
    finish() {
      if (!carry.length) return;
      const line = Buffer.concat(carry);
      carry = [];
      if (findUsageKey(line, 0) >= 0) onLine(line);
    },
  };
}

function collector() {
  const records = [];
  const splitter = createLineSplitter((line) => {
    const r = readLine(line.toString('utf8'));
    if (r) records.push(r);
  });
  return { splitter, done: () => packRecords(records) };
}

// One read buffer for every file of a thread: its reads run one after another.
let shared = null;
function readBuffer() {
  shared ??= Buffer.allocUnsafe(CHUNK_BYTES);
  return shared;
}

/** Reads one file's usage records, packed; `onBytes` counts what was read. Calls must not overlap. */
export async function readTranscript(file, onBytes = () => {}) {
  const { splitter, done } = collector();
  const handle = await fs.promises.open(file, 'r');
  try {
    const chunk = readBuffer();
    for (;;) {
      const { bytesRead } = await handle.read(chunk, 0, CHUNK_BYTES, null);
      if (bytesRead === 0) break;
      onBytes(bytesRead);
      splitter.feed(chunk.subarray(0, bytesRead));
    }
  } finally {
    await handle.close();
  }
  splitter.finish();
  return done();
}

/**
 * `readTranscript` for a worker thread, which has nothing else to do: reads
 * that wait in place are quicker there than trips through the shared pool.
 */
export function readTranscriptSync(file, onBytes = () => {}) {
  const { splitter, done } = collector();
  const fd = fs.openSync(file, 'r');
  try {
    const chunk = readBuffer();
    for (;;) {
      const bytesRead = fs.readSync(fd, chunk, 0, CHUNK_BYTES, null);
      if (bytesRead === 0) break;
      onBytes(bytesRead);
      splitter.feed(chunk.subarray(0, bytesRead));
    }
  } finally {
    fs.closeSync(fd);
  }
  splitter.finish();
  return done();
}

/** A scan's entry for one file: its readings (null when unreadable) and the bytes read. */
export function readEntrySync(file) {
  let bytes = 0;
  try {
    return { file, readings: readTranscriptSync(file, (n) => (bytes += n)), bytes };
  } catch {
    return { file, readings: null, bytes };
  }
}

const emptyTotals = () => ({ messages: 0, input: 0, output: 0, cache_read: 0, cache_write: 0 });

function addTo(t, nums, at) {
  t.messages += 1;
  t.input += nums[at + 2];
  t.output += nums[at + 3];
  t.cache_read += nums[at + 4];
  t.cache_write += nums[at + 5];
}

function emptyScope() {
  return { totals: { ...emptyTotals(), files: 0 }, perModel: {} };
}

/** Today's and all-time totals over the packed readings of every file, each message once. */
export function aggregate(readingsByFile, dayStart, dayEnd) {
  // The message chosen for each key, as the file's readings and the place in them.
  const slot = new Map();
  const chosenIn = [];
  const chosenAt = [];
  const loose = [];
  for (const [, r] of readingsByFile) {
    for (let n = 0; n < r.count; n += 1) {
      const key = r.keys[n];
      if (key === '') {
        loose.push(r, n);
        continue;
      }
      const k = slot.get(key);
      if (k === undefined) {
        slot.set(key, chosenIn.length);
        chosenIn.push(r);
        chosenAt.push(n);
      } else if (betterReading(r.nums[n * FIELDS + 3], chosenIn[k].nums[chosenAt[k] * FIELDS + 3])) {
        chosenIn[k] = r;
        chosenAt[k] = n;
      }
    }
  }
  for (let k = 0; k < loose.length; k += 2) {
    chosenIn.push(loose[k]);
    chosenAt.push(loose[k + 1]);
  }
  const all = emptyScope();
  const today = emptyScope();
  const inToday = (at) => at >= dayStart && at < dayEnd;
  // Each file's model names looked up once, not once a message.
  const modelTotals = new Map();
  const totalsOf = (scope, r) => r.models.map((name) => (scope.perModel[name] ??= emptyTotals()));
  for (let k = 0; k < chosenIn.length; k += 1) {
    const r = chosenIn[k];
    let models = modelTotals.get(r);
    if (!models) {
      models = [totalsOf(all, r), totalsOf(today, r)];
      modelTotals.set(r, models);
    }
    const at = chosenAt[k] * FIELDS;
    const model = r.nums[at];
    addTo(all.totals, r.nums, at);
    addTo(models[0][model], r.nums, at);
    if (inToday(r.nums[at + 1])) {
      addTo(today.totals, r.nums, at);
      addTo(models[1][model], r.nums, at);
    }
  }
  // A scope lists only the models it counted.
  for (const scope of [all, today]) {
    for (const [name, t] of Object.entries(scope.perModel)) if (t.messages === 0) delete scope.perModel[name];
  }
  // A file counts in a scope when it holds any message of it, copies included.
  for (const [, r] of readingsByFile) {
    if (r.count === 0) continue;
    all.totals.files += 1;
    if (r.times.some(inToday)) today.totals.files += 1;
  }
  return { today, all };
}

function localDay(now) {
  const d = new Date(now);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return [start, end];
}

// A first scan of a large tree is spread over worker threads, which take
// batches of files as they become free, so a thread given the long files does
// not hold up the end; the main thread reads small files meanwhile, one at a
// time, so it starts before the workers are up and never blocks for long. A
// few changed files are read on the main thread alone, where starting workers
// would cost more.
const WORKER_FROM_FILES = 16;
const MAX_WORKERS = 7;
const BATCH_BYTES = 8 * 1024 * 1024;
const MAIN_THREAD_MAX_BYTES = 1024 * 1024;
const WORKER_URL = new URL('./read-worker.js', import.meta.url);

function workerCount(files) {
  if (files.length < WORKER_FROM_FILES) return 0;
  return Math.max(1, Math.min(MAX_WORKERS, os.availableParallelism() - 1, Math.floor(files.length / WORKER_FROM_FILES)));
}

const nextTurn = () => new Promise((resolve) => setImmediate(resolve));

/** Reads the files, each { file, size }; resolves to [{ file, readings (null when unreadable), bytes }]. */
export async function readFiles(files) {
  const workers = workerCount(files);
  const out = [];
  if (workers === 0) {
    for (const { file } of files) {
      let bytes = 0;
      try {
        out.push({ file, readings: await readTranscript(file, (n) => (bytes += n)), bytes });
      } catch {
        out.push({ file, readings: null, bytes });
      }
    }
    return out;
  }
  // Largest first: the long files start early, the small ones fill the ends.
  const queue = [...files].sort((a, b) => b.size - a.size);
  let first = 0;
  let last = queue.length;
  const batch = () => {
    const taken = [];
    let bytes = 0;
    while (first < last && (taken.length === 0 || bytes + queue[first].size <= BATCH_BYTES)) {
      bytes += queue[first].size;
      taken.push(queue[first].file);
      first += 1;
    }
    return taken;
  };
  const workersDone = Array.from(
    { length: workers },
    () =>
      new Promise((resolve) => {
        const worker = new Worker(WORKER_URL);
        let given = [];
        const finish = () => {
          // A worker that fails leaves the files it held unread this time.
          for (const file of given) out.push({ file, readings: null, bytes: 0 });
          given = [];
          resolve();
        };
        worker.on('message', (results) => {
          for (const r of results) out.push({ ...r, readings: r.readings && fromMessage(r.readings) });
          given = batch();
          if (given.length) worker.postMessage(given);
          else {
            void worker.terminate();
            finish();
          }
        });
        worker.once('error', finish);
        worker.once('exit', finish);
      }),
  );
  while (first < last && queue[last - 1].size <= MAIN_THREAD_MAX_BYTES) {
    last -= 1;
    out.push(readEntrySync(queue[last].file));
    await nextTurn();
  }
  await Promise.all(workersDone);
  return out;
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
        if (r.readings === null) {
          cache.delete(r.file);
          continue;
        }
        read += 1;
        const f = byName.get(r.file);
        cache.set(r.file, { size: f.size, mtimeMs: f.mtimeMs, readings: r.readings });
      }
    }
    if (changed) {
      const totals = aggregate([...cache].map(([file, kept]) => [file, kept.readings]), dayStart, dayEnd);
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
