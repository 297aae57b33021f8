// A bounded record of a session's recent output, replayed when a page attaches.
// It keeps the terminal's bytes as they were read, outside the engine's heap:
// held as text, every piece of a burst outlived a young generation or two
// while it was among the newest, and was copied there each time.
import { StringDecoder } from 'node:string_decoder';

// Small pieces (a keystroke's echo) are gathered into flat chunks of about this
// size, so a full buffer holds a few hundred chunks rather than one piece per
// echo: trimming the oldest stays cheap and memory stays near the output's size.
const CHUNK_TARGET = 4096;

export function createScrollback(limit) {
  return { chunks: [], tail: [], tailLength: 0, length: 0, limit, chunkTarget: Math.min(CHUNK_TARGET, limit) };
}

// `output` is bytes as the terminal gave them, or text.
export function appendScrollback(buffer, output) {
  const bytes = typeof output === 'string' ? Buffer.from(output, 'utf8') : output;
  if (bytes.length === 0) return;
  buffer.tail.push(bytes);
  buffer.tailLength += bytes.length;
  buffer.length += bytes.length;
  if (buffer.tailLength >= buffer.chunkTarget) {
    buffer.chunks.push(buffer.tail.length === 1 ? buffer.tail[0] : Buffer.concat(buffer.tail, buffer.tailLength));
    buffer.tail = [];
    buffer.tailLength = 0;
  }
  if (buffer.length <= buffer.limit) return;
  // The tail is shorter than the limit, so what is too much lies in the chunks.
  while (buffer.chunks.length > 1 && buffer.length - buffer.chunks[0].length >= buffer.limit) {
    buffer.length -= buffer.chunks.shift().length;
  }
  const excess = buffer.length - buffer.limit;
  if (excess > 0) {
    // Cut at a line start where one is near, so the replay does not begin in the
    // middle of an escape sequence or of a character.
    const first = buffer.chunks[0];
    const newline = first.indexOf(0x0a, excess);
    let cut = newline !== -1 && newline - excess < 4096 ? newline + 1 : excess;
    while (cut < first.length && isContinuationByte(first[cut])) cut += 1;
    buffer.chunks[0] = first.subarray(cut);
    buffer.length -= cut;
  }
}

function isContinuationByte(byte) {
  return (byte & 0xc0) === 0x80;
}

export function scrollbackText(buffer) {
  const bytes = Buffer.concat([...buffer.chunks, ...buffer.tail], buffer.length);
  buffer.chunks = bytes.length === 0 ? [] : [bytes];
  buffer.tail = [];
  buffer.tailLength = 0;
  // A character whose last bytes the terminal has not yet given is left out.
  return new StringDecoder('utf8').write(bytes);
}
