import fs from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createBurstCollector } from '../burst-collect.js';
import { createSessionRegistry } from '../sessions.js';
import { makeTempHome, waitFor } from './support.js';

describe('the collection after a burst of output', () => {
  afterEach(() => vi.useRealTimers());

  // Output pieces as [chars, ms after the previous piece]; then what the collector did once all is quiet.
  it.each([
    ['a burst, then quiet', [[600, 0], [600, 10]], 1],
    ['a little output', [[100, 0], [100, 500]], 0],
    ['a burst made of pieces across quiet moments', [[400, 0], [400, 500], [400, 500]], 1],
    ['two bursts, each followed by quiet', [[1200, 0], [1200, 500]], 2],
  ])('%s', (_name, pieces, runs) => {
    vi.useFakeTimers();
    const collect = vi.fn();
    const collector = createBurstCollector({ collect, burstChars: 1000, quietMs: 200 });
    for (const [chars, after] of pieces) {
      vi.advanceTimersByTime(after);
      collector.noteOutput(chars);
    }
    vi.advanceTimersByTime(1000);
    // Each run collects twice: once for the garbage, once for the pages it emptied.
    expect(collect).toHaveBeenCalledTimes(2 * runs);
  });

  it('waits while output keeps coming, and collects once it stops', () => {
    vi.useFakeTimers();
    const collect = vi.fn();
    const collector = createBurstCollector({ collect, burstChars: 1000, quietMs: 200 });
    for (let i = 0; i < 20; i += 1) {
      collector.noteOutput(500);
      vi.advanceTimersByTime(150);
    }
    expect(collect).not.toHaveBeenCalled();
    vi.advanceTimersByTime(60);
    expect(collect).toHaveBeenCalledTimes(2);
  });

  it('does nothing where the engine exposes no collector', () => {
    vi.useFakeTimers();
    const collector = createBurstCollector({ collect: undefined, burstChars: 10, quietMs: 10 });
    collector.noteOutput(1000);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('follows the output of a real shell', async () => {
    const home = makeTempHome();
    const collect = vi.fn();
    const registry = createSessionRegistry({
      onOutput: () => {},
      onExit: () => {},
      env: { PATH: process.env.PATH, HOME: home, SHELL: '/bin/bash', LANG: 'C.UTF-8' },
      burstCollector: createBurstCollector({ collect, burstChars: 256 * 1024, quietMs: 300 }),
    });
    try {
      const { session } = registry.create({ cols: 80, rows: 24 });
      registry.write(session, 'echo a little\r');
      await new Promise((resolve) => setTimeout(resolve, 800));
      expect(collect).not.toHaveBeenCalled();
      registry.write(session, 'seq 1 200000\r');
      await waitFor(() => collect.mock.calls.length === 2, { timeout: 20000, what: 'the collection after the burst' });
    } finally {
      await registry.closeAll();
      fs.rmSync(home, { recursive: true, force: true });
    }
  }, 30000);
});
