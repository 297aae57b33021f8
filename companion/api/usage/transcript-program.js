// Reading many transcripts through orvex-transcripts, the native reader the
// host ships beside itself. It checks each line's JSON and takes the counted
// fields in one pass, several times faster than the engine's parser, which
// builds every object of a line only for a few numbers to be read off it.
// It finds the records the server's own reader finds; a line whose texts only
// the engine decodes alike (escapes, bytes outside ASCII, a time in another
// form) sends its file back to that reader. The layout of the frames it
// answers with is described beside `encode_frame` in
// native/src/transcripts/transcript_file.h.
import { spawn } from 'node:child_process';
import { FIELDS } from './transcript-reader.cjs';

const HEADER_BYTES = 40;
// A frame's status.
const READ = 0;
const UNREADABLE = 1;

/** The readings of the frame at `at` in `buf`, packed as the server's own reader packs them. */
function frameEntry(buf, at) {
  const count = buf.readUInt32LE(at + 12);
  const readingCount = buf.readUInt32LE(at + 16);
  const keyBytes = buf.readUInt32LE(at + 20);
  const modelBytes = buf.readUInt32LE(at + 24);
  let p = at + HEADER_BYTES;
  // Copied out, so each array has its own aligned buffer and the frame can go.
  const take = (Type, length) => {
    const array = new Type(length);
    const bytes = length * Type.BYTES_PER_ELEMENT;
    new Uint8Array(array.buffer).set(buf.subarray(p, p + bytes));
    p += bytes;
    return array;
  };
  const nums = take(Float64Array, count * FIELDS);
  const times = take(Float64Array, readingCount);
  const hashes = take(Uint32Array, count);
  const keys = count ? buf.toString('latin1', p, p + keyBytes).split('\n') : [];
  p += keyBytes;
  const models = modelBytes ? buf.toString('latin1', p, p + modelBytes).split('\n') : [];
  return { count, keys, models, nums, hashes, times };
}

/**
 * Reads `files` (each { file, size }) with the program at `program`, handing
 * each file's entry to `onEntry` as it comes in: { file, readings (null when
 * unreadable), bytes }. Resolves with the files left to the server's own
 * reader: those the program sent back, and every one it did not answer
 * because it failed or never started.
 */
export function readWithProgram(program, files, onEntry) {
  return new Promise((resolve) => {
    const answered = new Uint8Array(files.length);
    const left = [];
    let pending = null;
    let ended = false;
    const end = () => {
      if (ended) return;
      ended = true;
      files.forEach((f, k) => answered[k] || left.push(f));
      resolve(left);
    };
    let child;
    try {
      child = spawn(program, [], { stdio: ['pipe', 'pipe', 'ignore'] });
    } catch {
      end();
      return;
    }
    child.once('error', end);
    child.once('close', end);
    child.stdin.once('error', () => {});
    child.stdin.end(files.map((f) => `${f.file}\0`).join(''));
    child.stdout.on('data', (chunk) => {
      let buf = pending ? Buffer.concat([pending, chunk]) : chunk;
      let at = 0;
      while (buf.length - at >= 4) {
        const size = buf.readUInt32LE(at) + 4;
        // A frame too short for its own header can only come from a broken program.
        if (size < HEADER_BYTES) {
          child.kill();
          break;
        }
        if (buf.length - at < size) break;
        const place = buf.readUInt32LE(at + 4);
        const status = buf.readUInt32LE(at + 8);
        const f = files[place];
        if (f && !answered[place]) {
          answered[place] = 1;
          if (status === READ) onEntry({ file: f.file, readings: frameEntry(buf, at), bytes: buf.readDoubleLE(at + 32) });
          else if (status === UNREADABLE) onEntry({ file: f.file, readings: null, bytes: buf.readDoubleLE(at + 32) });
          else left.push(f);
        }
        at += size;
      }
      pending = at < buf.length ? buf.subarray(at) : null;
    });
  });
}
