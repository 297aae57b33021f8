import { describe, expect, it } from 'vitest';
import { drawIdleFramesAtOnce, IDLE_FRAME_MS, type FrameWindow } from './frame-pacing';

/** A window whose clock, tasks and engine frames the test moves by hand. */
function fakeWindow() {
  let now = 1000;
  let tasks: (() => void)[] = [];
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
    setTimeout(callback) {
      tasks.push(callback);
      return tasks.length;
    },
    performance: { now: () => now },
    document: { hidden: false },
  };
  drawIdleFramesAtOnce(win);
  return {
    win,
    later(ms: number) {
      now += ms;
    },
    /** Runs the tasks that are due, as the event loop would before the next tick. */
    runTasks() {
      const run = tasks;
      tasks = [];
      for (const task of run) task();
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

  it('leaves the frames of a hidden page to the engine, which holds them until it shows', () => {
    const page = fakeWindow();
    page.win.document.hidden = true;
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
