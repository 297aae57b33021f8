// Pictures of HTML deliverables. The delivery's own frame runs sandboxed in an
// opaque origin, so a picture is made from a copy of the document, never by
// reaching into that frame.
//
// The copy is laid out in a hidden frame of our own origin that runs no script
// and may load nothing (its policy allows inline styles and data: images
// only), measured, and drawn through an SVG foreign object. The SVG goes in as
// a data: address: a blob: one would taint the canvas it is drawn on.
import { apiFetch } from '../workspace/sidecar';

export interface ArenaSnapshot {
  image: HTMLImageElement;
  width: number;
  height: number;
}

/** A deliverable's picture as the exports keep it. */
export interface ArenaPreviewAsset extends ArenaSnapshot {
  kind: 'html' | 'svg' | 'image';
  url: string;
}

export interface SnapshotSize {
  /** Width of the frame the copy is laid out in; also the picture's width unless min/max widen the range. */
  width: number;
  minWidth?: number;
  maxWidth?: number;
  /** Height of the frame the copy is laid out in. */
  height: number;
  minHeight: number;
  maxHeight: number;
}

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const LAYOUT_TIMEOUT_MS = 4000;
const COPY_POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:";
const POLICY_MARK = 'data-orvex-snapshot';

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The copy as the hidden frame gets it: no scripts (nor what stands in for them), no meta directives of its own, our policy first. */
export function snapshotSource(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  doc.querySelectorAll('script, noscript, meta[http-equiv], base').forEach((node) => node.remove());
  if (!doc.body || (doc.body.childElementCount === 0 && !doc.body.textContent?.trim())) return null;
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', COPY_POLICY);
  policy.setAttribute(POLICY_MARK, '');
  doc.head.prepend(policy);
  return `<!DOCTYPE html>${doc.documentElement.outerHTML}`;
}

/** The laid-out document as XHTML for a foreign object, scripts removed and the namespace on its root. */
export function snapshotMarkup(root: Element, rootStyle = ''): string {
  const clone = root.cloneNode(true) as Element;
  clone.querySelectorAll(`script, [${POLICY_MARK}]`).forEach((node) => node.remove());
  if (rootStyle) clone.setAttribute('style', `${clone.getAttribute('style') ?? ''};${rootStyle}`);
  const markup = new XMLSerializer().serializeToString(clone);
  if (/^<html\b[^>]*\sxmlns=/.test(markup)) return markup;
  return markup.replace(/^<html\b/, `<html xmlns="${XHTML_NS}"`);
}

export function snapshotSvgUrl(markup: string, width: number, height: number): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<foreignObject x="0" y="0" width="${width}" height="${height}">${markup}</foreignObject></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function layoutFrame(source: string, size: SnapshotSize): Promise<HTMLIFrameElement> {
  const frame = document.createElement('iframe');
  // Same origin so we may read the layout; no allow-scripts, so nothing in the copy runs.
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = `position:fixed;left:-100000px;top:0;width:${size.width}px;height:${size.height}px;border:0;opacity:0;pointer-events:none`;
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      resolve(frame);
    };
    const timer = setTimeout(done, LAYOUT_TIMEOUT_MS);
    frame.addEventListener('load', done, { once: true });
    frame.srcdoc = source;
    document.body.appendChild(frame);
  });
}

// A page paints its body's background over the whole window; inside a foreign
// object nothing carries it up, so the root gets it, over the picture's height.
function canvasStyle(doc: Document, height: number): string {
  const view = doc.defaultView;
  if (!view || !doc.body) return '';
  const transparent = (style: CSSStyleDeclaration) => style.backgroundImage === 'none' && /^(transparent|rgba\(0, 0, 0, 0\))$/.test(style.backgroundColor);
  const rootStyle = view.getComputedStyle(doc.documentElement);
  const bodyStyle = view.getComputedStyle(doc.body);
  // The root of a window holds its children's margins; a foreign object's content does not, unless told.
  const min = `display:flow-root;min-height:${height}px`;
  if (!transparent(rootStyle) || transparent(bodyStyle)) return min;
  return `${min};background-color:${bodyStyle.backgroundColor};background-image:${bodyStyle.backgroundImage}`;
}

async function loadImage(src: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.decoding = 'sync';
  image.src = src;
  await image.decode();
  return image;
}

export async function arenaSnapshotHtml(url: string, size: SnapshotSize): Promise<ArenaSnapshot | null> {
  let frame: HTMLIFrameElement | null = null;
  try {
    const res = await apiFetch(url, { cache: 'no-store' });
    if (!res?.ok) return null;
    const source = snapshotSource(await res.text());
    if (!source) return null;
    frame = await layoutFrame(source, size);
    const doc = frame.contentDocument;
    if (!doc?.documentElement || !doc.body) return null;
    const root = doc.documentElement;
    const width = Math.round(clamp(root.scrollWidth || size.width, size.minWidth ?? size.width, size.maxWidth ?? size.width));
    const height = Math.round(clamp(Math.max(root.scrollHeight, doc.body.scrollHeight) || size.height, size.minHeight, size.maxHeight));
    const image = await loadImage(snapshotSvgUrl(snapshotMarkup(root, canvasStyle(doc, height)), width, height));
    return { image, width, height };
  } catch {
    return null;
  } finally {
    frame?.remove();
  }
}

// ---- Pictures kept per contestant --------------------------------------------------

const snapshots = new Map<string, ArenaPreviewAsset>();

/** The kept picture of a contestant's deliverable, when it is of the delivery at `url`. */
export function arenaKeptSnapshot(letter: string, url: string): ArenaPreviewAsset | null {
  const kept = snapshots.get(letter);
  return kept && kept.url === url ? kept : null;
}

export function arenaKeepSnapshot(letter: string, asset: ArenaPreviewAsset): void {
  snapshots.set(letter, asset);
}

/** Forgets a contestant's cached picture (a new delivery replaces the old). */
export function arenaForgetSnapshot(letter: string): void {
  snapshots.delete(letter);
}
