// Work that waits for terminal output to go quiet.

/**
 * Runs `work` once output has been quiet for `quietMs`. A write only notes
 * its time; at most one timer is pending, so a burst of chunks queues nothing.
 */
export function afterQuiet(quietMs: number, work: () => void): { noteWrite(): void; lastWrite(): number } {
  let last = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fire = () => {
    const wait = last + quietMs - performance.now();
    if (wait > 0) {
      timer = setTimeout(fire, wait);
      return;
    }
    timer = null;
    work();
  };
  return {
    noteWrite() {
      last = performance.now();
      if (timer === null) timer = setTimeout(fire, quietMs);
    },
    lastWrite: () => last,
  };
}
