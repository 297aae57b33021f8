// The hidden probe: a terminal session the tab bar does not show, in which
// the tool is started and asked for its usage panel. The panel itself is
// read by the scraper from the session's output like any other; the probe
// only waits until the tracker's passive reading moved on, then closes the
// session again.
//
// The slash command is typed only once the tool shows its ready marker. A
// tool that shows a sign-in menu or asks whether to trust the folder instead
// gets nothing typed at all: a carriage return there would answer it on the
// user's behalf.
import { ansiTextStream } from '../terminal/ansi-text';
import type { ServerMessage, Transport } from '../terminal/protocol';
import type { UsageTracker } from './tracker';

export const PROBE_TITLE_PREFIX = '__orvex_probe__';
export const PROBE_COLS = 100;
export const PROBE_ROWS = 30;
export const TAB_WAIT_MS = 5000;
export const LAUNCH_DELAY_MS = 2500;
/** How long the tool may take to show its ready marker after the launch. */
export const READY_WAIT_MS = 15_000;
export const PANEL_WAIT_MS = 20_000;
export const CHECK_EVERY_MS = 400;
// The ready markers are searched in what the tool printed, not in the whole
// session: this much of its latest output is kept.
const SEEN_CHARS = 8192;

interface ProbeCommand {
  launch: string;
  slash: string;
  markers: readonly string[];
}

/** What the probe types for each tool, and the texts that say the tool is ready for it. */
export const PROBE_COMMANDS: Record<string, ProbeCommand> = {
  claude: { launch: 'claude\r', slash: '/usage\r', markers: ['? for shortcuts', 'bypass permissions on', '/effort'] },
  codex: { launch: 'codex\r', slash: '/status\r', markers: ['/model to change', 'Tip:', 'model:'] },
};

export interface ProbeDeps {
  transport(): Transport | undefined;
  sleep(ms: number): Promise<void>;
  now(): number;
}

export const pageProbeDeps: ProbeDeps = {
  transport: () => window.transport,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
};

export function probeTitle(providerId: string, now: number): string {
  return `${PROBE_TITLE_PREFIX}${providerId}-${now.toString(36)}`;
}

/** Waits, checking every `CHECK_EVERY_MS`, until `done()` holds or `ms` passed; tells which. */
async function waitUntil(deps: ProbeDeps, ms: number, done: () => boolean): Promise<boolean> {
  const end = deps.now() + ms;
  for (;;) {
    if (done()) return true;
    if (deps.now() >= end) return false;
    await deps.sleep(CHECK_EVERY_MS);
  }
}

// How long a tab asked for in vain is still watched for, to be closed.
const LATE_TAB_WATCH_MS = 60_000;

/** A session that arrives after the probe gave up on it is closed at once, not left running. */
function closeLateTab(transport: Transport, title: string): void {
  const stop = transport.addMessageListener((msg) => {
    if (msg.type !== 'tab-created' || msg.title !== title || typeof msg.sessionId !== 'string') return false;
    stop();
    clearTimeout(timer);
    try {
      transport.send({ type: 'close-tab', sessionId: msg.sessionId });
    } catch {
      // nothing more to do
    }
    return false;
  });
  const timer = setTimeout(stop, LATE_TAB_WATCH_MS);
}

export async function activeProbe(tracker: UsageTracker, deps: ProbeDeps = pageProbeDeps): Promise<void> {
  const transport = deps.transport();
  const command = PROBE_COMMANDS[tracker.p.id];
  if (tracker._probeInflight || !transport || !command || tracker.cliStatus()?.status !== 'ready') return;
  tracker._probeInflight = true;
  const title = probeTitle(tracker.p.id, deps.now());
  const passiveBefore = tracker.passiveAt;
  let sessionId: string | null = null;
  let launched = false;
  let seen = '';
  const cleaner = ansiTextStream();
  // A listener in the transport's list rather than a wrapped message slot,
  // so a team launch or contest waiting for its own tab at the same time
  // still gets its reply; every message goes on to the page as well.
  const stopListening = transport.addMessageListener((msg: ServerMessage) => {
    if (msg.type === 'tab-created' && sessionId === null && msg.title === title && typeof msg.sessionId === 'string') {
      sessionId = msg.sessionId;
    } else if ((msg.type === 'output' || msg.type === 'scrollback') && launched && msg.sessionId === sessionId && typeof msg.data === 'string') {
      seen = (seen + cleaner.push(msg.data)).slice(-SEEN_CHARS);
    }
    return false;
  });
  const send = (msg: Record<string, unknown>) => {
    try {
      transport.send(msg as never);
    } catch {
      // the probe gives up quietly; the session is closed below when it exists
    }
  };
  try {
    send({ type: 'create-tab', title, cols: PROBE_COLS, rows: PROBE_ROWS });
    if (!(await waitUntil(deps, TAB_WAIT_MS, () => sessionId !== null))) {
      closeLateTab(transport, title);
      return;
    }
    const id = sessionId as unknown as string;
    await deps.sleep(LAUNCH_DELAY_MS);
    launched = true;
    send({ type: 'input', sessionId: id, data: command.launch });
    const ready = await waitUntil(deps, READY_WAIT_MS, () => command.markers.some((m) => seen.includes(m)));
    if (!ready) return;
    send({ type: 'input', sessionId: id, data: command.slash });
    await waitUntil(deps, PANEL_WAIT_MS, () => tracker.passiveAt > passiveBefore);
  } finally {
    stopListening();
    if (sessionId !== null) {
      send({ type: 'input', sessionId, data: '\x03\x04' });
      send({ type: 'close-tab', sessionId });
    }
    tracker._probeInflight = false;
  }
}
