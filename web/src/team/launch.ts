// Launching agents into sessions: each spawn asks for a titled 120×32 tab,
// is matched to the "tab-created" that carries its title, gets its launch line
// typed, and gets one prompt pasted once its tool shows it is ready.
import { tabs, transport, transportSend } from '../terminal/client';
import type { ServerMessage } from '../terminal/protocol';
import { swarmIsClosing, swarmState } from '../grid/grid';
import { stripAnsi } from '../terminal/ansi-text';
import { showToast } from '../workspace/page-helpers';
import { CLI_READY_MARKERS } from './presets';

export const SPAWN_COLS = 120;
export const SPAWN_ROWS = 32;
const LAUNCH_LINE_DELAY_MS = 250;
// A spawn whose tab never came is given up after this; the watcher goes with it.
export const SPAWN_MATCH_TIMEOUT_MS = 30000;
const READY_FIRST_CHECK_MS = 1000;
const READY_INTERVAL_MS = 500;
export const READY_DEADLINE_MS = 25000;
const ENTER_AFTER_MS = 1800;
const SECOND_ENTER_AFTER_MS = 300;
// What bash and zsh ("command not found") or dash ("sh: 1: x: not found") print
// when the launch line names a missing program.
const COMMAND_NOT_FOUND = /command not found|^\S*sh: \d+: \S+: not found/m;

declare global {
  interface Window {
    __orvexPasted?: Set<string>;
  }
}

interface PendingSpawn {
  title: string;
  line: string;
  resolve: (sessionId: string) => void;
}

/**
 * Whether a session is closed or asked to close, as a member of a team that
 * the next launch replaced is: the server answers input for it with
 * "Session not found", so its launch line and prompt are left unsent.
 */
function sessionGone(sessionId: string): boolean {
  return swarmIsClosing(sessionId) || !tabs.some((t) => t.id === sessionId);
}

/** Types into a session while it is there; tells whether it was. */
function typeInto(sessionId: string, data: string): boolean {
  if (sessionGone(sessionId)) return false;
  transportSend({ type: 'input', sessionId, data });
  return true;
}

const pending: PendingSpawn[] = [];
let removeWatcher: (() => void) | null = null;
let watcherTimer: ReturnType<typeof setTimeout> | null = null;

function stopWatching(): void {
  removeWatcher?.();
  removeWatcher = null;
  if (watcherTimer !== null) clearTimeout(watcherTimer);
  watcherTimer = null;
}

function onMessage(msg: ServerMessage): void {
  // A tab an agent opened through the MCP server is not one of ours, whatever its title.
  if (msg.type !== 'tab-created' || msg.external || typeof msg.sessionId !== 'string') return;
  const index = pending.findIndex((spawn) => spawn.title === msg.title);
  if (index < 0) return;
  const [spawn] = pending.splice(index, 1);
  const sessionId = msg.sessionId;
  setTimeout(() => typeInto(sessionId, `${spawn.line}\r`), LAUNCH_LINE_DELAY_MS);
  spawn.resolve(sessionId);
  if (pending.length === 0) stopWatching();
}

function watch(): void {
  removeWatcher ??= transport.addMessageListener(onMessage);
  if (watcherTimer !== null) clearTimeout(watcherTimer);
  watcherTimer = setTimeout(() => {
    // Spawns still waiting stay unresolved: their members simply never start.
    pending.splice(0);
    stopWatching();
  }, SPAWN_MATCH_TIMEOUT_MS);
}

/** Asks for a session titled `title`; resolves with its id once the launch line is on its way. */
export function spawnSession(title: string, line: string): Promise<string> {
  return new Promise((resolve) => {
    pending.push({ title, line, resolve });
    watch();
    transportSend({ type: 'create-tab', cols: SPAWN_COLS, rows: SPAWN_ROWS, title });
  });
}

/** Whether a watcher for spawns is in place (tests). */
export function isWatchingSpawns(): boolean {
  return removeWatcher !== null;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The whole prompt, then Enter 1.8 s later and a second Enter 0.3 s after that. */
export async function pasteThenEnter(sessionId: string, prompt: string): Promise<void> {
  if (!typeInto(sessionId, prompt)) return;
  await sleep(ENTER_AFTER_MS);
  if (!typeInto(sessionId, '\r')) return;
  await sleep(SECOND_ENTER_AFTER_MS);
  typeInto(sessionId, '\r');
}

function pastedSet(): Set<string> {
  window.__orvexPasted ??= new Set<string>();
  return window.__orvexPasted;
}

/**
 * Pastes `prompt` once the session shows one of the vendor's ready markers,
 * or at the deadline. A session gets one launch prompt for the page's life;
 * a shell that answered "command not found" gets none.
 */
export async function waitForReadyThenPrompt(sessionId: string, vendor: string, prompt: string, title = sessionId): Promise<void> {
  const pasted = pastedSet();
  if (pasted.has(sessionId)) return;
  pasted.add(sessionId);
  const markers = CLI_READY_MARKERS[vendor] ?? [];
  const deadline = Date.now() + READY_DEADLINE_MS;
  await sleep(READY_FIRST_CHECK_MS);
  for (;;) {
    if (sessionGone(sessionId)) return;
    const text = stripAnsi(swarmState.rawBuffers.get(sessionId) ?? '');
    if (markers.some((marker) => text.includes(marker))) break;
    if (COMMAND_NOT_FOUND.test(text)) {
      showToast(`${title}: command not found — no prompt pasted`);
      return;
    }
    if (Date.now() >= deadline) break;
    await sleep(READY_INTERVAL_MS);
  }
  await pasteThenEnter(sessionId, prompt);
}
