// The grid view: every session of the page as a tile with a small live
// terminal, a vendor badge, a title and a status ring; the bounded copy of
// each session's raw output; agent detection; Kill all.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { keyTakenFromTerminal, setHook } from '../terminal/hooks';
import { activeTabId, switchTab, tabs, transportSend } from '../terminal/client';
import { isProbeTitle, type Tab } from '../terminal/tabs-model';
import { detectedFont, sendResize, terminal } from '../terminal/terminal-view';
import { currentThemeName, paletteFor } from '../terminal/terminal-palettes';
import { readStored } from '../terminal/local-store';
import { showToast } from '../workspace/page-helpers';
import { DETECT_MIN_CHARS, DETECT_SCAN_CHARS, detectInPlainText, detectionMayBeCut, plainStart, vendorStyle, type Detected } from './detect';
import { gridShape, layoutCapacity, LAYOUTS, placeholderCount } from './layout';
import { statusOf } from './status';

export const SWARM_RAW_BUFFER_MAX = 32 * 1024;
const LAYOUT_FIT_DELAY_MS = 40;
const FILL_STAGGER_MS = 60;
const RING_REFRESH_MS = 1000;
const BACK_BUTTON_CHECK_MS = 600;
const FACE_PRELOAD_DELAY_MS = 3000;
// Emitted when Kill all forgets the chat room.
export const SWARM_KILLED_EVENT = 'orvex-swarm-killed';

interface Tile {
  term: Terminal;
  fit: FitAddon;
  bodyEl: HTMLElement;
  el: HTMLElement;
}

export const swarmState = {
  active: false,
  layout: 'auto',
  rawBuffers: new Map<string, string>(),
  lastOutputAt: new Map<string, number>(),
  exited: new Map<string, number>(),
  tiles: new Map<string, Tile>(),
  previousActiveTabId: null as string | null,
};
export const swarmDetected = new Map<string, Detected>();
// The start of a buffer whose whole scan window was read without a hit: output
// appended after it cannot change the result, so it is not scanned again until
// the start itself moves (the buffer filled up and dropped its oldest text).
const scannedStart = new Map<string, string>();

declare global {
  interface Window {
    swarmState?: typeof swarmState;
    swarmDetected?: typeof swarmDetected;
    swarmToggle?: (on?: boolean) => void;
    swarmApplyLayout?: () => void;
  }
}

const el = (id: string) => document.getElementById(id);

// Sessions asked to close whose tab the page still lists until the server's
// answer comes: the server answers a resize for a closed session with
// "Session not found", so their tiles go at once and are not fitted again.
const closing = new Set<string>();

/** The tabs the grid shows: those of the tab bar (hidden probe tabs stay hidden), less those closing. */
function gridTabs(): Tab[] {
  const showProbes = readStored('qv-probe-visibility') === 'visible';
  return tabs.filter((t) => (showProbes || !isProbeTitle(t.title)) && !closing.has(t.id));
}

function send(msg: Record<string, unknown> & { type: string }): void {
  try {
    transportSend(msg);
  } catch {
    // not connected: the tile keeps its size, the click does nothing
  }
}

/** Closes a session and takes its tile off the grid now rather than at the server's answer. */
export function swarmCloseSession(sessionId: string): void {
  closing.add(sessionId);
  send({ type: 'close-tab', sessionId });
  const tile = swarmState.tiles.get(sessionId);
  if (!tile) return;
  disposeTile(tile);
  swarmState.tiles.delete(sessionId);
}

/** Whether a session was asked to close and its tab is still listed. */
export function swarmIsClosing(sessionId: string): boolean {
  return closing.has(sessionId);
}

// ---- Output, detection, exits --------------------------------------------------

export function swarmFeedOutput(sessionId: string, data: string, replace = false): void {
  if (!sessionId || !data) return;
  const before = replace ? '' : swarmState.rawBuffers.get(sessionId) ?? '';
  let buffer = before + data;
  if (buffer.length > SWARM_RAW_BUFFER_MAX) buffer = buffer.slice(-SWARM_RAW_BUFFER_MAX);
  swarmState.rawBuffers.set(sessionId, buffer);
  swarmState.lastOutputAt.set(sessionId, Date.now());
  swarmMaybeDetect(sessionId);
  if (!swarmState.active) return;
  const tile = swarmState.tiles.get(sessionId);
  if (tile) {
    if (replace) tile.term.reset();
    tile.term.write(data);
  } else {
    swarmRenderTile(sessionId);
  }
}

