// Token totals from Claude Code's transcripts (~/.claude/projects/**/*.jsonl).
//
// The transcripts repeat an assistant message: each content block of a reply
// is its own line carrying the same usage, and a resumed session copies the
// earlier conversation into its new file. A message is therefore counted once
// by its message id and request id, wherever it appears.
//
// Files are read in large pieces and only lines holding a usage record are
// parsed (transcript-reader.cjs), or, for a large read, by the native reader
// when the host names it (transcript-program.js); each file's readings are
// kept by size and modification time, so a poll with nothing changed reads no
// file at all.
// Only counts are kept: no message text leaves these modules.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Worker } from 'node:worker_threads';
import { FIELDS, betterReading, claim, fromMessage, readEntry } from './transcript-reader.cjs';
import { readWithProgram } from './transcript-program.js';

export { fromMessage, readTranscript, readTranscriptSync, toMessage, unpackRecords } from './transcript-reader.cjs';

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
// Reading is mostly the engine's JSON parser and memory traffic, and past
// four threads they slow each other down by more than they add: on eight
// processors four workers answered a first scan of 500 MB in about 500 ms,
// seven in about 630; on four, three workers beat two.
const WORKER_FROM_FILES = 16;
const MAX_WORKERS = 4;
const WORKER_URL = new URL('./read-worker.cjs', import.meta.url);

function workerCount(files) {
  if (files < WORKER_FROM_FILES) return 0;
  return Math.max(1, Math.min(MAX_WORKERS, os.availableParallelism() - 1, Math.floor(files / WORKER_FROM_FILES)));
}

/** The place in the list of the next file to take, shared by the threads. */
const createClaims = () => new Int32Array(new SharedArrayBuffer(4));

async function readOneByOne(files, onEntry) {
  for (const { file } of files) onEntry(await readEntry(file));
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

const largestFirst = (files) => [...files].sort((a, b) => b.size - a.size);

/**
 * Reads the files, each { file, size }, and hands each one's entry to
 * `onEntry` as it comes in: { file, readings (null when unreadable), bytes }.
 * A large read goes to the native reader at `program` when there is one;
 * what it leaves, and every read without it, to worker threads: `readers`
 * started for it beforehand, or its own.
 */
export async function readFiles(files, readers, onEntry, program = null) {
  if (program && !readers.length && workerCount(files.length) > 0) {
    files = await readWithProgram(program, largestFirst(files), onEntry);
  }
  if (!readers.length) readers = startReaders(workerCount(files.length));
  if (!readers.length) {
    await readOneByOne(files, onEntry);
    return;
  }
  const queue = largestFirst(files);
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
 * what it read ({ files, read, bytes }). `program` is the native reader's
 * path, or null.
 */
export function createTranscriptScanner(root, { now = Date.now, program = null } = {}) {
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
    // boot while the files are looked at. The native reader starts within a
    // few milliseconds and needs no such head start.
    const readers = program ? [] : startReaders(workerCount(listed.filter((file) => !cache.has(file)).length));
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
      }, program);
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
