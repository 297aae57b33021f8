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
 * index, time, input, output, cache read, cache write), `hashes` each key's
 * hash (worked out here, on the reading thread, so that the totals only
 * compare keys), and `times` the time of every reading, which says whether
 * the file holds a message of a day.
 */
const FIELDS = 6;

/** A 32-bit hash of a message's key (FNV-1a over its code units). */
function keyHash(key) {
  let h = 0x811c9dc5;
  for (let i = 0; i < key.length; i += 1) h = Math.imul(h ^ key.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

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
  const hashes = new Uint32Array(kept.length);
  const keys = new Array(kept.length);
  kept.forEach((r, n) => {
    let m = modelIndex.get(r.model);
    if (m === undefined) {
      m = models.length;
      models.push(r.model);
      modelIndex.set(r.model, m);
    }
    keys[n] = r.key ?? '';
    hashes[n] = keyHash(keys[n]);
    nums.set([m, r.at, r.input, r.output, r.cache_read, r.cache_write], n * FIELDS);
  });
  return { count: kept.length, keys, models, nums, hashes, times };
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

// The sums kept for each model: messages, input, output, cache read and
// cache write, all time and then today.
const SUMS = 10;
const TODAY = 5;
const TOTALS = ['messages', 'input', 'output', 'cache_read', 'cache_write'];

/**
 * The messages of files added one by one, each message once with its
 * fullest reading, summed for all time and for the day [dayStart, dayEnd).
 * Files can be added as their readings come in, while others are still
 * read; `totals` then only reads the sums.
 */
export function createTally(dayStart, dayEnd) {
  const inToday = (at) => at >= dayStart && at < dayEnd;
  // For each file added, where the sums of each of its models are.
  const files = [];
  const sumsAtOf = [];
  // The reading chosen for each key, as the file (its place in `files`) and
  // the place in its readings, found through an open-addressed table of the
  // keys' hashes: a key is compared only with the keys of its hash, and no
  // key is hashed here.
  const chosenIn = [];
  const chosenAt = [];
  let size = 1024;
  let slots = new Int32Array(size).fill(-1);
  let slotHashes = new Uint32Array(size);
  const modelNames = [];
  const modelIndex = new Map();
  let sums = new Float64Array(8 * SUMS);
  let todayFiles = 0;

  function grow() {
    const old = slots;
    const oldHashes = slotHashes;
    size *= 2;
    slots = new Int32Array(size).fill(-1);
    slotHashes = new Uint32Array(size);
    const mask = size - 1;
    for (let o = 0; o < old.length; o += 1) {
      if (old[o] < 0) continue;
      let s = oldHashes[o] & mask;
      while (slots[s] >= 0) s = (s + 1) & mask;
      slots[s] = old[o];
      slotHashes[s] = oldHashes[o];
    }
  }

  function sumsAtFor(models) {
    const at = new Int32Array(models.length);
    models.forEach((name, m) => {
      let g = modelIndex.get(name);
      if (g === undefined) {
        g = modelNames.length;
        modelNames.push(name);
        modelIndex.set(name, g);
        if ((g + 1) * SUMS > sums.length) {
          const grown = new Float64Array(sums.length * 2);
          grown.set(sums);
          sums = grown;
        }
      }
      at[m] = g * SUMS;
    });
    return at;
  }

  function addSums(into, nums, at, sign) {
    sums[into] += sign;
    sums[into + 1] += sign * nums[at + 2];
    sums[into + 2] += sign * nums[at + 3];
    sums[into + 3] += sign * nums[at + 4];
    sums[into + 4] += sign * nums[at + 5];
  }

  /** Adds (`sign` 1) or takes back (-1) the n-th reading of file `f`. */
  function count(f, n, sign) {
    const nums = files[f].nums;
    const at = n * FIELDS;
    const into = sumsAtOf[f][nums[at]];
    addSums(into, nums, at, sign);
    if (inToday(nums[at + 1])) addSums(into + TODAY, nums, at, sign);
  }

  function add(r) {
    if (r.count === 0) return;
    const f = files.length;
    files.push(r);
    sumsAtOf.push(sumsAtFor(r.models));
    // A file counts in a scope when it holds any message of it, copies included.
    if (r.times.some(inToday)) todayFiles += 1;
    while ((chosenIn.length + r.count) * 2 > size) grow();
    const mask = size - 1;
    for (let n = 0; n < r.count; n += 1) {
      const key = r.keys[n];
      if (key === '') {
        // A message without a key cannot be matched: each counts.
        count(f, n, 1);
        continue;
      }
      const hash = r.hashes[n];
      let s = hash & mask;
      let k = slots[s];
      while (k >= 0 && (slotHashes[s] !== hash || files[chosenIn[k]].keys[chosenAt[k]] !== key)) {
        s = (s + 1) & mask;
        k = slots[s];
      }
      if (k < 0) {
        slots[s] = chosenIn.length;
        slotHashes[s] = hash;
        chosenIn.push(f);
        chosenAt.push(n);
        count(f, n, 1);
      } else if (betterReading(r.nums[n * FIELDS + 3], files[chosenIn[k]].nums[chosenAt[k] * FIELDS + 3])) {
        count(chosenIn[k], chosenAt[k], -1);
        chosenIn[k] = f;
        chosenAt[k] = n;
        count(f, n, 1);
      }
    }
  }

  function scope(offset, fileCount) {
    const totals = { ...emptyTotals(), files: fileCount };
    const perModel = {};
    modelNames.forEach((name, g) => {
      const at = g * SUMS + offset;
      // A scope lists only the models it counted.
      if (sums[at] === 0) return;
      const model = emptyTotals();
      TOTALS.forEach((field, k) => {
        model[field] = sums[at + k];
        totals[field] += sums[at + k];
      });
      perModel[name] = model;
    });
    return { totals, perModel };
  }

  return {
    dayStart,
    add,
    /** Today's and all-time totals. */
    totals: () => ({ all: scope(0, files.length), today: scope(TODAY, todayFiles) }),
  };
}

/** Today's and all-time totals over the packed readings of every file, each message once. */
export function aggregate(readingsByFile, dayStart, dayEnd) {
  const tally = createTally(dayStart, dayEnd);
  for (const [, r] of readingsByFile) tally.add(r);
  return tally.totals();
}

function localDay(now) {
  const d = new Date(now);
  const start = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return [start, end];
}

// A first scan of a large tree is spread over worker threads. The files wait
// in one list, largest first, and each thread takes the next one itself the
// moment it is free, so the long files start early, the small ones fill the
// ends, and no thread waits to be handed work. The main thread meanwhile
// gathers what the workers found. A few changed files are read on the main
// thread alone, where starting workers would cost more.
//
// Reading is mostly the engine's JSON parser and memory traffic, and threads
// past half the processors slow the others down by more than they add: on
// eight processors four workers answered a first scan of 500 MB in about
// 500 ms, seven in about 630.
const WORKER_FROM_FILES = 16;
const MAX_WORKERS = 7;
// How much a worker reads before it answers what it found so far.
export const BATCH_BYTES = 8 * 1024 * 1024;
const WORKER_URL = new URL('./read-worker.js', import.meta.url);

function workerCount(files) {
  if (files < WORKER_FROM_FILES) return 0;
  return Math.max(1, Math.min(MAX_WORKERS, Math.floor(os.availableParallelism() / 2), Math.floor(files / WORKER_FROM_FILES)));
}

/** The place in the list of the next file to take, shared by the threads. */
const createClaims = () => new Int32Array(new SharedArrayBuffer(4));

/** Takes the next file of a list of `count`; -1 when none is left. */
export function claim(next, count) {
  const k = Atomics.add(next, 0, 1);
  return k < count ? k : -1;
}

async function readOneByOne(files, onEntry) {
  for (const { file } of files) {
    let bytes = 0;
    try {
      onEntry({ file, readings: await readTranscript(file, (n) => (bytes += n)), bytes });
    } catch {
      onEntry({ file, readings: null, bytes });
    }
  }
}

/**
 * Worker threads that read files: each boots, then waits for the list of
 * files and the shared place in it, and takes files until none is left.
 * `done` resolves once the worker has answered its last file or failed.
 */
function startReaders(count) {
  return Array.from({ length: count }, () => {
    const worker = new Worker(WORKER_URL);
    let onEntries = () => {};
    const done = new Promise((resolve) => {
      worker.on('message', ({ entries, done: last }) => {
        onEntries(entries);
        if (last) {
          void worker.terminate();
          resolve();
        }
      });
      worker.once('error', resolve);
      worker.once('exit', resolve);
    });
    return {
      done,
      read(files, next, take) {
        onEntries = take;
        worker.postMessage({ files, next });
      },
      stop: () => void worker.terminate(),
    };
  });
}

/**
 * Reads the files, each { file, size }, and hands each one's entry to
 * `onEntry` as it comes in: { file, readings (null when unreadable), bytes }.
 * `readers` are workers started for it beforehand; without them a large read
 * starts its own.
 */
export async function readFiles(files, readers, onEntry) {
  if (!readers.length) readers = startReaders(workerCount(files.length));
  if (!readers.length) {
    await readOneByOne(files, onEntry);
    return;
  }
  const queue = [...files].sort((a, b) => b.size - a.size);
  const names = queue.map((f) => f.file);
  const next = createClaims();
  const answered = new Set();
  const take = (entry) => {
    answered.add(entry.file);
    onEntry(entry);
  };
  for (const reader of readers) {
    reader.read(names, next, (entries) => {
      for (const r of entries) take({ ...r, readings: r.readings && fromMessage(r.readings) });
    });
  }
  await Promise.all(readers.map((reader) => reader.done));
  // What no worker took (they all failed) is read here; what a failing worker
  // had taken but not answered is left unread this time.
  const rest = [];
  for (let k = claim(next, names.length); k >= 0; k = claim(next, names.length)) rest.push(queue[k]);
  await readOneByOne(rest, take);
  for (const file of names) if (!answered.has(file)) onEntry({ file, readings: null, bytes: 0 });
}

/** Every transcript under `root`, by name. */
function listTranscripts(root) {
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
      else if (e.isFile() && e.name.endsWith('.jsonl')) out.push(full);
    }
  };
  walk(root);
  return out;
}

