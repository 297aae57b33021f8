// The page-wide contest record the set-up dialog fills and the launch reads.
import type { Contestant } from './contestants';
import type { ArenaMode } from './vendors';

export const arenaState = {
  mode: 'battle' as ArenaMode,
  reveal: 'named' as 'named' | 'blind',
  identitiesRevealed: false,
  judge: 'human' as 'human' | 'llm',
  sessionId: null as string | null,
  prompt: '',
  startedAt: null as number | null,
  contestants: [] as Contestant[],
  workspaceSource: '',
};

declare global {
  interface Window {
    arenaState?: typeof arenaState;
    /** The id of the contest last started. */
    __orvexArenaId?: string;
  }
}

// Read by the automation hooks and the end-to-end tests, as the grid's state is.
if (typeof window !== 'undefined') window.arenaState = arenaState;

/** A contest id: "arena-" and the epoch milliseconds in base 36. */
export const newContestId = (now = Date.now()): string => `arena-${now.toString(36)}`;
