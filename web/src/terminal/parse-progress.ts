// How far the main terminal is with the output handed to it. The terminal
// parses in slices between frames, and calls back once it has parsed each
// write; counting those calls answers both questions the page asks of it: is
// it behind (for the frame pacing), and has it parsed everything handed to it
// so far (before the page tells the server how much it has handled).
//
// The second question is answered from the counts alone, without a write of
// its own: the terminal redraws its cursor row after every write, even an
// empty one, so asking it with one drew a frame each time the page acknowledged
// output, and an echo that came within a frame of that waited for the engine's
// next one.

import type { TerminalBacklog } from './frame-pacing';

export interface ParseProgress extends TerminalBacklog {
  /** Counts `chars` handed to the terminal. */
  handed(chars: number): void;
  /** Counts `chars` of them parsed: the terminal parses its writes in the order it took them. */
  parsed(chars: number): void;
  /** Calls `done` once everything handed so far is parsed; output handed later is not waited for. */
  whenParsed(done: () => void): void;
}

/** `behindChars`: with this much or more unparsed, the terminal is behind. */
export function createParseProgress(behindChars: number): ParseProgress {
  let handedChars = 0;
  let parsedChars = 0;
  let caughtUp: () => void = () => {};
  // In the order asked, which is the order their marks are reached.
  const waiting: { upTo: number; done: () => void }[] = [];

  return {
    handed(chars) {
      handedChars += chars;
    },
    parsed(chars) {
      parsedChars += chars;
      while (waiting.length > 0 && waiting[0].upTo <= parsedChars) waiting.shift()!.done();
      if (parsedChars === handedChars) caughtUp();
    },
    whenParsed(done) {
      if (parsedChars >= handedChars) done();
      else waiting.push({ upTo: handedChars, done });
    },
    isBehind: () => handedChars - parsedChars >= behindChars,
    onCaughtUp(listener) {
      caughtUp = listener;
    },
  };
}