export function swarmMaybeDetect(sessionId: string): void {
  if (swarmDetected.has(sessionId)) return;
  const buffer = swarmState.rawBuffers.get(sessionId) ?? '';
  const start = scannedStart.get(sessionId);
  if (start !== undefined && buffer.startsWith(start)) return;
  if (buffer.length < DETECT_MIN_CHARS) return;
  const { text, raw } = plainStart(buffer);
  const found = detectInPlainText(text);
  if (!found) {
    if (text.length >= DETECT_SCAN_CHARS) scannedStart.set(sessionId, buffer.slice(0, raw));
    return;
  }
  // Detection is sticky, so a banner cut by a read ("gpt-5" of "gpt-5.4")
  // waits for the next output before it names the tile.
  if (text.length < DETECT_SCAN_CHARS && detectionMayBeCut(text)) return;
  scannedStart.delete(sessionId);
  swarmDetected.set(sessionId, found);
  if (swarmState.active) swarmRenderTile(sessionId);
}

export function swarmMarkExited(sessionId: string, exitCode = 0): void {
  swarmState.exited.set(sessionId, exitCode || 0);
  const tile = swarmState.tiles.get(sessionId);
  if (swarmState.active && tile) refreshRing(sessionId, tile);
}

export function swarmStatus(sessionId: string): string {
  return statusOf(swarmState.exited.get(sessionId), swarmState.lastOutputAt.get(sessionId), Date.now());
}

// ---- Layout ----------------------------------------------------------------------

function fitTile(sessionId: string, tile: Tile): void {
  try {
    tile.fit.fit();
    send({ type: 'resize', sessionId, cols: tile.term.cols, rows: tile.term.rows });
  } catch {
    // a tile without a size yet keeps the one it has
  }
}

export function swarmFitTiles(): void {
  for (const [id, tile] of swarmState.tiles) fitTile(id, tile);
}

export function swarmApplyLayout(): void {
  const container = el('swarm-tiles');
  if (!container) return;
  const { cols, rows } = gridShape(swarmState.layout, gridTabs().length);
  container.style.setProperty('--swarm-cols', String(cols));
  container.style.setProperty('--swarm-rows', String(rows));
  setTimeout(swarmFitTiles, LAYOUT_FIT_DELAY_MS);
}

// ---- Tiles -----------------------------------------------------------------------

// Tile terminals open once the page's face has loaded: measured earlier, their
// cells would be sized for a stand-in face and the text would overlap.
let faceLoaded = false;
let faceLoading: Promise<void> | null = null;
function whenFaceLoaded(): Promise<void> {
  faceLoading ??= (document.fonts?.load ? document.fonts.load(`10px ${detectedFont()}`).then(() => undefined) : Promise.resolve())
    .catch(() => undefined)
    .then(() => {
      faceLoaded = true;
    });
  return faceLoading;
}