/** Each file with its size and modification time; files that vanish meanwhile are left out. */
function statFiles(names) {
  const out = [];
  for (const file of names) {
    const st = fs.statSync(file, { throwIfNoEntry: false });
    if (st) out.push({ file, size: st.size, mtimeMs: st.mtimeMs });
  }
  return out;
}

/**
 * A reader of the transcript tree under `root` that remembers each file's
 * records by size and modification time. `scan()` answers the totals and
 * what it read ({ files, read, bytes }).
 */
export function createTranscriptScanner(root, { now = Date.now } = {}) {
  const cache = new Map();
  // The sums of what the cache holds, for one day. New files add to them as
  // they are read; a file that changed or went takes back what it said, and a
  // new day sums today anew, so then they are made again from the cache.
  let tally = null;
  let answer = null;
  let running = null;

  const tallyOfCache = ([dayStart, dayEnd]) => {
    const t = createTally(dayStart, dayEnd);
    for (const kept of cache.values()) t.add(kept.readings);
    return t;
  };

  async function scanOnce() {
    // Listing and stat calls run in one go: for a couple of thousand files
    // this is quicker than as many round trips through the thread pool.
    const listed = listTranscripts(root);
    // Files never read are read in any case, so their workers start now and
    // boot while the files are looked at.
    const readers = startReaders(workerCount(listed.filter((file) => !cache.has(file)).length));
    try {
      return await scanListed(listed, readers);
    } finally {
      for (const reader of readers) reader.stop();
    }
  }

  async function scanListed(listed, readers) {
    const present = statFiles(listed);
    const day = localDay(now());
    const names = new Set(present.map((f) => f.file));
    let changed = !answer || answer.dayStart !== day[0];
    // A new day has other sums for today.
    if (tally && tally.dayStart !== day[0]) tally = null;
    // Nothing read yet: every file is new, and adds to the sums as it comes.
    if (cache.size === 0) tally ??= createTally(...day);
    for (const file of cache.keys()) {
      if (!names.has(file)) {
        cache.delete(file);
        changed = true;
        tally = null;
      }
    }
    const stale = present.filter((f) => {
      const kept = cache.get(f.file);
      return !kept || kept.size !== f.size || kept.mtimeMs !== f.mtimeMs;
    });
    if (stale.some((f) => cache.has(f.file))) tally = null;
    let read = 0;
    let bytes = 0;
    if (stale.length) {
      changed = true;
      const byName = new Map(stale.map((f) => [f.file, f]));
      const adding = tally;
      await readFiles(stale, readers, (r) => {
        bytes += r.bytes;
        if (r.readings === null) {
          cache.delete(r.file);
          return;
        }
        read += 1;
        const f = byName.get(r.file);
        cache.set(r.file, { size: f.size, mtimeMs: f.mtimeMs, readings: r.readings });
        adding?.add(r.readings);
      });
    }
    if (changed) {
      tally ??= tallyOfCache(day);
      answer = { dayStart: day[0], totals: tally.totals() };
    }
    return { ...answer.totals, scanned: { files: present.length, read, bytes } };
  }

  // One scan runs at a time; each starts once the one before has ended.
  function start(forget) {
    const before = running;
    const scan = (async () => {
      await before?.catch(() => {});
      if (forget) {
        cache.clear();
        tally = null;
        answer = null;
      }
      return scanOnce();
    })();
    running = scan;
    scan.then(
      () => running === scan && (running = null),
      () => running === scan && (running = null),
    );
    return scan;
  }

  return {
    /** Concurrent callers share one scan. */
    scan: () => running ?? start(false),
    /** A scan that reads every file again, once any scan running has ended. */
    scanAfresh: () => start(true),
  };
}
