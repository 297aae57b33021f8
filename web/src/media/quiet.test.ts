import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterQuiet } from './quiet';

describe('work after quiet output', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('runs once after a burst, and each write restarts the wait', () => {
    const work = vi.fn();
    const quiet = afterQuiet(300, work);
    for (let i = 0; i < 1000; i += 1) quiet.noteWrite();
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(200);
    quiet.noteWrite();
    vi.advanceTimersByTime(200);
    expect(work).not.toHaveBeenCalled();
    vi.advanceTimersByTime(100);
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(work).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('waits again for the next write', () => {
    const work = vi.fn();
    const quiet = afterQuiet(1000, work);
    quiet.noteWrite();
    vi.advanceTimersByTime(1000);
    quiet.noteWrite();
    vi.advanceTimersByTime(999);
    expect(work).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(work).toHaveBeenCalledTimes(2);
  });
});
