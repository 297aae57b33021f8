import fs from 'node:fs';
import { describe, expect, it } from 'vitest';
import { BURST_CHARS, BURST_MS, FLUSH_THRESHOLD, createSessionRegistry, flushDelay } from '../sessions.js';
import { makeTempHome, waitFor } from './support.js';

describe('how output is cut into messages', () => {
  // [case, now, the last message's time and size, the wait]
  it.each([
    ['the first output of a session', 1000, { at: -Infinity, chars: 0 }, 0],
    ['output after a quiet moment', 1000, { at: 1000 - BURST_MS - 20, chars: BURST_CHARS }, 0],
    ['output just as the wait ends', 1000, { at: 1000 - BURST_MS, chars: BURST_CHARS }, 0],
    ['output soon after a large message', 1000, { at: 997, chars: BURST_CHARS }, BURST_MS - 3],
    ['an echo soon after another', 1000, { at: 999.5, chars: 1 }, 0],
    ['output soon after a message just below the burst size', 1000, { at: 997, chars: BURST_CHARS - 1 }, 0],
  ])('%s', (_name, now, last, wait) => {
    expect(flushDelay(now, last)).toBe(wait);
  });

  it('gathers a burst of a real shell into messages at least the wait apart, losing nothing, and holds no echo', async () => {
    const home = makeTempHome();
    const messages = [];
    const registry = createSessionRegistry({
      // Each message at the moment the server sent it on, which a busy
      // machine's pauses after that moment do not move.
      onOutput: (session, data) => messages.push({ at: session.lastFlush.at, data }),
      onExit: () => {},
      env: { PATH: process.env.PATH, HOME: home, SHELL: '/bin/bash', LANG: 'C.UTF-8' },
    });
    try {
      const { session } = registry.create({ cols: 80, rows: 24 });
      await waitFor(() => messages.length > 0, { timeout: 10000, what: 'the prompt' });
      await new Promise((resolve) => setTimeout(resolve, 500));
      messages.length = 0;
      registry.write(session, 'seq 1 200000; echo seq-done\r');
      await waitFor(() => messages.map((m) => m.data).join('').includes('\r\nseq-done'), { timeout: 20000, what: 'the end of seq' });
      const text = messages.map((m) => m.data).join('');
      const numbers = text.slice(text.indexOf('\r\n1\r\n') + 2, text.indexOf('\r\nseq-done')).split('\r\n');
      expect(numbers.length).toBe(200000);
      expect(numbers.every((n, i) => n === String(i + 1))).toBe(true);
      // Messages below the size sent at once leave no sooner than the wait after
      // the one before.
      const gaps = messages.slice(1).map((m, i) => ({ chars: m.data.length, ms: m.at - messages[i].at }));
      expect(gaps.filter((g, i) => messages[i].data.length >= BURST_CHARS && g.chars < FLUSH_THRESHOLD && g.ms < BURST_MS - 0.01)).toEqual([]);
      expect(messages.length).toBeGreaterThan(1);

      // Echoes, each typed the moment the one before came back, are not held.
      registry.write(session, 'stty -icanon; cat > /dev/null\r');
      await new Promise((resolve) => setTimeout(resolve, 300));
      const echoMs = [];
      for (let i = 0; i < 30; i += 1) {
        const ch = String.fromCharCode(97 + (i % 26));
        const seen = messages.length;
        const t0 = performance.now();
        registry.write(session, ch);
        await waitFor(() => messages.slice(seen).some((m) => m.data.includes(ch)), { timeout: 5000, interval: 0.5, what: `the echo of ${ch}` });
        echoMs.push(performance.now() - t0);
      }
      echoMs.sort((a, b) => a - b);
      expect(echoMs[15]).toBeLessThan(BURST_MS - 2);
    } finally {
      await registry.closeAll();
      fs.rmSync(home, { recursive: true, force: true });
    }
  }, 30000);
});
