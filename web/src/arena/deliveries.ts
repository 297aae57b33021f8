// Deliveries: an "arena-artifact" message (or the contest's state, read every
// 10 s) puts a contestant's artifact into its tile; the progress line counts them.
import { apiFetch } from '../workspace/sidecar';
import { drawArtifactArea } from './artifact-area';
import type { ArenaArtifact, Contestant } from './contestants';
import { arenaArtifactKindFromMeta, isArtifactMessage, isArtifactUrl } from './delivery-kinds';
import { arenaForgetSnapshot } from './snapshot';
import { arenaRuntime, byId, contestantByLetter, contestRunning } from './runtime';
import { arenaState } from './state';
import { arenaProgressText } from './telemetry';
import { arenaUpdateMeta } from './tiles';
import { arenaShowView } from './views';

/** Takes one delivery; anything not for a contestant of the running contest is ignored. */
export function arenaOnArtifact(msg: unknown): void {
  if (!contestRunning() || !isArtifactMessage(msg)) return;
  if (msg.arenaId !== arenaState.sessionId) return;
  const c = contestantByLetter(msg.slot);
  if (!c || !isArtifactUrl(msg.url, msg.arenaId, msg.slot)) return;
  const artifact: ArenaArtifact = {
    type: 'arena-artifact',
    arenaId: msg.arenaId,
    slot: msg.slot,
    name: msg.name,
    url: msg.url,
    size: Number(msg.size) || 0,
    mime: typeof msg.mime === 'string' ? msg.mime : '',
    ...(typeof msg.folderPath === 'string' && msg.folderPath ? { folderPath: msg.folderPath } : {}),
    ...(msg.tree && typeof msg.tree === 'object' ? { tree: msg.tree } : {}),
    kind: arenaArtifactKindFromMeta(msg.name, msg.mime),
  };
  c.artifact = artifact;
  c.artifactUrl = artifact.url;
  arenaForgetSnapshot(c.letter);
  c.doneAt = Date.now();
  drawArtifactArea(c.letter);
  const tile = arenaRuntime.tiles.get(c.letter);
  if (tile) {
    tile.viewBar.hidden = false;
    tile.el.classList.add('delivered');
    arenaShowView(c.letter, 'delivery');
  }
  arenaUpdateMeta(c.letter);
  arenaCheckAllDone();
}

export function arenaCheckAllDone(): void {
  const progress = byId('arena-progress');
  if (!progress) return;
  const list = arenaState.contestants;
  progress.textContent = arenaProgressText(list.filter((c: Contestant) => !!c.artifact).length, list.length);
}

/** Deliveries missed while the page was away land from the contest's state. */
export async function arenaReconcileArtifacts(): Promise<void> {
  const id = arenaState.sessionId;
  if (!id) return;
  try {
    const res = await apiFetch(`/api/arena/${encodeURIComponent(id)}/state`, { cache: 'no-store' });
    if (!res?.ok) return;
    const state = (await res.json()) as { ok?: boolean; artifacts?: Record<string, unknown> };
    if (state?.ok !== true || !state.artifacts || typeof state.artifacts !== 'object' || arenaState.sessionId !== id) return;
    for (const c of arenaState.contestants) {
      const entry = state.artifacts[c.letter];
      if (!c.artifact && entry) arenaOnArtifact(entry);
    }
  } catch {
    // the next round tries again
  }
}
