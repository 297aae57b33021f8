// Reads its share of the transcript files off the server's main thread.
import { parentPort, workerData } from 'node:worker_threads';
import { readTranscript } from './transcripts.js';

const out = [];
for (const file of workerData.files) {
  let bytes = 0;
  try {
    const records = await readTranscript(file, (n) => (bytes += n));
    out.push({ file, records, bytes });
  } catch {
    out.push({ file, records: null, bytes });
  }
}
parentPort.postMessage(out);
