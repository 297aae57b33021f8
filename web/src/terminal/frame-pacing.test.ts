import { describe, expect, it } from 'vitest';
import { BEHIND_FRAME_MS, drawIdleFramesAtOnce, IDLE_FRAME_MS, type FrameWindow } from './frame-pacing';

/** A window whose clock, tasks and engine frames the test moves by hand, and a terminal's backlog. */
function fakeWindow() {
  let now = 1000;
  let tasks: { id: number; at: number; run: () => void }[] = [];
  let nextTask = 1;
  let frames = new Map<number, FrameRequestCallback>();
  let nextFrame = 1;
  const win: FrameWindow = {
    requestAnimationFrame(callback) {
      frames.set(nextFrame, callback);
      return nextFrame++;
    },
    cancelAnimationFrame(id) {
      frames.delete(id);
    },
    setTimeout(callback, ms = 0) {
      tasks.push({ id: nextTask, at: now + ms, run: callback });
      return nextTask++;
    },
    clearTimeout(id) {
      tasks = tasks.filter((task) => task.id !== id);
    },
    performance: { now: () => now },
    document: { hidden: false },
  };
  const terminal = { behind: false, caughtUp: () => {} };
  drawIdleFramesAtOnce(win, {
    isBehind: () => terminal.behind,
    onCaughtUp: (listener) => (terminal.caughtUp = listener),
  });
  return {
    win,
    terminal,
    later(ms: number) {
      now += ms;
    },
    /** Runs the tasks that are due, as the event loop would before the next tick. */
    runTasks() {
      const run = tasks.filter((task) => task.at <= now);
      tasks = tasks.filter((task) => task.at > now);
      for (const task of run) task.run();
    },
    /** The engine's next tick. */
    tick() {
      const run = frames;
      frames = new Map();
      for (const callback of run.values()) callback(now);
    },
    waitingForTick: () => frames.size,
  };
}

describe('page frames', () => {
  it('draws a frame asked for after a quiet spell in the next task, together with the ones asked for before it runs', () => {
    const page = fakeWindow();
    const drawn: string[] = [];
    page.win.requestAnimationFrame(() => drawn.push('rows'));
    page.win.requestAnimationFrame(() => drawn.push('decorations'));
    expect(page.waitingForTick()).toBe(0);
    page.runTasks();
    expect(drawn).toEqual(['rows', 'decorations']);
  });

  it('leaves a frame asked for soon after the last one to the engine, so a burst keeps its pace', () => {
    const page = fakeWindow();
    const drawn: number[] = [];
    page.win.requestAnimationFrame(() => drawn.push(1));
    page.runTasks();
    page.later(IDLE_FRAME_MS - 5);
    page.win.requestAnimationFrame(() => drawn.push(2));
    page.runTasks();
    expect(drawn).toEqual([1]);
    page.tick();
    expect(drawn).toEqual([1, 2]);
    // An engine frame counts as drawn too.
    page.later(IDLE_FRAME_MS - 5);
    page.win.requestAnimationFrame(() => drawn.push(3));
    page.runTasks();
    expect(page.waitingForTick()).toBe(1);
    page.later(IDLE_FRAME_MS);
    page.tick();
    page.later(IDLE_FRAME_MS);
    page.win.requestAnimationFrame(() => drawn.push(4));
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3, 4]);
  });

  it('draws a terminal that is behind five times a second, and at once when it has caught up', () => {
    const page = fakeWindow();
    const drawn: number[] = [];
    page.terminal.behind = true;
    page.win.requestAnimationFrame(() => drawn.push(1));
    page.runTasks();
    expect(drawn).toEqual([1]);
    // Asked for soon after, the next frame waits for the pace, not for the engine.
    page.later(10);
    page.win.requestAnimationFrame(() => drawn.push(2));
    page.win.requestAnimationFrame(() => drawn.push(3));
    page.later(BEHIND_FRAME_MS - 11);
    page.runTasks();
    expect(drawn).toEqual([1]);
    page.later(1);
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3]);
    expect(page.waitingForTick()).toBe(0);
    // A frame waiting for the pace is drawn as soon as the terminal has caught up.
    page.later(10);
    page.win.requestAnimationFrame(() => drawn.push(4));
    page.later(30);
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3]);
    page.terminal.behind = false;
    page.terminal.caughtUp();
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3, 4]);
    // The frame drawn early leaves no timer behind to draw the next one early.
    page.terminal.behind = true;
    page.win.requestAnimationFrame(() => drawn.push(5));
    page.later(BEHIND_FRAME_MS - 30);
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3, 4]);
    page.later(30);
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3, 4, 5]);
    page.terminal.behind = false;
    // Caught up, the terminal's frames keep the engine's pace again.
    page.later(5);
    page.win.requestAnimationFrame(() => drawn.push(6));
    page.runTasks();
    expect(page.waitingForTick()).toBe(1);
    // A terminal that catches up with no frame waiting asks for none.
    page.tick();
    page.terminal.caughtUp();
    page.runTasks();
    expect(drawn).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it('leaves the frames of a hidden page to the engine, which holds them until it shows', () => {
    const page = fakeWindow();
    page.win.document.hidden = true;
    page.terminal.behind = true;
    let drawn = 0;
    page.win.requestAnimationFrame(() => (drawn += 1));
    page.runTasks();
    expect(drawn).toBe(0);
    expect(page.waitingForTick()).toBe(1);
  });

  it('cancels either kind of frame, and one failing callback keeps none of the others from running', () => {
    const page = fakeWindow();
    const drawn: string[] = [];
    page.win.requestAnimationFrame(() => {
      throw new Error('broken callback');
    });
    const cancelled = page.win.requestAnimationFrame(() => drawn.push('cancelled'));
    page.win.requestAnimationFrame(() => drawn.push('kept'));
    expect(cancelled).toBeLessThan(0);
    page.win.cancelAnimationFrame(cancelled);
    page.runTasks();
    expect(drawn).toEqual(['kept']);
    // The failure is thrown again in a task of its own.
    expect(() => page.runTasks()).toThrow('broken callback');

    const engine = page.win.requestAnimationFrame(() => drawn.push('engine'));
    expect(engine).toBeGreaterThan(0);
    page.win.cancelAnimationFrame(engine);
    page.tick();
    expect(drawn).toEqual(['kept']);
  });
});
