// Watching the contestants: every output chunk of a contestant's session goes
// to its tile and its record (tokens, automatic answers to known start-up
// prompts); every 2 s a silent contestant may be marked stalled; deliveries
// come in through the same watcher.
import { activeTabId, transport, transportSend } from '../terminal/client';
import type { ServerMessage } from '../terminal/protocol';
import { terminal } from '../terminal/hooks';
import { showToast } from '../workspace/page-helpers';
import { arenaOnArtifact } from './deliveries';
import { arenaRuntime, blockerLedger, contestantBySession, contestRunning } from './runtime';
import { arenaState } from './state';
import { ARENA_RAW_MAX, blockerReplies, nextTokenCount, scrapeTokens, stallReason } from './supervise';
import { arenaFitTiles, arenaShowStalled, arenaUpdateMeta, refreshBlindSurface } from './tiles';

const REFIT_AFTER_RESYNC_MS = 300;
let hookInstalled = false;

/** Once per page: output, replays and deliveries reach the contest before the dispatcher. */
export function arenaInstallHook(): void {
  if (hookInstalled) return;
  hookInstalled = true;
  transport.addMessageListener((msg: ServerMessage) => {
    if ((msg.type === 'output' || msg.type === 'scrollback') && typeof msg.sessionId === 'string' && typeof msg.data === 'string' && msg.data) {
      arenaFeedOutput(msg.sessionId, msg.data, msg.type === 'scrollback');
    } else if (msg.type === 'arena-artifact') {
      arenaOnArtifact(msg);
    }
  });
}

function send(msg: Record<string, unknown> & { type: string }): void {
  try {
    transportSend(msg);
  } catch {
    // not connected: the answer is tried again with the next output
  }
}

/**
 * One chunk of a session's output. A replay (`replace`) is the session's whole
 * recent output and takes the place of what the tile holds.
 */
export function arenaFeedOutput(sessionId: string, data: string, replace = false): void {
  const letter = arenaRuntime.letterBySession.get(sessionId);
  const c = contestantBySession(sessionId);
  const tile = letter ? arenaRuntime.tiles.get(letter) : undefined;
  if (!letter || !c || !tile) return;
  const before = c._raw ?? '';
  let raw = replace ? data : before + data;
  if (raw.length > ARENA_RAW_MAX) raw = raw.slice(-ARENA_RAW_MAX);
  if (tile.term) {
    if (replace) tile.term.reset();
    tile.term.write(replace ? raw : data);
  }
  // A replay that holds nothing new is no sign of life.
  const fresh = !replace || raw !== before;
  c._raw = raw;
  if (!fresh) return;
  const now = Date.now();
  if (c.firstByteAt === undefined) c.firstByteAt = now;
  c._lastOutputAt = now;
  const tokens = nextTokenCount(c._tokens, scrapeTokens(c.vendor, raw));
  const tokensChanged = tokens !== c._tokens;
  c._tokens = tokens;
  arenaHandleBlockers(sessionId);
  if (tokensChanged || c.firstByteAt === now) arenaUpdateMeta(letter);
  else refreshBlindSurface(letter);
}

/** Answers the vendor's known start-up prompts in the output tail (at most 5 times each, 1 s apart). */
export function arenaHandleBlockers(sessionId: string): void {
  const c = contestantBySession(sessionId);
  if (!c) return;
  for (const reply of blockerReplies(c.vendor, c._raw ?? '', blockerLedger(c.letter), Date.now())) send({ type: 'input', sessionId, data: reply });
}

export function arenaMarkStalled(letter: string, reason: string): void {
  const c = arenaState.contestants.find((x) => x.letter === letter);
  if (!c) return;
  c._stalled = reason;
  arenaShowStalled(letter, reason);
  showToast(`Tile ${letter} stalled: ${reason}`);
}

/** Every 2 s: a contestant silent long enough, with or without a known signature, is stalled. */
export function arenaDetectStalls(now = Date.now()): void {
  if (!contestRunning()) return;
  for (const c of arenaState.contestants) {
    if (c.artifact || c._stalled) continue;
    const since = c._lastOutputAt ?? c.promptInjectedAt ?? arenaState.startedAt;
    if (typeof since !== 'number') continue;
    const reason = stallReason(c._raw ?? '', now - since);
    if (reason) arenaMarkStalled(c.letter, reason);
  }
}

// A new connection carries only what the sessions print from then on, and the
// page re-attaches only the tab it shows. Attaching each contestant's session
// in turn brings its scrollback, so what it printed while the page was away
// reaches its tile; the shown tab is attached again last, so typing still goes there.
let wasConnected = true;

export function arenaWatchConnection(): void {
  const connected = transport.isConnected;
  if (connected && !wasConnected && contestRunning()) arenaResyncSessions();
  wasConnected = connected;
}

export function arenaResyncSessions(): void {
  const shown = activeTabId;
  for (const [sessionId, letter] of arenaRuntime.letterBySession) {
    if (sessionId === shown) continue;
    const term = arenaRuntime.tiles.get(letter)?.term;
    send({ type: 'attach', sessionId, cols: term?.cols ?? 100, rows: term?.rows ?? 28 });
  }
  if (shown) {
    terminal.reset();
    send({ type: 'attach', sessionId: shown, cols: terminal.cols, rows: terminal.rows });
  }
  // The page sizes the shown session to its main terminal once attached; the
  // tiles give every contestant its tile's size back after that.
  setTimeout(arenaFitTiles, REFIT_AFTER_RESYNC_MS);
}
