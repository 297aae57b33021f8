// Starting a contest: working copies, the registration with the companion
// server, one titled session per contestant with its tool's launch line, and
// the wrapped prompt pasted once the tool shows it is ready.
import { tabs, transport, transportSend } from '../terminal/client';
import type { ServerMessage } from '../terminal/protocol';
import { stripAnsi } from '../terminal/ansi-text';
import { showToast } from '../workspace/page-helpers';
import { apiFetch } from '../workspace/sidecar';
import type { Contestant } from './contestants';
import { arenaBackToSetup } from './leave';
import { arenaOpenOverlay } from './overlay';
import { arenaWrappedPrompt } from './prompt';
import { workspaceSourceType } from './workspace-source';
import { arenaRuntime, contestantByLetter, forThisContest } from './runtime';
import { arenaState } from './state';
import { CLI_READY_MARKERS, launchLine } from './supervise';
import { arenaBindTile, arenaUpdateMeta } from './tiles';

export const ARENA_COLS = 100;
export const ARENA_ROWS = 28;
const OVERLAY_AFTER_MS = 300;
const LAUNCH_LINE_DELAY_MS = 250;
const WATCHER_REMOVE_DELAY_MS = 100;
const READY_FIRST_CHECK_MS = 2500;
const READY_INTERVAL_MS = 400;
const READY_DEADLINE_MS = 18000;
const ESC_TO_ENTER_MS = 120;
const ESC_TO_PASTE_MS = 600;
const ENTER_AFTER_MS = 1800;
const SECOND_ENTER_AFTER_MS = 300;
const NUDGE_AFTER_MS = 7500;
const NUDGE_QUIET_MS = 5500;
// Tabs a new contest replaces: earlier teams and contests.
const REPLACED_TITLES = ['Lead ·', 'Claude ·', 'Codex ·', 'Gemini ·', 'OpenCode ·', 'Copilot ·', 'Arena ·'];

function send(msg: Record<string, unknown> & { type: string }): void {
  try {
    transportSend(msg);
  } catch {
    // not connected: the contestant never starts and is reported as stalled
  }
}

async function postJson(path: string, body: unknown): Promise<Record<string, unknown>> {
  const res = await apiFetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res) throw new Error('companion server not reachable');
  const answer = (await res.json().catch(() => null)) as Record<string, unknown> | null;
  if (!res.ok && !answer) throw new Error(`HTTP ${res.status}`);
  return answer ?? {};
}


/** Makes the working copies; what went wrong, in the words to show, or null when every contestant has its copy. */
async function prepareWorkspaces(id: string, source: string): Promise<string | null> {
  try {
    const answer = await postJson('/api/workspace/prepare', {
      sessionId: id,
      source: { type: workspaceSourceType(source), value: source },
      agents: arenaState.contestants.map((c) => ({ letter: c.letter, vendor: c.vendor })),
    });
    if (answer.ok !== true) throw new Error(typeof answer.error === 'string' ? answer.error : 'no answer');
    const workspaces = answer.workspaces && typeof answer.workspaces === 'object' ? (answer.workspaces as Record<string, Record<string, unknown>>) : {};
    for (const c of arenaState.contestants) {
      const entry = workspaces[c.letter];
      if (!entry || typeof entry.path !== 'string' || !entry.path) continue;
      c.cwd = entry.path;
      c.workspace = entry as Contestant['workspace'];
    }
    const errors = Object.entries(answer.errors && typeof answer.errors === 'object' ? (answer.errors as Record<string, unknown>) : {});
    if (errors.length) return `Workspace prep errors · ${errors.map(([letter, error]) => `${letter}: ${String(error)}`).join('; ')}`;
    return null;
  } catch (err) {
    return `Workspace prep failed: ${(err as Error).message}`;
  }
}

async function register(id: string): Promise<void> {
  try {
    await postJson(`/api/arena/${encodeURIComponent(id)}/start`, {
      mode: arenaState.mode,
      reveal: arenaState.reveal,
      judge: arenaState.judge,
      prompt: arenaState.prompt,
      workspaceSource: arenaState.workspaceSource,
      contestants: arenaState.contestants.map((c) => ({ vendor: c.vendor, model: c.model, effort: c.effort, letter: c.letter, cwd: c.cwd ?? null })),
    });
  } catch {
    // the contest runs without the registration; deliveries are then refused by the server
  }
}

function closeReplacedTabs(): void {
  for (const tab of tabs) if (REPLACED_TITLES.some((p) => tab.title.startsWith(p))) send({ type: 'close-tab', sessionId: tab.id });
}

/** The rest of "⚔ Start Battle" once the contest record stands. */
export async function arenaLaunch(): Promise<void> {
  const id = arenaState.sessionId;
  if (!id) return;
  arenaRuntime.generation += 1;
  const failure = arenaState.workspaceSource ? await prepareWorkspaces(id, arenaState.workspaceSource) : null;
  if (arenaState.sessionId !== id) return;
  // A contestant without the copy it was meant to get would work in the wrong
  // folder: nothing starts, and the set-up comes back for the user to mend the
  // starting point, clear it, or give up, with the reason on screen until read.
  if (failure) {
    showToast(failure, { untilDismissed: true });
    arenaBackToSetup();
    return;
  }
  await register(id);
  if (arenaState.sessionId !== id) return;
  closeReplacedTabs();
  setTimeout(
    forThisContest(() => {
      arenaOpenOverlay(arenaState.prompt);
      arenaSpawnAll(arenaState.prompt);
    }),
    OVERLAY_AFTER_MS,
  );
}

