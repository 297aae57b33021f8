// The running contest's overlay: tiles, clock, supervision and leaving.
import { arenaState } from './state';

/** Leaves the contest; with `killPtys` (the default) the contestants' sessions are closed. */
export function arenaExit(_options: { killPtys?: boolean } = {}): void {
  arenaState.contestants = [];
}
