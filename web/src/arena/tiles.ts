// One tile per contestant: its head, its body (a live terminal, or the blind
// surface), the delivery area with its view bar, the metric cells; and the
// telemetry texts kept current on it.
import { transportSend } from '../terminal/client';
import { openTileTerminal, swarmState } from '../grid/grid';
import { agentChip } from './chip';
import { contestantLabel, identityVisible, type Contestant } from './contestants';
import { arenaRuntime, contestantByLetter, el, type ArenaTile } from './runtime';
import { arenaState } from './state';
import { arenaBlindSurface, arenaSubLine, tokenCell, tokenFigure } from './telemetry';
import { buildScoreBlock } from './judging';

export const ARENA_VIEWS = ['preview', 'code', 'diff', 'console'] as const;
const STALL_COLOR = '#fb923c';
const REFIT_AFTER_DISPATCHER_MS = 250;

export const arenaIdentityVisible = (): boolean => identityVisible(arenaState);
export const arenaContestantLabel = (c: Contestant): string => contestantLabel(c, arenaState);

function send(msg: Record<string, unknown> & { type: string }): void {
  try {
    transportSend(msg);
  } catch {
    // not connected: nothing reaches the session
  }
}

function blindSurface(): HTMLElement {
  const panels = el('div', { className: 'arena-blind-panels' });
  for (let i = 0; i < 3; i += 1) {
    const panel = el('div', { className: 'arena-blind-panel' });
    panel.style.setProperty('--sweep-delay', `${(i * 0.22).toFixed(2)}s`);
    panels.appendChild(panel);
  }
  return el(
    'div',
    { className: 'arena-blind' },
    el('span', { className: 'arena-blind-badge', textContent: 'Blind mode active' }),
    el('div', { className: 'arena-blind-heading', textContent: 'Hidden live terminal' }),
    el('div', { className: 'arena-blind-detail' }),
    panels,
    el('div', { className: 'arena-blind-progress' }, el('div', { className: 'arena-blind-bar' })),
    el(
      'div',
      { className: 'arena-blind-status' },
      el('span', { className: 'arena-blind-stage' }),
      el('span', { className: 'arena-blind-state' }),
      el('span', { className: 'arena-blind-tokens' }),
    ),
  );
}

function metric(name: string, cls: string): HTMLElement {
  return el('div', { className: `arena-metric ${cls}` }, el('span', { className: 'arena-metric-name', textContent: name }), el('span', { className: 'arena-metric-value', textContent: '—' }));
}

/** Builds the tile of a contestant (not yet bound to a session). */
export function buildTile(c: Contestant): ArenaTile {
  const blind = !arenaIdentityVisible();
  const head = el(
    'div',
    { className: 'arena-tile-head' },
    el('span', { className: 'arena-tile-letter', textContent: c.letter }),
    el('span', { className: 'arena-tile-chip' }),
    el(
      'div',
      { className: 'arena-tile-names' },
      el('span', { className: 'arena-tile-label' }),
      el('span', { className: 'arena-tile-sub', textContent: 'working…' }),
    ),
    el('span', { className: 'arena-tile-tokens', textContent: '—', title: 'tokens' }),
    el('button', { type: 'button', className: 'arena-tile-btn arena-tile-min', textContent: '—', title: 'Minimize tile' }),
    el('button', { type: 'button', className: 'arena-tile-btn arena-tile-full', textContent: '⛶', title: 'Fullscreen tile' }),
  );
  const body = el('div', { className: 'arena-tile-body' });
  if (blind) body.appendChild(blindSurface());
  const artifactEl = el('div', { className: 'arena-artifact', hidden: true });
  const viewBar = el('div', { className: 'arena-viewbar', hidden: true });
  for (const view of ARENA_VIEWS) {
    const button = el('button', { type: 'button', className: 'arena-view-btn', textContent: view });
    button.dataset.view = view;
    viewBar.appendChild(button);
  }
  viewBar.appendChild(el('button', { type: 'button', className: 'arena-view-btn arena-view-full', textContent: '↗ fullscreen' }));
  const metrics = el('div', { className: 'arena-metrics' }, metric('CORRECTNESS', 'arena-metric-correct'), metric('TOKENS', 'arena-metric-tokens'), metric('COST', 'arena-metric-cost'));
  const tileEl = el('div', { className: `arena-tile${blind ? ' blind' : ''}` }, head, body, artifactEl, viewBar, metrics, buildScoreBlock(c));
  tileEl.dataset.letter = c.letter;
  const tile: ArenaTile = { letter: c.letter, el: tileEl, body, artifactEl, viewBar, term: null, fit: null, blind };
  refreshTileIdentity(tile, c);
  return tile;
}

