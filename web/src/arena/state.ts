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

/** A contest id: "arena-" and the epoch milliseconds in base 36. */
export const newContestId = (now = Date.now()): string => `arena-${now.toString(36)}`;