// ---- Spawning ------------------------------------------------------------------------

interface PendingSpawn {
  title: string;
  letter: string;
  line: string;
  matched: boolean;
  resolve: (sessionId: string) => void;
}

const pending: PendingSpawn[] = [];
let removeWatcher: (() => void) | null = null;

function onTabCreated(msg: ServerMessage): void {
  if (msg.type !== 'tab-created' || msg.external || typeof msg.sessionId !== 'string') return;
  const spawn = pending.find((s) => !s.matched && s.title === msg.title);
  if (!spawn) return;
  spawn.matched = true;
  const sessionId = msg.sessionId;
  const c = contestantByLetter(spawn.letter);
  if (c) c.sid = sessionId;
  setTimeout(() => send({ type: 'input', sessionId, data: `${spawn.line}\r` }), LAUNCH_LINE_DELAY_MS);
  spawn.resolve(sessionId);
  if (pending.every((s) => s.matched)) {
    pending.splice(0);
    setTimeout(() => {
      if (pending.length === 0) {
        removeWatcher?.();
        removeWatcher = null;
      }
    }, WATCHER_REMOVE_DELAY_MS);
  }
}

function spawn(c: Contestant, line: string): Promise<string> {
  return new Promise((resolve) => {
    const title = `Arena · ${c.letter}`;
    pending.push({ title, letter: c.letter, line, matched: false, resolve });
    removeWatcher ??= transport.addMessageListener(onTabCreated);
    send({ type: 'create-tab', cols: ARENA_COLS, rows: ARENA_ROWS, title, ...(c.cwd ? { cwd: c.cwd } : {}) });
  });
}

export function arenaSpawnAll(prompt: string): void {
  const id = arenaState.sessionId;
  if (!id) return;
  // A new contest's spawns replace any an earlier one still waited for.
  pending.splice(0);
  for (const c of arenaState.contestants) {
    const launch = launchLine(c);
    if ('error' in launch) {
      showToast(`Contestant ${c.letter}: ${launch.error}`);
      continue;
    }
    void spawn(c, launch.line).then(
      forThisContest((sessionId: string) => {
        c.launchedAt = Date.now();
        arenaBindTile(c.letter, sessionId);
        arenaUpdateMeta(c.letter);
        const wrapped = arenaWrappedPrompt({ letter: c.letter, contestId: id, prompt, workspacePath: c.cwd ?? null });
        waitForReady(c, sessionId, wrapped);
      }),
    );
  }
}

// ---- Ready wait and paste --------------------------------------------------------------

function readyIn(vendor: string, raw: string): boolean {
  const markers = CLI_READY_MARKERS[vendor];
  if (!markers) return false;
  const text = stripAnsi(raw);
  return markers.some((m) => text.includes(m));
}

function waitForReady(c: Contestant, sessionId: string, wrapped: string): void {
  const resolvedAt = Date.now();
  const check = forThisContest(() => {
    if (readyIn(c.vendor, c._raw ?? '') || Date.now() - resolvedAt >= READY_DEADLINE_MS) arenaPaste(c, sessionId, wrapped);
    else setTimeout(check, READY_INTERVAL_MS);
  });
  setTimeout(check, READY_FIRST_CHECK_MS);
}

function pastedSet(): Set<string> {
  window.__orvexPasted ??= new Set<string>();
  return window.__orvexPasted;
}

/** Pastes the wrapped prompt once per contestant, then Enter, and once more if the tool sits idle. */
export function arenaPaste(c: Contestant, sessionId: string, wrapped: string): void {
  const pasted = pastedSet();
  if (c.promptInjectedAt !== undefined || pasted.has(sessionId)) return;
  pasted.add(sessionId);
  const now = Date.now();
  c.firstOutputAt = now;
  c.promptInjectedAt = now;
  const later = (ms: number, fn: () => void) => setTimeout(forThisContest(fn), ms);
  const paste = () => {
    send({ type: 'input', sessionId, data: wrapped });
    later(ENTER_AFTER_MS, () => {
      send({ type: 'input', sessionId, data: '\r' });
      later(SECOND_ENTER_AFTER_MS, () => send({ type: 'input', sessionId, data: '\r' }));
    });
  };
  // Gemini and OpenCode may sit in a menu: Escape leaves it, Enter settles the input line.
  if (c.vendor === 'gemini' || c.vendor === 'opencode') {
    send({ type: 'input', sessionId, data: '\x1b' });
    later(ESC_TO_ENTER_MS, () => send({ type: 'input', sessionId, data: '\r' }));
    later(ESC_TO_PASTE_MS, paste);
  } else {
    paste();
  }
  later(NUDGE_AFTER_MS, () => {
    if (c._lastOutputAt !== undefined && Date.now() - c._lastOutputAt > NUDGE_QUIET_MS) send({ type: 'input', sessionId, data: '\r' });
  });
  arenaUpdateMeta(c.letter);
}
