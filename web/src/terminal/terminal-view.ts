// The page's one main terminal view: construction, font choice, resizing,
// the filter on typed data and the keyboard shortcuts.
import { Terminal, type ITheme } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { ImageAddon } from '@xterm/addon-image';
import { detectFont, PAGE_FONT_FALLBACK } from './font-detect';
import { isTerminalReply } from './input-filter';
import { routeKey, shortcutKey } from './key-routes';
import { keyTakenFromTerminal, startKeyLayers } from './key-layers';
import { currentThemeName, DARK_TERMINAL_THEME, paletteFor } from './terminal-palettes';
import type { ClientMessage } from './protocol';
import type { TerminalBacklog } from './frame-pacing';
import { createParseProgress } from './parse-progress';

export { IS_MAC } from './key-routes';
export { detectFont, FONT_CANDIDATES } from './font-detect';

const RESIZE_DEBOUNCE_MS = 150;
const TILE_RESIZE_DEBOUNCE_MS = 120;

/** What the terminal view needs from the rest of the page. */
export interface TerminalActions {
  isConnected(): boolean;
  send(msg: ClientMessage): void;
  newTab(): void;
  closeActiveTab(): void;
  /** -1 previous, +1 next, wrapping around. */
  cycleTab(step: number): void;
  /** Zero-based entry of the tab list. */
  switchToIndex(index: number): void;
  toggleAssistant(): void;
  fitGridTiles(): void;
}

const noActions: TerminalActions = {
  isConnected: () => false,
  send: () => {},
  newTab: () => {},
  closeActiveTab: () => {},
  cycleTab: () => {},
  switchToIndex: () => {},
  toggleAssistant: () => {},
  fitGridTiles: () => {},
};
let actions: TerminalActions = noActions;

export let terminal: Terminal;
export let fitAddon: FitAddon;

// Start-up work that the first prompt does not need waits until the prompt is
// on screen, so that it does not hold the prompt up: at the latest this long
// after the terminal was built, for a shell that does not answer; at once on
// a page whose terminal shows no session.
const FIRST_OUTPUT_WAIT_MS = 1000;
let firstOutputShown: () => void = () => {};
/** Settles once the main terminal's first output is on screen, or it has waited long enough for it. */
export const firstOutputDrawn = new Promise<void>((resolve) => {
  firstOutputShown = resolve;
});
let fontFound: string | null = null;
// Output handed to the terminal that it has not parsed yet. The terminal
// parses in slices of about 12 ms, a quarter of a megabyte of plain text here:
// with more than that queued, a frame drawn now shows rows that scroll away
// before the next one.
const BEHIND_CHARS = 256 * 1024;
const outputProgress = createParseProgress(BEHIND_CHARS);

/** Writes text to the main terminal, counted until the terminal has parsed it. */
export function writeOutput(data: string): void {
  terminal.write(data, () => outputProgress.parsed(data.length));
  // Counted once taken: the terminal refuses output past its own bound by throwing.
  outputProgress.handed(data.length);
}

/** Calls `done` once the terminal has parsed everything written to it so far. */
export const whenOutputParsed = (done: () => void): void => outputProgress.whenParsed(done);

/** How far the main terminal is with the output written to it, for the page's frames. */
export const terminalBacklog: TerminalBacklog = outputProgress;

/**
 * The installed font the probe finds, for the grid's and the arena's tiles.
 * It is measured once, when first asked for (the grid asks once start-up is
 * over): the main terminal takes its family from the settings at once, and a
 * probe of two dozen families that are mostly missing would hold up the first
 * prompt.
 */
export function detectedFont(): string {
  fontFound ??= detectFont();
  return fontFound;
}

/** Gives the terminal a palette and redraws every row with it. */
export function paintTerminal(theme: ITheme): void {
  try {
    terminal.options.theme = theme;
    terminal.refresh(0, terminal.rows - 1);
  } catch {
    // not rendered yet
  }
}

