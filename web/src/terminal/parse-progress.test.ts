import { describe, expect, it } from 'vitest';
import { createParseProgress } from './parse-progress';

describe('what the terminal has parsed of the output handed to it', () => {
  it('answers at once when nothing is left to parse', () => {
    const progress = createParseProgress(100);
    const answers: string[] = [];
    progress.whenParsed(() => answers.push('before any output'));
    progress.handed(10);
    progress.parsed(10);
    progress.whenParsed(() => answers.push('after it was parsed'));
    expect(answers).toEqual(['before any output', 'after it was parsed']);
  });

  it('waits for the output handed before the question, and not for output handed after it', () => {
    const progress = createParseProgress(100);
    const answers: string[] = [];
    progress.handed(5);
    progress.handed(7);
    progress.whenParsed(() => answers.push('first'));
    progress.handed(3);
    progress.whenParsed(() => answers.push('second'));
    // Output that keeps coming must not hold back the answer to an earlier question.
    progress.handed(50);

    progress.parsed(5);
    expect(answers).toEqual([]);
    progress.parsed(7);
    expect(answers).toEqual(['first']);
    progress.parsed(3);
    expect(answers).toEqual(['first', 'second']);
    progress.parsed(50);
    expect(answers).toEqual(['first', 'second']);
  });

  it('is behind while the unparsed output reaches the mark, and says when it has caught up', () => {
    const progress = createParseProgress(100);
    let caughtUp = 0;
    progress.onCaughtUp(() => (caughtUp += 1));
    progress.handed(60);
    expect(progress.isBehind()).toBe(false);
    progress.handed(40);
    expect(progress.isBehind()).toBe(true);
    progress.parsed(60);
    expect([progress.isBehind(), caughtUp]).toEqual([false, 0]);
    progress.parsed(40);
    expect(caughtUp).toBe(1);
  });
});
