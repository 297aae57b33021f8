// Leaving the contest: the overlay's close buttons, the scoreboard's "Done"
// and "Run again", and a start whose working copies failed all end here. It stands below everything that shows a
// contest, so each of them reaches it without reaching the others.
import { renderTabs, transportSend } from '../terminal/client';
import { arenaRuntime, byId } from './runtime';
import { arenaForgetSnapshot } from './snapshot';
import { arenaState } from './state';
import { disposeTile } from './tiles';

function send(msg: Record<string, unknown> & { type: string }): void {
  try {
    transportSend(msg);
  } catch {
    // not connected
  }
}

/** Leaves the contest; with `killPtys` (the default) the contestants' sessions are closed. */
export function arenaExit({ killPtys = true }: { killPtys?: boolean } = {}): void {
  const overlay = byId('arena-overlay');
  const wasOpen = !!overlay?.classList.contains('open');
  overlay?.classList.remove('open', 'has-full');
  document.body.classList.remove('arena-active');
  if (arenaRuntime.clock !== null) clearInterval(arenaRuntime.clock);
  arenaRuntime.clock = null;
  arenaRuntime.generation += 1;
  if (killPtys) for (const c of arenaState.contestants) if (c.sid) send({ type: 'close-tab', sessionId: c.sid });
  for (const tile of arenaRuntime.tiles.values()) {
    disposeTile(tile);
    arenaForgetSnapshot(tile.letter);
  }
  arenaRuntime.tiles.clear();
  arenaRuntime.letterBySession.clear();
  arenaRuntime.blockers.clear();
  byId('arena-tiles')?.replaceChildren();
  byId('arena-eval')?.replaceChildren();
  arenaState.contestants = [];
  arenaState.identitiesRevealed = false;
  arenaState.sessionId = null;
  arenaState.prompt = '';
  window.__orvexPasted = new Set<string>();
  // Only a contest that subscribed gives its subscription back.
  if (wasOpen) send({ type: 'unsubscribe-all' });
  renderTabs();
}

// The set-up dialog starts contests, so it stands above everything here: it
// hands over how it opens when the page starts instead of being imported.
let openSetup: () => void = () => undefined;

export function arenaSetSetupOpener(open: () => void): void {
  openSetup = open;
}

/** The contest is left and the set-up dialog opens, with the choices it held, for the next one ("Run again"). */
export function arenaBackToSetup(): void {
  arenaExit({ killPtys: true });
  openSetup();
}
