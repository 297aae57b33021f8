// Terminal output as the plain text a person sees, for the scans that look
// for words in it (usage panels, start banners, ready markers). Control
// sequences (ESC "[" digits/";"/"?" and one letter) and operating-system
// commands (ESC "]" … BEL or ESC "\") are removed. Real tools place words
// with cursor moves instead of blanks, so a move along the row becomes one
// blank and a move to another row a line feed; otherwise "Welcome", ESC[9G,
// "to" would read "Welcometo". Other escapes are left as they are.

const ESC = '\x1b';
const BEL = '\x07';

// Final letters of the moves that stay on the row (forward, back, to a column,
// to a column as HPA and forward as HPR).
const ALONG_ROW = new Set(['C', 'D', 'G', '`', 'a']);
// Final letters of the moves that leave the row (up, down, next/previous line,
// to a row, to a position).
const TO_OTHER_ROW = new Set(['A', 'B', 'E', 'F', 'H', 'd', 'f']);

// An operating-system command that never ends is given up after this many
// characters, so a stray ESC "]" cannot swallow the rest of the output.
const MAX_PENDING = 4096;

function isParam(ch: string): boolean {
  return (ch >= '0' && ch <= '9') || ch === ';' || ch === '?';
}

function isLetter(ch: string): boolean {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch === '`';
}

interface Cut {
  text: string;
  /** An unfinished sequence at the end, to be read again with the next piece. */
  rest: string;
}

function cut(input: string, atEnd: boolean): Cut {
  let out = '';
  let i = 0;
  const n = input.length;
  while (i < n) {
    const start = input.indexOf(ESC, i);
    if (start < 0) {
      out += input.slice(i);
      break;
    }
    out += input.slice(i, start);
    const kind = input[start + 1];
    if (kind === undefined) {
      if (!atEnd) return { text: out, rest: input.slice(start) };
      break;
    }
    if (kind === '[') {
      let j = start + 2;
      while (j < n && isParam(input[j])) j += 1;
      if (j === n) {
        if (!atEnd) return { text: out, rest: input.slice(start) };
        break;
      }
      const final = input[j];
      if (!isLetter(final)) {
        // Not one of ours (private forms like ESC "[>4m"): left in the text.
        out += input.slice(start, j);
        i = j;
        continue;
      }
      if (ALONG_ROW.has(final)) out += ' ';
      else if (TO_OTHER_ROW.has(final)) out += '\n';
      i = j + 1;
      continue;
    }
    if (kind === ']') {
      let j = start + 2;
      let end = -1;
      while (j < n) {
        if (input[j] === BEL) {
          end = j + 1;
          break;
        }
        if (input[j] === ESC && input[j + 1] === '\\') {
          end = j + 2;
          break;
        }
        if (input[j] === ESC && j + 1 === n) break;
        j += 1;
      }
      if (end < 0) {
        const pending = input.slice(start);
        if (!atEnd && pending.length <= MAX_PENDING) return { text: out, rest: pending };
        // Never ended: keep what follows as text rather than lose it.
        out += pending.slice(2);
        break;
      }
      i = end;
      continue;
    }
    out += ESC;
    i = start + 1;
  }
  return { text: out, rest: '' };
}

/** One whole text without its control sequences (an unfinished one at the end is dropped). */
export function stripAnsi(text: string): string {
  return cut(String(text), true).text;
}

export interface AnsiTextStream {
  /** The next piece of output, cleaned; an unfinished sequence at its end waits for the next piece. */
  push(piece: string): string;
  /** What was held back, cleaned, and a fresh start. */
  flush(): string;
}

/** A cleaner for one output stream whose writes may cut a sequence in two. */
export function ansiTextStream(): AnsiTextStream {
  let held = '';
  return {
    push(piece) {
      const { text, rest } = cut(held + String(piece), false);
      if (rest.length > MAX_PENDING) {
        held = '';
        return text + rest.slice(1);
      }
      held = rest;
      return text;
    },
    flush() {
      const text = stripAnsi(held);
      held = '';
      return text;
    },
  };
}
