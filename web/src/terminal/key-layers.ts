// Where a key goes while a dialog, an overlay or a panel is open over the
// terminals. A layer is marked by the attribute `data-key-layer` on its root
// and counts as open while it is displayed:
// - "dialog": every key is the dialog's; a terminal under it gets none, and
//   one inside it (the arena's tiles) only while no open dialog stands above;
// - "panel": it sits beside the terminal and closes on Escape from anywhere,
//   so Escape is the panel's and every other key still types.
// The decision is taken when the key starts on its way through the page,
// before any listener has closed a layer: a dialog that closes on Escape in
// the capture phase must not leave that same Escape to the shell.

export const KEY_LAYER_ATTR = 'data-key-layer';

type LayerKind = 'dialog' | 'panel';

interface OpenLayer {
  el: Element;
  kind: LayerKind;
  level: number;
}

// Asked on every key press: styles alone, so that no key forces a layout.
function isShown(el: Element): boolean {
  if (!el.isConnected) return false;
  const style = getComputedStyle(el);
  return style.display !== 'none' && style.visibility !== 'hidden';
}

function openLayers(doc: Document): OpenLayer[] {
  const open: OpenLayer[] = [];
  for (const el of Array.from(doc.querySelectorAll(`[${KEY_LAYER_ATTR}]`))) {
    const kind = el.getAttribute(KEY_LAYER_ATTR);
    if ((kind !== 'dialog' && kind !== 'panel') || !isShown(el)) continue;
    const level = Number.parseInt(getComputedStyle(el).zIndex, 10);
    open.push({ el, kind, level: Number.isFinite(level) ? level : 0 });
  }
  return open;
}

/** Whether an open layer takes this key from a terminal whose element is `terminalEl`. */
export function layerTakesKey(ev: KeyboardEvent, terminalEl: Element | null | undefined): boolean {
  const doc = terminalEl?.ownerDocument ?? (typeof document !== 'undefined' ? document : null);
  if (!doc) return false;
  const open = openLayers(doc);
  if (open.length === 0) return false;
  if (ev.key === 'Escape' && open.some((l) => l.kind === 'panel')) return true;
  const dialogs = open.filter((l) => l.kind === 'dialog');
  if (dialogs.length === 0) return false;
  const home = terminalEl ? dialogs.find((l) => l.el.contains(terminalEl)) : undefined;
  if (!home) return true;
  return dialogs.some((l) => l !== home && !home.el.contains(l.el) && l.level > home.level);
}

// The decision for the key event now on its way, taken before anything else saw it.
let decided: { ev: Event; taken: boolean } | null = null;

/**
 * Takes each key's decision first, in the window's capture phase. Call once,
 * before any other key listener is added to the window.
 */
export function startKeyLayers(win: Window): void {
  const decide = (ev: KeyboardEvent) => {
    const terminalEl = ev.target instanceof Element ? ev.target.closest('.xterm') : null;
    decided = { ev, taken: terminalEl !== null && layerTakesKey(ev, terminalEl) };
  };
  win.addEventListener('keydown', decide, true);
  win.addEventListener('keypress', decide, true);
}

/**
 * Whether a terminal must leave this key alone: call from the terminal's key
 * handler. A key taken from the terminal also loses its default action, so
 * the browser does not type it into the terminal's input either; the layer's
 * own listeners still see it.
 */
export function keyTakenFromTerminal(ev: KeyboardEvent, terminalEl: Element | null | undefined): boolean {
  const taken = decided?.ev === ev ? decided.taken : layerTakesKey(ev, terminalEl);
  if (taken) ev.preventDefault();
  return taken;
}
