// The real page bundle plus what the page benchmark needs: every output hook
// taken (features that have not registered one yet get a stand-in doing the
// bounded per-chunk work such a feature does) and a feed that goes through the
// transport's message slot exactly as transport messages do.
import '../web/src/main';
import { hooks, isDefaultHook, setHook } from '../web/src/terminal/hooks';
import { activeTabId } from '../web/src/terminal/client';
import { terminal } from '../web/src/terminal/terminal-view';

const TILE_BUFFER_LIMIT = 256 * 1024;
const SCAN_TAIL = 4096;
const ANSI = /\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;

// Link detection, media cards and table badges stay on for the whole run.
hooks.toggleOverlays(true);

if (isDefaultHook('swarmFeedOutput')) {
  // A grid tile keeps a bounded buffer of its session's output.
  const tiles = new Map<string, { chunks: string[]; size: number }>();
  setHook('swarmFeedOutput', (sessionId, data, replace) => {
    let tile = tiles.get(sessionId);
    if (!tile || replace) tiles.set(sessionId, (tile = { chunks: [], size: 0 }));
    tile.chunks.push(data);
    tile.size += data.length;
    while (tile.size > TILE_BUFFER_LIMIT && tile.chunks.length > 1) tile.size -= tile.chunks.shift()!.length;
  });
}
if (typeof window.__usageIngestPtyOutput !== 'function') {
  // A usage scraper looks at the recent tail only, with escapes stripped.
  let tail = '';
  let hits = 0;
  window.__usageIngestPtyOutput = (data) => {
    tail = (tail + data).slice(-SCAN_TAIL);
    if (/Current session|% used/.test(tail.replace(ANSI, ''))) hits += 1;
  };
  void hits;
}

declare global {
  interface Window {
    __pageBench?: {
      run(chunks: string[]): Promise<number>;
      runGrid(chunks: string[]): Promise<number>;
      size(): [number, number];
    };
  }
}

window.__pageBench = {
  size: () => [terminal.cols, terminal.rows],
  run(chunks) {
    const deliver = window.transport!._handlers.message!;
    const sessionId = activeTabId ?? undefined;
    terminal.reset();
    return new Promise((resolve) => {
      const started = performance.now();
      for (const data of chunks) deliver({ type: 'output', sessionId, data });
      terminal.write('', () => resolve(performance.now() - started));
    });
  },
  // The same burst with the grid shown, dealt out over the sessions of its
  // tiles; done when every tile terminal (and the main one) has parsed it all.
  runGrid(chunks) {
    const deliver = window.transport!._handlers.message!;
    const tiles = window.swarmState!.tiles;
    const ids = [...tiles.keys()];
    for (const tile of tiles.values()) tile.term.reset();
    terminal.reset();
    return new Promise((resolve) => {
      const started = performance.now();
      chunks.forEach((data, i) => deliver({ type: 'output', sessionId: ids[i % ids.length], data }));
      const terms = [terminal, ...[...tiles.values()].map((t) => t.term)];
      let left = terms.length;
      for (const t of terms) t.write('', () => (--left === 0 ? resolve(performance.now() - started) : undefined));
    });
  },
};