/** A small terminal of a tile in the main terminal's face and colours, with its fit add-on, opened in `body`. */
export function openTileTerminal(body: HTMLElement, options: { fontSize: number; cursorBlink: boolean; scrollback: number }): { term: Terminal; fit: FitAddon } {
  const term = new Terminal({
    ...options,
    fontFamily: detectedFont(),
    theme: terminal?.options.theme ? { ...terminal.options.theme } : paletteFor(currentThemeName()),
    allowProposedApi: true,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(body);
  term.attachCustomKeyEventHandler((ev) => !keyTakenFromTerminal(ev, term.element));
  return { term, fit };
}

function swarmCreateTileTerm(sessionId: string, bodyEl: HTMLElement): Pick<Tile, 'term' | 'fit'> {
  const { term, fit } = openTileTerminal(bodyEl, { fontSize: 10, cursorBlink: false, scrollback: 200 });
  setTimeout(() => {
    const tile = swarmState.tiles.get(sessionId);
    if (tile && tile.term === term) fitTile(sessionId, tile);
  }, 0);
  return { term, fit };
}

function disposeTile(tile: Tile): void {
  try {
    tile.term.dispose();
  } catch {
    // already gone
  }
  tile.el.remove();
}

function buildTile(sessionId: string): HTMLElement {
  const tileEl = document.createElement('div');
  tileEl.className = 'swarm-tile';
  tileEl.dataset.sessionId = sessionId;
  const head = document.createElement('div');
  head.className = 'swarm-tile-head';
  const badge = document.createElement('span');
  badge.className = 'swarm-badge';
  const title = document.createElement('span');
  title.className = 'swarm-tile-title';
  const ring = document.createElement('span');
  ring.className = 'swarm-ring';
  const actions = document.createElement('span');
  actions.className = 'swarm-tile-actions';
  const interrupt = document.createElement('button');
  interrupt.className = 'swarm-tile-btn swarm-tile-interrupt';
  interrupt.textContent = '■';
  interrupt.title = 'Interrupt agent (Ctrl+C)';
  interrupt.addEventListener('click', (ev) => {
    ev.stopPropagation();
    send({ type: 'input', sessionId, data: '\u0003' });
    showToast('Sent Ctrl+C');
  });
  const close = document.createElement('button');
  close.className = 'swarm-tile-btn swarm-tile-close';
  close.textContent = '×';
  close.title = 'Close tab';
  close.addEventListener('click', (ev) => {
    ev.stopPropagation();
    send({ type: 'close-tab', sessionId });
  });
  actions.append(interrupt, close);
  head.append(badge, title, ring, actions);
  const body = document.createElement('div');
  body.className = 'swarm-tile-body';
  tileEl.append(head, body);
  tileEl.addEventListener('click', () => {
    swarmState.previousActiveTabId = activeTabId;
    swarmToggle(false);
    switchTab(sessionId);
  });
  return tileEl;
}

function refreshRing(sessionId: string, tile: Tile): void {
  const status = swarmStatus(sessionId);
  const ring = tile.el.querySelector('.swarm-ring');
  if (ring) {
    ring.className = `swarm-ring ${status}`;
    (ring as HTMLElement).title = status;
  }
  tile.el.classList.toggle('err', status === 'err');
}

export function swarmRenderTile(sessionId: string): void {
  const tab = gridTabs().find((t) => t.id === sessionId);
  const container = el('swarm-tiles');
  if (!tab || !container) return;
  let tile = swarmState.tiles.get(sessionId);
  if (!tile) {
    if (!faceLoaded) {
      void whenFaceLoaded().then(() => {
        if (swarmState.active) swarmRenderTile(sessionId);
      });
      return;
    }
    const tileEl = buildTile(sessionId);
    const bodyEl = tileEl.querySelector('.swarm-tile-body') as HTMLElement;
    // Tiles keep tab order; a placeholder cell makes way for a late tile.
    const firstPlaceholder = container.querySelector('.swarm-placeholder');
    container.insertBefore(tileEl, firstPlaceholder);
    firstPlaceholder?.remove();
    const { term, fit } = swarmCreateTileTerm(sessionId, bodyEl);
    tile = { term, fit, bodyEl, el: tileEl };
    swarmState.tiles.set(sessionId, tile);
    const buffer = swarmState.rawBuffers.get(sessionId);
    if (buffer) term.write(buffer);
  }
  const detected = swarmDetected.get(sessionId);
  const title = detected?.title || tab.title || 'Shell';
  const style = vendorStyle(detected ? detected.vendor : tab.title || '');
  const titleEl = tile.el.querySelector('.swarm-tile-title') as HTMLElement;
  titleEl.textContent = title;
  titleEl.title = title;
  const badge = tile.el.querySelector('.swarm-badge') as HTMLElement;
  badge.textContent = style.letter;
  badge.title = style.label;
  badge.style.background = style.color;
  refreshRing(sessionId, tile);
}

export function swarmUpdateStats(): void {
  const shown = gridTabs();
  let running = 0;
  let done = 0;
  let err = 0;
  for (const t of shown) {
    const s = swarmStatus(t.id);
    if (s === 'running') running += 1;
    else if (s === 'done') done += 1;
    else if (s === 'err') err += 1;
  }
  const set = (id: string, text: string) => {
    const e = el(id);
    if (e) e.textContent = text;
  };
  set('swarm-count', `${shown.length} agents`);
  set('swarm-running', `${running} running`);
  set('swarm-done', `${done} done`);
  set('swarm-err', `${err} err`);
}

export function swarmRenderAll(): void {
  const container = el('swarm-tiles');
  if (!container) return;
  if (!faceLoaded) {
    void whenFaceLoaded().then(() => {
      if (swarmState.active) swarmRenderAll();
    });
    return;
  }
  for (const id of closing) if (!tabs.some((t) => t.id === id)) closing.delete(id);
  swarmApplyLayout();
  const shown = gridTabs();
  const ids = new Set(shown.map((t) => t.id));
  for (const id of [...swarmState.tiles.keys()]) {
    if (!ids.has(id)) swarmDetected.delete(id);
  }
  for (const tile of swarmState.tiles.values()) disposeTile(tile);
  swarmState.tiles.clear();
  container.replaceChildren();
  for (const t of shown) swarmRenderTile(t.id);
  const empty = placeholderCount(swarmState.layout, shown.length);
  for (let i = 0; i < empty; i += 1) {
    const cell = document.createElement('div');
    cell.className = 'swarm-placeholder';
    cell.textContent = '·';
    container.appendChild(cell);
  }
  swarmUpdateStats();
}

// ---- Switching, filling, Kill all ------------------------------------------------------

function swarmFillToCapacity(): void {
  const capacity = layoutCapacity(swarmState.layout);
  if (capacity === null) return;
  const missing = capacity - gridTabs().length;
  for (let i = 0; i < missing; i += 1) {
    setTimeout(() => {
      send({ type: 'create-tab', cols: terminal.cols, rows: terminal.rows, title: `Tab ${tabs.length + 1}` });
    }, i * FILL_STAGGER_MS);
  }
}

let ringTimer: ReturnType<typeof setInterval> | null = null;

function refreshAllRings(): void {
  for (const [id, tile] of swarmState.tiles) refreshRing(id, tile);
  swarmUpdateStats();
}

export function swarmToggle(on?: boolean): void {
  const want = on === undefined ? !swarmState.active : on;
  if (want === swarmState.active) return;
  const grid = el('swarm-grid');
  const button = el('btn-swarm');
  if (want) {
    swarmState.active = true;
    document.body.classList.add('swarm-active');
    grid?.removeAttribute('hidden');
    button?.classList.add('active');
    send({ type: 'subscribe-all' });
    swarmRenderAll();
    swarmFillToCapacity();
    ringTimer ??= setInterval(refreshAllRings, RING_REFRESH_MS);
    return;
  }
  swarmState.active = false;
  send({ type: 'unsubscribe-all' });
  for (const tile of swarmState.tiles.values()) disposeTile(tile);
  swarmState.tiles.clear();
  el('swarm-tiles')?.replaceChildren();
  document.body.classList.remove('swarm-active');
  grid?.setAttribute('hidden', '');
  button?.classList.remove('active');
  if (ringTimer !== null) clearInterval(ringTimer);
  ringTimer = null;
  // The session shown next returns to the main terminal's size.
  setTimeout(() => sendResize(), 0);
}

export function swarmReturnToGrid(): void {
  swarmState.previousActiveTabId = null;
  updateBackToGridVisibility();
  swarmToggle(true);
}

export function updateBackToGridVisibility(): void {
  const button = el('btn-back-to-grid');
  if (!button) return;
  const show = swarmState.previousActiveTabId !== null && !swarmState.active;
  if (button.hidden === show) button.hidden = !show;
}

function swarmKillAll(): void {
  if (!confirm('Close all agent tabs and keep one fresh shell?')) return;
  // The grid's tabs only: hidden probe sessions belong to the usage feature.
  const [first, ...rest] = gridTabs();
  for (const t of rest) send({ type: 'close-tab', sessionId: t.id });
  if (!first) send({ type: 'create-tab', cols: terminal.cols, rows: terminal.rows, title: 'Shell' });
  for (const tile of swarmState.tiles.values()) disposeTile(tile);
  swarmState.tiles.clear();
  swarmDetected.clear();
  scannedStart.clear();
  swarmState.rawBuffers.clear();
  document.dispatchEvent(new CustomEvent(SWARM_KILLED_EVENT));
  showToast('Agents killed — 1 shell kept');
}

// ---- Page -----------------------------------------------------------------------

function buildGrid(grid: HTMLElement): void {
  const head = document.createElement('div');
  head.className = 'swarm-head';
  const title = document.createElement('span');
  title.className = 'swarm-title';
  title.textContent = 'Swarm';
  const counter = (id: string, cls: string, text: string) => {
    const s = document.createElement('span');
    s.id = id;
    s.className = `swarm-stat ${cls}`;
    s.textContent = text;
    return s;
  };
  const gridLabel = document.createElement('label');
  gridLabel.className = 'swarm-layout';
  gridLabel.append('Grid');
  const select = document.createElement('select');
  select.id = 'swarm-layout-select';
  for (const l of LAYOUTS) select.add(new Option(l.label, l.value));
  select.value = swarmState.layout;
  select.addEventListener('change', () => {
    swarmState.layout = select.value;
    swarmApplyLayout();
    if (swarmState.active) {
      swarmRenderAll();
      swarmFillToCapacity();
    }
  });
  gridLabel.append(select);
  const spacer = document.createElement('span');
  spacer.className = 'swarm-spacer';
  const kill = document.createElement('button');
  kill.id = 'btn-swarm-kill-all';
  kill.className = 'swarm-head-btn danger';
  kill.textContent = 'Kill all';
  kill.title = 'Close every agent tab and reset';
  kill.addEventListener('click', swarmKillAll);
  const exit = document.createElement('button');
  exit.id = 'btn-swarm-close';
  exit.className = 'swarm-head-btn';
  exit.textContent = 'Exit';
  exit.addEventListener('click', () => swarmToggle(false));
  head.append(
    title,
    counter('swarm-count', '', '0 agents'),
    counter('swarm-running', 'running', '0 running'),
    counter('swarm-done', 'done', '0 done'),
    counter('swarm-err', 'err', '0 err'),
    gridLabel,
    spacer,
    kill,
    exit,
  );
  const tilesEl = document.createElement('div');
  tilesEl.id = 'swarm-tiles';
  tilesEl.className = 'swarm-tiles';
  grid.replaceChildren(head, tilesEl);
  grid.setAttribute('hidden', '');
}

export function startGrid(): void {
  const grid = el('swarm-grid');
  if (!grid) return;
  buildGrid(grid);
  setHook('swarmFeedOutput', swarmFeedOutput);
  setHook('swarmMarkExited', swarmMarkExited);
  setHook('swarmRenderAll', swarmRenderAll);
  setHook('gridFitTiles', swarmFitTiles);
  setHook('gridIsShown', () => swarmState.active);
  el('btn-swarm')?.addEventListener('click', () => swarmToggle());
  el('btn-back-to-grid')?.addEventListener('click', swarmReturnToGrid);
  window.addEventListener(
    'keydown',
    (ev) => {
      if (ev.key !== 'Escape' || swarmState.previousActiveTabId === null || swarmState.active) return;
      ev.preventDefault();
      ev.stopPropagation();
      swarmReturnToGrid();
    },
    true,
  );
  setInterval(updateBackToGridVisibility, BACK_BUTTON_CHECK_MS);
  // A theme change repaints the tiles with the main terminal's new palette.
  new MutationObserver(() => {
    const theme = paletteFor(currentThemeName());
    for (const tile of swarmState.tiles.values()) tile.term.options.theme = { ...theme };
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  // The face, and the font probe behind it, load once start-up is over, so a
  // tile opened later finds them ready: the probe looks up two dozen
  // families, most of them missing on a given machine, and would hold up the
  // first prompt.
  setTimeout(() => void whenFaceLoaded(), FACE_PRELOAD_DELAY_MS);
  window.swarmState = swarmState;
  window.swarmDetected = swarmDetected;
  window.swarmToggle = swarmToggle;
  window.swarmApplyLayout = swarmApplyLayout;
}
