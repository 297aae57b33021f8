// Reads one Claude Code transcript's usage records, on the server's main
// thread or a worker's. CommonJS, so a worker thread starts without the ES
// module loader, about 30 ms sooner: a first scan waits for its workers.
'use strict';

const fs = require('node:fs');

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
function readLine(text) {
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
function unpackRecords(readings) {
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
function toMessage(readings) {
  return { ...readings, keys: readings.keys.map(encodeKey).join('\n') };
}

function fromMessage(message) {
  const keys = message.count ? message.keys.split('\n').map(decodeKey) : [];
  return { ...message, keys };
}

// Line ends are found with the buffer's own search; only lines holding the
// usage key are decoded, straight from the piece without a view of their
// own, and the lines between are skipped without a look.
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
        if (findUsageKey(line, 0) >= 0) onLine(line.toString('utf8'));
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
        onLine(buf.toString('utf8', lineStart, end));
        start = end + 1;
      }
      if (start < buf.length) carry.push(Buffer.from(buf.subarray(start)));
    },
    finish() {
      if (!carry.length) return;
      const line = Buffer.concat(carry);
      carry = [];
      if (findUsageKey(line, 0) >= 0) onLine(line.toString('utf8'));
    },
  };
}

function collector() {
  const records = [];
  const splitter = createLineSplitter((text) => {
    const r = readLine(text);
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
async function readTranscript(file, onBytes = () => {}) {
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
function readTranscriptSync(file, onBytes = () => {}) {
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
async function readEntry(file) {
  let bytes = 0;
  try {
    return { file, readings: await readTranscript(file, (n) => (bytes += n)), bytes };
  } catch {
    return { file, readings: null, bytes };
  }
}

/** `readEntry` for a worker thread. */
function readEntrySync(file) {
  let bytes = 0;
  try {
    return { file, readings: readTranscriptSync(file, (n) => (bytes += n)), bytes };
  } catch {
    return { file, readings: null, bytes };
  }
}

// How much a worker reads before it answers what it found so far.
const BATCH_BYTES = 8 * 1024 * 1024;

/** Takes the next file of a list of `count`, shared by the threads through `next`; -1 when none is left. */
function claim(next, count) {
  const k = Atomics.add(next, 0, 1);
  return k < count ? k : -1;
}

module.exports = {
  BATCH_BYTES,
  FIELDS,
  betterReading,
  unpackRecords,
  toMessage,
  fromMessage,
  readTranscript,
  readTranscriptSync,
  readEntry,
  readEntrySync,
  claim,
};
