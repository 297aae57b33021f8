// When the page draws. The web engine runs animation-frame callbacks on a
// clock of its own, 60 times a second, and the terminal draws its rows in such
// a callback: an echo that comes just after a tick waits up to a whole frame
// before it is drawn, and the engine then still has to paint it. A frame asked
// for after the page has drawn nothing for a while is therefore drawn at once,
// in the next task; while frames follow each other (a burst of output, an
// animation) the engine's clock keeps the pace, so a burst is not drawn more
// often than the screen shows it.

/** Time without a frame after which the next one is drawn at once. */
export const IDLE_FRAME_MS = 20;

/** What of the page's window the pacing uses and replaces. */
export interface FrameWindow {
  requestAnimationFrame(callback: FrameRequestCallback): number;
  cancelAnimationFrame(id: number): void;
  setTimeout(callback: () => void, ms: number): unknown;
  performance: { now(): number };
  document: { hidden: boolean };
}

export function drawIdleFramesAtOnce(win: FrameWindow): void {
  const engineFrame = win.requestAnimationFrame.bind(win);
  const cancelEngineFrame = win.cancelAnimationFrame.bind(win);
  let lastFrameAt = -Infinity;
  // The callbacks of the frame drawn at once, asked for before it ran. Their
  // ids are negative; the engine's are positive.
  let due: Map<number, FrameRequestCallback> | null = null;
  let nextId = -1;

  const drawNow = () => {
    const callbacks = due;
    due = null;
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
    // A hidden page draws nothing: the engine holds its frames until it shows.
    if (win.document.hidden || win.performance.now() - lastFrameAt < IDLE_FRAME_MS) {
      return engineFrame((at) => {
        lastFrameAt = win.performance.now();
        callback(at);
      });
    }
    const id = nextId--;
    due = new Map([[id, callback]]);
    win.setTimeout(drawNow, 0);
    return id;
  };
  win.cancelAnimationFrame = (id) => {
    if (id < 0) due?.delete(id);
    else cancelEngineFrame(id);
  };
}
