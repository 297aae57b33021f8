// Drawing again what the identity rules allow, after a blind contest's
// reveal: the tiles' labels and chips and the score strip's cards.
import { agentChip } from './chip';
import { badgeColor, contestantLabel, identityVisible } from './contestants';
import { arenaRuntime, byId, contestantByLetter } from './runtime';
import { arenaState } from './state';
import { arenaUpdateMeta, refreshTileIdentity } from './tiles';

/** Redraws the labels, chips and badge colours of the strip cards. */
export function refreshEvalIdentities(): void {
  for (const card of byId('arena-overlay')?.querySelectorAll<HTMLElement>('.arena-eval-card') ?? []) {
    const c = card.dataset.letter ? contestantByLetter(card.dataset.letter) : undefined;
    if (!c) continue;
    (card.querySelector('.arena-eval-label') as HTMLElement).textContent = contestantLabel(c, arenaState);
    (card.querySelector('.arena-eval-badge') as HTMLElement).style.background = badgeColor(c, arenaState);
    card.querySelector('.arena-eval-chip')?.replaceChildren(...(identityVisible(arenaState) ? [agentChip(c.vendor, 20)] : []));
  }
}

/** Tiles and strip cards drawn again with what the identity rules now allow. */
export function arenaRefreshVisibleIdentities(): void {
  for (const tile of arenaRuntime.tiles.values()) {
    const c = contestantByLetter(tile.letter);
    if (!c) continue;
    refreshTileIdentity(tile, c);
    arenaUpdateMeta(c.letter);
  }
  refreshEvalIdentities();
}
