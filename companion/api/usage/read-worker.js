// Reads batches of transcript files off the server's main thread: it asks for
// work with an empty answer, then answers each batch with its readings.
import { parentPort } from 'node:worker_threads';
import { readEntrySync, toMessage } from './transcripts.js';

function readBatch(files) {
  const out = [];
  const moved = [];
  for (const file of files) {
    const entry = readEntrySync(file);
    if (entry.readings) {
      entry.readings = toMessage(entry.readings);
      moved.push(entry.readings.nums.buffer, entry.readings.times.buffer);
    }
    out.push(entry);
  }
  parentPort.postMessage(out, moved);
}

parentPort.on('message', readBatch);
parentPort.postMessage([]);