/** Gives the terminal a fresh copy of the current theme's palette and redraws. */
export function forceTerminalThemeRefresh(): void {
  paintTerminal(paletteFor(currentThemeName()));
}

/** A face's line box and the ink of its tallest and deepest glyphs, in CSS pixels. */
export interface FaceMetrics {
  ascent: number;
  descent: number;
  inkAscent: number;
  inkDescent: number;
}

// Glyphs that reach furthest above and below the baseline in common faces.
const TALL_GLYPHS = 'WÉÅ';
const DEEP_GLYPHS = '_gjpqy';

/**
 * The terminal's line height that keeps every glyph of the face inside its
 * row. Each row clips its text and centres the face's line box in it, so ink
 * that reaches past the line box (the underscore of many faces at small
 * sizes) needs the same room added above and below. Whole pixels keep the
 * baseline on a pixel.
 */
export function lineHeightFor(m: FaceMetrics): number {
  const box = m.ascent + m.descent;
  if (!(box > 0)) return 1;
  const overhang = Math.max(0, Math.ceil(m.inkAscent - m.ascent), Math.ceil(m.inkDescent - m.descent));
  if (overhang === 0) return 1;
  // A hair over the exact ratio, so the terminal's own rounding down still reaches the whole pixel.
  return (box + 2 * overhang + 0.01) / box;
}

/** The metrics of the face a font list resolves to, or null where the canvas cannot tell. */
export function measureFace(fontFamily: string, fontSize: number): FaceMetrics | null {
  const ctx = document.createElement('canvas').getContext('2d');
  if (!ctx) return null;
  ctx.font = `${fontSize}px ${fontFamily}`;
  const line = ctx.measureText('W');
  if (typeof line.fontBoundingBoxAscent !== 'number' || typeof line.fontBoundingBoxDescent !== 'number') return null;
  return {
    ascent: line.fontBoundingBoxAscent,
    descent: line.fontBoundingBoxDescent,
    inkAscent: ctx.measureText(TALL_GLYPHS).actualBoundingBoxAscent,
    inkDescent: ctx.measureText(DEEP_GLYPHS).actualBoundingBoxDescent,
  };
}

/** Sets the row height of a terminal to fit its current face. */
export function fitCellToFace(term: Terminal): void {
  try {
    const { fontFamily, fontSize } = term.options;
    const metrics = measureFace(fontFamily ?? 'monospace', fontSize ?? 14);
    term.options.lineHeight = metrics ? lineHeightFor(metrics) : 1;
  } catch {
    // a terminal without a canvas keeps its row height
  }
}

/**
 * Gives the main terminal the row height of its face and fits its rows again:
 * rows counted for a lower row height end below the container, and the
 * container does not change size to tell the resize observer.
 */
function fitMainCellToFace(): void {
  fitCellToFace(terminal);
  fitTerminal();
}

/** Gives the main terminal a font and a row height that fits it. */
export function setTerminalFont(fontFamily: string, fontSize: number): void {
  terminal.options.fontSize = fontSize;
  terminal.options.fontFamily = fontFamily;
  fitMainCellToFace();
}

let resizeTimer: ReturnType<typeof setTimeout> | null = null;

/** Debounced refit of the main terminal; tells the session its new size. */
export function sendResize(): void {
  if (resizeTimer !== null) clearTimeout(resizeTimer);
  resizeTimer = setTimeout(() => {
    resizeTimer = null;
    fitTerminal();
    if (actions.isConnected()) actions.send({ type: 'resize', cols: terminal.cols, rows: terminal.rows });
  }, RESIZE_DEBOUNCE_MS);
}

export function fitTerminal(): void {
  try {
    fitAddon.fit();
  } catch {
    // hidden container: keep the last size
  }
}

// What a key press types is sent while its key-down is handled; the
// terminal's own replies come while output is parsed. F3 with a modifier
// types exactly the form of a cursor-position report, so data typed by a key
// is never taken for a reply.
let typingKey = false;

