// Badges over pipe tables in the terminal, offering the spreadsheet view.
// Scans read only the visible rows, once output has been quiet for a second,
// and again after renders while quiet (so badges follow scrolling).
import { terminal } from '../terminal/hooks';
import { afterQuiet } from './quiet';
import { getLineText, isAlternateScreen, viewportTop } from './screen';
import { openSheet } from './sheet';
import { findTables } from './tables';

const QUIET_MS = 1000;
const BADGE_LIFT_PX = 22;

export const activeTableBadges = new Map<string, HTMLElement>();
export let overlaysEnabled = true;
let layer: HTMLElement | null = null;

function overlayLayer(): HTMLElement | null {
  if (layer && layer.isConnected) return layer;
  const container = document.getElementById('terminal-container');
  if (!container) return null;
  if (getComputedStyle(container).position === 'static') container.style.position = 'relative';
  layer = document.createElement('div');
  layer.className = 'table-overlay-layer';
  container.appendChild(layer);
  return layer;
}

function screenBox(): { cellW: number; cellH: number; left: number; top: number } {
  const screen = document.querySelector<HTMLElement>('#terminal-container .xterm-screen');
  const container = document.getElementById('terminal-container');
  if (!screen || !container || terminal.cols === 0 || terminal.rows === 0) return { cellW: 8, cellH: 17, left: 0, top: 0 };
  const s = screen.getBoundingClientRect();
  const c = container.getBoundingClientRect();
  return { cellW: s.width / terminal.cols, cellH: s.height / terminal.rows, left: s.left - c.left, top: s.top - c.top };
}

export function clearTableBadges(): void {
  for (const badge of activeTableBadges.values()) badge.remove();
  activeTableBadges.clear();
}

function makeBadge(rows: number, onOpen: () => void): HTMLElement {
  const badge = document.createElement('button');
  badge.className = 'table-badge';
  const icon = document.createElement('i');
  icon.className = 'icon-table';
  badge.append(icon, ` ${rows} rows · Open spreadsheet`);
  badge.addEventListener('click', (ev) => {
    ev.stopPropagation();
    onOpen();
  });
  requestAnimationFrame(() => badge.classList.add('show'));
  return badge;
}

export function scanTableOverlays(): void {
  if (!overlaysEnabled) {
    clearTableBadges();
    return;
  }
  const host = overlayLayer();
  if (!host) return;
  const top = viewportTop();
  const lines: string[] = [];
  for (let i = 0; i < terminal.rows; i += 1) lines.push(getLineText(top + i));
  const box = screenBox();
  const seen = new Set<string>();
  for (const table of findTables(lines)) {
    const key = `tbl-${top + table.start}`;
    seen.add(key);
    let badge = activeTableBadges.get(key);
    if (!badge) {
      const data = { headers: table.headers, rows: table.rows };
      badge = makeBadge(table.rows.length, () => openSheet(data));
      badge.style.left = `${box.left + 4}px`;
      host.appendChild(badge);
      activeTableBadges.set(key, badge);
    }
    // A table on the top row keeps its badge inside the terminal, where it can be clicked.
    badge.style.top = `${Math.max(0, box.top + table.start * box.cellH - BADGE_LIFT_PX)}px`;
  }
  for (const [key, badge] of activeTableBadges) {
    if (seen.has(key)) continue;
    badge.remove();
    activeTableBadges.delete(key);
  }
}

export function setOverlaysEnabled(on?: boolean): void {
  overlaysEnabled = on === undefined ? !overlaysEnabled : on;
  document.getElementById('btn-toggle-overlays')?.classList.toggle('active', overlaysEnabled);
  if (!overlaysEnabled) clearTableBadges();
  else if (!isAlternateScreen()) scanTableOverlays();
}

export function startTableOverlays(): void {
  const quiet = afterQuiet(QUIET_MS, () => {
    if (isAlternateScreen()) clearTableBadges();
    else scanTableOverlays();
  });
  terminal.onWriteParsed(() => quiet.noteWrite());
  let framePending = false;
  terminal.onRender(() => {
    if (framePending || performance.now() - quiet.lastWrite() <= QUIET_MS) return;
    framePending = true;
    requestAnimationFrame(() => {
      framePending = false;
      if (!isAlternateScreen()) scanTableOverlays();
    });
  });
  document.getElementById('btn-toggle-overlays')?.classList.toggle('active', overlaysEnabled);
}
