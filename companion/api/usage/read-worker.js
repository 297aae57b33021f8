// Reads batches of transcript files off the server's main thread: it asks for
// work with an empty answer, then answers each batch with its readings.
import { parentPort } from 'node:worker_threads';
import { readTranscriptSync, toMessage } from './transcripts.js';

function readBatch(files) {
  const out = [];
  const moved = [];
  for (const file of files) {
    let bytes = 0;
    try {
      const readings = toMessage(readTranscriptSync(file, (n) => (bytes += n)));
      moved.push(readings.nums.buffer, readings.times.buffer);
      out.push({ file, readings, bytes });
    } catch {
      out.push({ file, readings: null, bytes });
    }
  }
  parentPort.postMessage(out, moved);
}

parentPort.on('message', readBatch);
parentPort.postMessage([]);