function onKey(ev: KeyboardEvent): boolean {
  if (keyTakenFromTerminal(ev, terminal.element)) return false;
  if (ev.type !== 'keydown') return true;
  const outcome = routeKey(ev, terminal.hasSelection());
  if (outcome === 'terminal') {
    typingKey = true;
    queueMicrotask(() => {
      typingKey = false;
    });
    return true;
  }
  const key = shortcutKey(ev);
  if (outcome === 'browser') {
    if (key === 'c') navigator.clipboard?.writeText(terminal.getSelection()).catch(() => {});
    return false;
  }
  ev.preventDefault();
  // The page-wide Mod+K listener must not toggle the assistant a second time.
  ev.stopPropagation();
  if (key === 't') actions.newTab();
  else if (key === 'w') actions.closeActiveTab();
  else if (key === 'k') actions.toggleAssistant();
  else if (key === '[' || key === '{') actions.cycleTab(-1);
  else if (key === ']' || key === '}') actions.cycleTab(1);
  else actions.switchToIndex(Number(key) - 1);
  return false;
}

/**
 * Builds the main terminal in "terminal-container"; call once. `font` is the
 * settings' family and size: a terminal built with another one would measure
 * its cells twice before the first prompt, once for each. `showsSessions` is
 * false on a page that attaches no session to it (the chat room's own window).
 */
export function createMainTerminal(container: HTMLElement, font = { family: PAGE_FONT_FALLBACK, size: 14 }, showsSessions = true): Terminal {
  // Before any feature adds its key listeners: see key-layers.ts.
  startKeyLayers(window);
  terminal = new Terminal({
    cursorBlink: true,
    fontSize: font.size,
    fontFamily: font.family,
    theme: { ...DARK_TERMINAL_THEME },
    allowProposedApi: true,
  });
  terminal.open(container);
  const firstParse = terminal.onWriteParsed(() => {
    firstParse.dispose();
    // The output is drawn in the next frame, at once or on the engine's clock;
    // the waiting work starts after the engine's frame that follows it.
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(firstOutputShown, 0)));
  });
  if (showsSessions) setTimeout(firstOutputShown, FIRST_OUTPUT_WAIT_MS);
  else firstOutputShown();
  fitAddon = new FitAddon();
  terminal.loadAddon(fitAddon);
  fitCellToFace(terminal);
  // A face that loads after the terminal was drawn (the bundled one) can be
  // deeper than the one measured first.
  document.fonts?.addEventListener('loadingdone', fitMainCellToFace);
  terminal.loadAddon(
    new ImageAddon({
      enableSizeReports: true,
      pixelLimit: 16777216,
      sixelSupport: true,
      sixelScrolling: true,
      sixelPaletteLimit: 256,
      sixelSizeLimit: 25000000,
      storageLimit: 128,
      showPlaceholder: true,
      iipSupport: true,
      iipSizeLimit: 20000000,
    }),
  );
  terminal.attachCustomKeyEventHandler(onKey);
  terminal.onData((data) => {
    if (!typingKey && isTerminalReply(data)) return;
    if (actions.isConnected()) actions.send({ type: 'input', data });
  });
  terminal.onResize(({ cols, rows }) => {
    if (actions.isConnected()) actions.send({ type: 'resize', cols, rows });
  });

  let tileTimer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener('resize', () => {
    sendResize();
    if (tileTimer !== null) clearTimeout(tileTimer);
    tileTimer = setTimeout(() => {
      tileTimer = null;
      try {
        actions.fitGridTiles();
      } catch {
        // a tile that cannot fit keeps its size
      }
    }, TILE_RESIZE_DEBOUNCE_MS);
  });
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => sendResize()).observe(container);
  setTimeout(sendResize, 200);
  setTimeout(forceTerminalThemeRefresh, 100);
  setTimeout(forceTerminalThemeRefresh, 500);
  return terminal;
}

export function bindTerminalActions(a: TerminalActions): void {
  actions = a;
}

declare global {
  interface Window {
    __forceTerminalThemeRefresh?: () => void;
  }
}
