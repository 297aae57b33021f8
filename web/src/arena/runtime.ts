// What the page holds of the running contest beside the contest record: the
// tiles on screen, which session belongs to which letter, and the timers.
import type { Terminal } from '@xterm/xterm';
import type { FitAddon } from '@xterm/addon-fit';
import type { Contestant } from './contestants';
import { newBlockerLedger, type BlockerLedger } from './supervise';
import { arenaState } from './state';

export interface ArenaTile {
  letter: string;
  el: HTMLElement;
  body: HTMLElement;
  artifactEl: HTMLElement;
  viewBar: HTMLElement;
  term: Terminal | null;
  fit: FitAddon | null;
  blind: boolean;
}

export const arenaRuntime = {
  /** Tiles by letter. */
  tiles: new Map<string, ArenaTile>(),
  /** Letters by session id, for the tiles bound to a session. */
  letterBySession: new Map<string, string>(),
  blockers: new Map<string, BlockerLedger>(),
  /** Raised by every start and exit: timers of an older contest find it changed and stop. */
  generation: 0,
  clock: null as ReturnType<typeof setInterval> | null,
  ticks: 0,
};

export const contestantByLetter = (letter: string): Contestant | undefined => arenaState.contestants.find((c) => c.letter === letter);

export function contestantBySession(sessionId: string): Contestant | undefined {
  const letter = arenaRuntime.letterBySession.get(sessionId);
  return letter ? contestantByLetter(letter) : undefined;
}

export function blockerLedger(letter: string): BlockerLedger {
  let ledger = arenaRuntime.blockers.get(letter);
  if (!ledger) arenaRuntime.blockers.set(letter, (ledger = newBlockerLedger()));
  return ledger;
}

/** Whether a contest is on screen. */
export const contestRunning = (): boolean => arenaState.sessionId !== null && arenaState.contestants.length > 0;

/** A timer callback that only runs while the contest that set it is still the current one. */
export function forThisContest<A extends unknown[]>(fn: (...args: A) => void): (...args: A) => void {
  const generation = arenaRuntime.generation;
  return (...args: A) => {
    if (generation === arenaRuntime.generation) fn(...args);
  };
}

export const byId = (id: string) => document.getElementById(id);

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> & { className?: string } = {}, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}
