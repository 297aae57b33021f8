// A bounded record of a session's recent output, replayed when a page attaches.

export function createScrollback(limit) {
  return { chunks: [], length: 0, limit };
}

export function appendScrollback(buffer, text) {
  if (text === '') return;
  buffer.chunks.push(text);
  buffer.length += text.length;
  if (buffer.length <= buffer.limit) return;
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
  if (buffer.chunks.length > 1) buffer.chunks = [buffer.chunks.join('')];
  return buffer.chunks[0] ?? '';
}
