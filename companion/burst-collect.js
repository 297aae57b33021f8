// A large burst of terminal output (a `cat` of a big file, a build log) goes
// through the server as short-lived text, and what the flow-control window
// held long enough to outlive the young generation is left in the old one as
// garbage. The engine gives that back only when its memory reducer gets round
// to it, which can be never while the server idles, so it would stay tens of
// megabytes larger. Once output has been quiet for a moment after such a
// burst, two full collections give it back: the first frees the garbage, the
// second returns the pages the first left empty (one alone kept about two
// thirds of the heap's size committed). The collector is there when the
// host starts the server with it exposed; a plain `node server.js` goes
// without.

const BURST_CHARS = 16 * 1024 * 1024;
const QUIET_MS = 2000;

export function createBurstCollector({ collect = globalThis.gc, burstChars = BURST_CHARS, quietMs = QUIET_MS } = {}) {
  if (typeof collect !== 'function') return { noteOutput() {} };
  let sinceCollected = 0;
  let timer = null;

  function run() {
    timer = null;
    sinceCollected = 0;
    collect();
    collect();
  }

  return {
    /** Counts output just sent; a burst's last piece starts the quiet wait, each later piece restarts it. */
    noteOutput(length) {
      sinceCollected += length;
      if (timer) timer.refresh();
      else if (sinceCollected >= burstChars) {
        timer = setTimeout(run, quietMs);
        timer.unref();
      }
    },
  };
}
