// When the page draws. The web engine runs animation-frame callbacks on a
// clock of its own, 60 times a second, and the terminal draws its rows in such
// a callback: an echo that comes just after a tick waits up to a whole frame
// before it is drawn, and the engine then still has to paint it. A frame asked
// for after the page has drawn nothing for a while is therefore drawn at once,
// in the next task; while frames follow each other (a burst of output, an
// animation) the engine's clock keeps the pace, so a burst is not drawn more
// often than the screen shows it.
//
// A terminal that is behind (a large file printed, a long build log: output
// queued faster than it parses it) is drawn five times a second instead. Each
// of its frames costs the engine about 20 ms of layout and painting for rows
// that scroll away unread: at the engine's pace a 16 MB file spent about a
// third of its time on frames, drawn five times a second a tenth. The page
// still shows the output moving, the frame after the terminal has caught up
// is drawn at once, and output that the terminal keeps up with (typing, a
// program redrawing its screen) never waits for this.

/** Time without a frame after which the next one is drawn at once. */
export const IDLE_FRAME_MS = 20;
/** While the terminal is behind, the least time from one frame to the next. */
export const BEHIND_FRAME_MS = 200;

/** What of the page's window the pacing uses and replaces. */
export interface FrameWindow {
  requestAnimationFrame(callback: FrameRequestCallback): number;
  cancelAnimationFrame(id: number): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  performance: { now(): number };
  document: { hidden: boolean };
}

/** How far the terminal is with the output it was given. */
export interface TerminalBacklog {
  /** True while it holds more than it parses before the next frame. */
  isBehind(): boolean;
  /** `listener` runs each time it has parsed everything it was given. */
  onCaughtUp(listener: () => void): void;
}

export function drawIdleFramesAtOnce(win: FrameWindow, backlog: TerminalBacklog): void {
  const engineFrame = win.requestAnimationFrame.bind(win);
  const cancelEngineFrame = win.cancelAnimationFrame.bind(win);
  let lastFrameAt = -Infinity;
  // The callbacks of the frame drawn at once, asked for before it ran. Their
  // ids are negative; the engine's are positive.
  let due: Map<number, FrameRequestCallback> | null = null;
  let nextId = -1;
  // The frame that is due waits for the pace of a terminal that is behind.
  let held = false;
  // The one timer of the frame that is due: a frame drawn before its timer
  // (the terminal caught up) would otherwise leave the timer to draw the next
  // frame early.
  let timer: unknown = null;

  const drawAfter = (ms: number) => {
    if (timer !== null) win.clearTimeout(timer);
    timer = win.setTimeout(drawNow, ms);
  };

  const drawNow = () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    const callbacks = due;
    due = null;
    held = false;
    if (!callbacks) return;
    const at = win.performance.now();
    lastFrameAt = at;
    for (const callback of callbacks.values()) {
      try {
        callback(at);
      } catch (err) {
        // Reported as the engine reports a failing frame callback, without
        // keeping the others of this frame from running.
        win.setTimeout(() => {
          throw err;
        }, 0);
      }
    }
  };

  win.requestAnimationFrame = (callback) => {
    if (due) {
      const id = nextId--;
      due.set(id, callback);
      return id;
    }
    const now = win.performance.now();
    // A hidden page draws nothing: the engine holds its frames until it shows.
    const behind = !win.document.hidden && backlog.isBehind();
    if (win.document.hidden || (!behind && now - lastFrameAt < IDLE_FRAME_MS)) {
      return engineFrame((at) => {
        lastFrameAt = win.performance.now();
        callback(at);
      });
    }
    const id = nextId--;
    due = new Map([[id, callback]]);
    held = behind;
    drawAfter(behind ? Math.max(0, lastFrameAt + BEHIND_FRAME_MS - now) : 0);
    return id;
  };
  backlog.onCaughtUp(() => {
    if (held) drawAfter(0);
  });
  win.cancelAnimationFrame = (id) => {
    if (id < 0) due?.delete(id);
    else cancelEngineFrame(id);
  };
}