/** The label and chip of a tile as the identity rules allow. */
export function refreshTileIdentity(tile: ArenaTile, c: Contestant): void {
  const label = tile.el.querySelector('.arena-tile-label') as HTMLElement;
  label.textContent = arenaContestantLabel(c);
  label.title = label.textContent;
  const chip = tile.el.querySelector('.arena-tile-chip') as HTMLElement;
  chip.replaceChildren(...(arenaIdentityVisible() ? [agentChip(c.vendor, 28)] : []));
}

function fitAndResize(sessionId: string, tile: ArenaTile): void {
  if (!tile.term || !tile.fit) return;
  try {
    tile.fit.fit();
    send({ type: 'resize', sessionId, cols: tile.term.cols, rows: tile.term.rows });
  } catch {
    // a tile without a size yet keeps the one it has
  }
}

/** Fits every tile terminal to its tile and tells each session its size. */
export function arenaFitTiles(): void {
  for (const [sessionId, letter] of arenaRuntime.letterBySession) {
    const tile = arenaRuntime.tiles.get(letter);
    if (tile && !tile.el.classList.contains('minimized')) fitAndResize(sessionId, tile);
  }
}

/** Binds a tile to its session: a live, interactive terminal, or (blind) the surface only. */
export function arenaBindTile(letter: string, sessionId: string): void {
  const tile = arenaRuntime.tiles.get(letter);
  if (!tile) return;
  arenaRuntime.letterBySession.set(sessionId, letter);
  tile.el.dataset.sessionId = sessionId;
  if (tile.blind) {
    refreshBlindSurface(letter);
    return;
  }
  const { term, fit } = openTileTerminal(tile.body, { fontSize: 11, cursorBlink: true, scrollback: 500 });
  term.onData((data) => send({ type: 'input', sessionId, data }));
  tile.body.addEventListener('mousedown', () => term.focus());
  tile.term = term;
  tile.fit = fit;
  setTimeout(() => {
    if (tile.term === term) fitAndResize(sessionId, tile);
  }, 0);
  // The new tab also became the page's shown tab, and the page sizes that
  // session to its main terminal shortly after: the tile's size comes back after it.
  setTimeout(() => {
    if (tile.term === term) fitAndResize(sessionId, tile);
  }, REFIT_AFTER_DISPATCHER_MS);
  const buffer = swarmState.rawBuffers.get(sessionId);
  if (buffer) term.write(buffer);
}

export function refreshBlindSurface(letter: string): void {
  const tile = arenaRuntime.tiles.get(letter);
  const c = contestantByLetter(letter);
  if (!tile || !c || !tile.blind) return;
  const surface = arenaBlindSurface(c);
  const set = (sel: string, text: string) => {
    const node = tile.body.querySelector(sel);
    if (node && node.textContent !== text) node.textContent = text;
  };
  set('.arena-blind-detail', surface.detail);
  set('.arena-blind-stage', surface.stage);
  set('.arena-blind-state', surface.state);
  set('.arena-blind-tokens', surface.tokens);
  const bar = tile.body.querySelector('.arena-blind-bar') as HTMLElement | null;
  if (bar) bar.style.width = `${surface.progress.toFixed(1)}%`;
  tile.body.querySelector('.arena-blind')?.setAttribute('data-state', surface.state);
}

/** Telemetry of one contestant: sub line, token figures, correctness and the blind surface. */
export function arenaUpdateMeta(letter: string): void {
  const tile = arenaRuntime.tiles.get(letter);
  const c = contestantByLetter(letter);
  if (!tile || !c) return;
  const sub = tile.el.querySelector('.arena-tile-sub') as HTMLElement;
  sub.textContent = arenaSubLine(c, arenaState.startedAt, arenaIdentityVisible());
  sub.style.color = '';
  (tile.el.querySelector('.arena-tile-tokens') as HTMLElement).textContent = tokenFigure(c);
  (tile.el.querySelector('.arena-metric-tokens .arena-metric-value') as HTMLElement).textContent = tokenCell(c);
  const correct = tile.el.querySelector('.arena-metric-correct .arena-metric-value') as HTMLElement;
  correct.textContent = c.artifactUrl ? '✓ valid' : '—';
  correct.classList.toggle('ok', !!c.artifactUrl);
  refreshBlindSurface(letter);
}

/** Marks a contestant's tile stalled with its reason. */
export function arenaShowStalled(letter: string, reason: string): void {
  const tile = arenaRuntime.tiles.get(letter);
  if (!tile) return;
  const sub = tile.el.querySelector('.arena-tile-sub') as HTMLElement;
  sub.textContent = `⚠ stalled · ${reason}`;
  sub.style.color = STALL_COLOR;
  tile.el.classList.add('stalled');
}

export function disposeTile(tile: ArenaTile): void {
  try {
    tile.term?.dispose();
  } catch {
    // already gone
  }
  tile.term = null;
  tile.fit = null;
  tile.el.remove();
}
