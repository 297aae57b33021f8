// "Submit Scores": the votes go out, then the scoreboard takes over. Apart
// from the score controls, so the tiles that carry those need no scoreboard.
import { apiFetch } from '../workspace/sidecar';
import { arenaVotes, sendVotesInTurn } from './ranking';
import { arenaShowScoreboard } from './scoreboard';
import { arenaState } from './state';

let submitting = false;

/** One vote per contestant, one after the other, then the scoreboard. */
export async function arenaSubmit(): Promise<void> {
  const id = arenaState.sessionId;
  if (!id || submitting) return;
  submitting = true;
  try {
    await sendVotesInTurn(arenaVotes(arenaState.contestants, arenaState.startedAt), (vote) =>
      apiFetch(`/api/arena/${encodeURIComponent(id)}/vote`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(vote),
      }),
    );
  } finally {
    submitting = false;
  }
  // A contest left while the votes went out has no scoreboard to show.
  if (arenaState.sessionId === id) arenaShowScoreboard();
}
