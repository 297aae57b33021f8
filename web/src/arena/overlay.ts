// The running contest's overlay: the bar with its clock, one tile per
// contestant, the score strip and the footer; and the tile buttons.
import { renderTabs, transportSend } from '../terminal/client';
import { arenaReconcileArtifacts } from './deliveries';
import { arenaDetectStalls, arenaInstallHook, arenaWatchConnection } from './feed';
import { arenaWireEvals, buildEvalCard } from './judging';
import { arenaExit } from './leave';
import { arenaRuntime, byId, el, forThisContest } from './runtime';
import { arenaState } from './state';
import { arenaClockText, arenaGridShape } from './telemetry';
import { arenaSubmit } from './submit';
import { arenaFitTiles, arenaUpdateMeta, buildTile } from './tiles';
import { arenaShowView, type ArenaView } from './views';

const CLOCK_MS = 100;
const STALL_EVERY_TICKS = 20;
const RECONCILE_EVERY_TICKS = 100;
const FIT_AFTER_FULL_MS = 120;
const TITLE_MAX = 100;
const RESIZE_FIT_MS = 80;

function send(msg: Record<string, unknown> & { type: string }): void {
  try {
    transportSend(msg);
  } catch {
    // not connected
  }
}

const overlayEl = () => byId('arena-overlay');

function buildOverlay(overlay: HTMLElement): void {
  const bar = el(
    'div',
    { className: 'arena-bar' },
    el('span', { id: 'arena-bar-mode', className: 'arena-bar-mode' }),
    el('span', { id: 'arena-bar-title', className: 'arena-bar-title' }),
    el('span', { id: 'arena-bar-timer', className: 'arena-bar-timer', textContent: '0.0s' }),
    el('button', { type: 'button', id: 'btn-arena-killall', className: 'arena-bar-btn', textContent: '× Close all & exit', title: 'Close all arena tabs and exit' }),
    el('button', { type: 'button', id: 'btn-arena-exit', className: 'arena-bar-btn arena-bar-x', textContent: '×', title: 'Exit' }),
  );
  const foot = el(
    'div',
    { className: 'arena-foot-bar' },
    el('span', { id: 'arena-progress', className: 'arena-progress', textContent: 'Waiting for agents to finish…' }),
    el('button', { type: 'button', id: 'btn-arena-submit', className: 'arena-submit', textContent: 'Submit Scores' }),
  );
  overlay.replaceChildren(bar, el('div', { id: 'arena-tiles', className: 'arena-tiles' }), el('div', { id: 'arena-eval', className: 'arena-eval' }), foot);
  byId('btn-arena-killall')!.addEventListener('click', () => arenaExit({ killPtys: true }));
  byId('btn-arena-exit')!.addEventListener('click', () => arenaExit({ killPtys: true }));
  byId('btn-arena-submit')!.addEventListener('click', () => void arenaSubmit());
  arenaWireEvals(overlay);
  overlay.addEventListener('click', onTileButton);
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener('resize', () => {
    if (!overlay.classList.contains('open')) return;
    if (resizeTimer !== null) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(arenaFitTiles, RESIZE_FIT_MS);
  });
  // Taken before a tile's terminal sees it: an Escape that restores a tile
  // must not also reach the agent, for which it means "stop".
  document.addEventListener(
    'keydown',
    (ev) => {
      if (ev.key !== 'Escape' || !overlay.classList.contains('open')) return;
      if (!overlay.querySelector('.arena-tile.full')) return;
      ev.preventDefault();
      ev.stopPropagation();
      setFull(null);
    },
    true,
  );
}

function setFull(letter: string | null): void {
  for (const tile of arenaRuntime.tiles.values()) tile.el.classList.toggle('full', tile.letter === letter);
  overlayEl()?.classList.toggle('has-full', letter !== null);
  setTimeout(arenaFitTiles, FIT_AFTER_FULL_MS);
}

function onTileButton(ev: Event): void {
  const target = ev.target as HTMLElement;
  const tileEl = target.closest<HTMLElement>('.arena-tile');
  const letter = tileEl?.dataset.letter;
  if (!tileEl || !letter) return;
  if (target.closest('.arena-tile-min')) {
    const minimized = tileEl.classList.toggle('minimized');
    (target.closest('.arena-tile-min') as HTMLElement).textContent = minimized ? '+' : '—';
    if (!minimized) setTimeout(arenaFitTiles, 0);
  } else if (target.closest('.arena-tile-full, .arena-view-full')) {
    setFull(tileEl.classList.contains('full') ? null : letter);
  } else {
    const view = target.closest<HTMLElement>('.arena-view-btn[data-view]')?.dataset.view as ArenaView | undefined;
    if (view) arenaShowView(letter, view);
  }
}

function tick(): void {
  const timer = byId('arena-bar-timer');
  if (timer && arenaState.startedAt !== null) timer.textContent = arenaClockText(arenaState.contestants, arenaState.startedAt, Date.now());
  arenaRuntime.ticks += 1;
  arenaWatchConnection();
  if (arenaRuntime.ticks % STALL_EVERY_TICKS === 0) arenaDetectStalls();
  if (arenaRuntime.ticks % RECONCILE_EVERY_TICKS === 0) void arenaReconcileArtifacts();
}

export function arenaOpenOverlay(prompt: string): void {
  const overlay = overlayEl();
  if (!overlay) return;
  arenaInstallHook();
  send({ type: 'subscribe-all' });
  if (!overlay.querySelector('.arena-bar')) buildOverlay(overlay);
  byId('arena-bar-title')!.textContent = prompt.length > TITLE_MAX ? `${prompt.slice(0, TITLE_MAX)}…` : prompt;
  byId('arena-bar-title')!.title = prompt;
  byId('arena-bar-mode')!.textContent = `${arenaState.mode.toUpperCase()} · ${arenaState.reveal}`;
  byId('arena-bar-timer')!.textContent = '0.0s';
  const { cols, rows } = arenaGridShape(arenaState.contestants.length);
  const tilesEl = byId('arena-tiles')!;
  const strip = byId('arena-eval')!;
  for (const node of [tilesEl, strip]) node.style.setProperty('--arena-cols', String(cols));
  tilesEl.style.setProperty('--arena-rows', String(rows));
  tilesEl.replaceChildren();
  strip.replaceChildren();
  for (const c of arenaState.contestants) {
    const tile = buildTile(c);
    arenaRuntime.tiles.set(c.letter, tile);
    tilesEl.appendChild(tile.el);
    strip.appendChild(buildEvalCard(c));
    arenaUpdateMeta(c.letter);
  }
  byId('arena-progress')!.textContent = 'Waiting for agents to finish…';
  overlay.classList.remove('has-full');
  overlay.classList.add('open');
  document.body.classList.add('arena-active');
  renderTabs();
  arenaRuntime.ticks = 0;
  if (arenaRuntime.clock !== null) clearInterval(arenaRuntime.clock);
  arenaRuntime.clock = setInterval(forThisContest(tick), CLOCK_MS);
}
