// A bounded record of a session's recent output, replayed when a page attaches.

// Small pieces (a keystroke's echo) are gathered into flat chunks of about this
// size, so a full buffer holds a few hundred chunks rather than one string per
// echo: trimming the oldest stays cheap and memory stays near the text's size.
const CHUNK_TARGET = 4096;

export function createScrollback(limit) {
  return { chunks: [], tail: [], tailLength: 0, length: 0, limit, chunkTarget: Math.min(CHUNK_TARGET, limit) };
}

export function appendScrollback(buffer, text) {
  if (text === '') return;
  buffer.tail.push(text);
  buffer.tailLength += text.length;
  buffer.length += text.length;
  if (buffer.tailLength >= buffer.chunkTarget) {
    buffer.chunks.push(buffer.tail.length === 1 ? buffer.tail[0] : buffer.tail.join(''));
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
    // middle of an escape sequence or a surrogate pair.
    const first = buffer.chunks[0];
    const newline = first.indexOf('\n', excess);
    let cut = newline !== -1 && newline - excess < 4096 ? newline + 1 : excess;
    if (cut < first.length && isLowSurrogate(first.charCodeAt(cut))) cut += 1;
    buffer.chunks[0] = first.slice(cut);
    buffer.length -= cut;
  }
}

function isLowSurrogate(code) {
  return code >= 0xdc00 && code <= 0xdfff;
}

export function scrollbackText(buffer) {
  const text = buffer.chunks.join('') + buffer.tail.join('');
  buffer.chunks = text === '' ? [] : [text];
  buffer.tail = [];
  buffer.tailLength = 0;
  return text;
}
