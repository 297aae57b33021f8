// Reads transcript files off the server's main thread. Once given the list
// of files and the shared place in it, it takes files until none is left,
// and answers their readings in batches as it goes, so the main thread
// gathers them meanwhile.
'use strict';

const { parentPort } = require('node:worker_threads');
const { BATCH_BYTES, claim, readEntrySync, toMessage } = require('./transcript-reader.cjs');

function readAll({ files, next }) {
  let entries = [];
  let moved = [];
  let bytes = 0;
  for (let k = claim(next, files.length); k >= 0; k = claim(next, files.length)) {
    const entry = readEntrySync(files[k]);
    if (entry.readings) {
      entry.readings = toMessage(entry.readings);
      moved.push(entry.readings.nums.buffer, entry.readings.hashes.buffer, entry.readings.times.buffer);
    }
    entries.push(entry);
    bytes += entry.bytes;
    if (bytes >= BATCH_BYTES) {
      parentPort.postMessage({ entries, done: false }, moved);
      entries = [];
      moved = [];
      bytes = 0;
    }
  }
  parentPort.postMessage({ entries, done: true }, moved);
}

parentPort.once('message', readAll);
