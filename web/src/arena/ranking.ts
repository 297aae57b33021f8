// Judging's plain parts: the ranking, what a vote and the summary request
// carry, and the score texts of the scoreboard.
import type { Contestant } from './contestants';

/** The winner first, then by score, highest first; ties keep their letter order. */
export function arenaRank<T extends Pick<Contestant, 'letter' | 'score' | 'winner'>>(list: T[]): T[] {
  return [...list].sort((a, b) => Number(b.winner) - Number(a.winner) || b.score - a.score || a.letter.localeCompare(b.letter));
}

const since = (startedAt: number | null, at: number | undefined): number | null =>
  typeof startedAt === 'number' && typeof at === 'number' ? at - startedAt : null;

export type Vote = Pick<Contestant, 'letter' | 'vendor' | 'model' | 'effort' | 'score' | 'thumbs' | 'notes' | 'winner'> & {
  ttft_ms: number | null;
  done_ms: number | null;
};

/** One vote per contestant, in letter order. */
export function arenaVotes(list: Contestant[], startedAt: number | null): Vote[] {
  return [...list]
    .sort((a, b) => a.letter.localeCompare(b.letter))
    .map((c) => ({
      letter: c.letter,
      vendor: c.vendor,
      model: c.model,
      effort: c.effort,
      score: c.score,
      thumbs: c.thumbs,
      notes: c.notes,
      winner: c.winner,
      ttft_ms: since(startedAt, c.firstByteAt),
      done_ms: since(startedAt, c.doneAt),
    }));
}

export function arenaFinalizeBody(state: { prompt: string; startedAt: number | null; contestants: Contestant[] }, now: number) {
  return {
    prompt: state.prompt,
    startedAt: state.startedAt,
    doneAt: now,
    runTests: true,
    contestants: state.contestants.map((c) => ({
      letter: c.letter,
      vendor: c.vendor,
      model: c.model,
      effort: c.effort,
      score: c.score,
      winner: !!c.winner,
      firstByteAt: c.firstByteAt ?? null,
      doneAt: c.doneAt ?? null,
      _tokens: c._tokens ?? 0,
    })),
  };
}

/** The rank cell: "🏆" for the winner, else "#" and the position from 1. */
export const rankText = (c: Pick<Contestant, 'winner'>, index: number): string => (c.winner ? '🏆' : `#${index + 1}`);

/** "<score>/10", the thumb when set, and "ttft <s>s" ("ttft —" without output). */
export function scoreText(c: Contestant, startedAt: number | null): { score: string; ttft: string } {
  const thumb = c.thumbs === 'up' ? ' 👍' : c.thumbs === 'down' ? ' 👎' : '';
  const ms = since(startedAt, c.firstByteAt);
  return { score: `${c.score}/10${thumb}`, ttft: `ttft ${ms === null ? '—' : `${(ms / 1000).toFixed(1)}s`}` };
}

/** Sends the votes one after the other; a vote that fails is skipped and the next one still goes. */
export async function sendVotesInTurn(votes: Vote[], post: (vote: Vote) => Promise<unknown>): Promise<void> {
  for (const vote of votes) {
    try {
      await post(vote);
    } catch {
      // skipped: the scoreboard is shown regardless
    }
  }
}
