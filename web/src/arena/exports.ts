// The contest's exports from the scoreboard: the Markdown report, the social
// card (image or video) and a contestant's deliverable as PNG.
import { showToast } from '../workspace/page-helpers';
import { apiFetch } from '../workspace/sidecar';
import type { Contestant } from './contestants';
import { arenaContestId, arenaDownloadBlob, arenaExportPreset, arenaExportSocialImage, arenaExportSocialVideo } from './social-export';
import { arenaKeepSnapshot, arenaKeptSnapshot, arenaSnapshotHtml, type ArenaPreviewAsset } from './snapshot';
import { arenaState } from './state';

// The size of a delivery's frame in a tile that is not on the page (or minimized).
const TILE_FRAME_FALLBACK = { width: 390, height: 844 };
const IMAGE_FALLBACK_SIDE = 1080;

async function answerError(res: Response): Promise<string> {
  try {
    const body = await res.json();
    if (body && typeof body.error === 'string' && body.error) return body.error;
  } catch {
    // not JSON
  }
  return `HTTP ${res.status}`;
}

/** "Export .md": the server's report saved as "<contest id>.md". */
export async function arenaExportMarkdown(): Promise<void> {
  const id = arenaContestId();
  let res: Response | null;
  try {
    res = await apiFetch(`/api/arena/${encodeURIComponent(id)}/export?format=md`);
  } catch {
    res = null;
  }
  if (!res) return showToast('Sidecar offline — export unavailable');
  // An error answer is never saved as if it were the report.
  if (!res.ok) return showToast(`Export failed: ${await answerError(res)}`);
  let text: string;
  try {
    text = await res.text();
  } catch {
    return showToast('Sidecar offline — export unavailable');
  }
  arenaDownloadBlob(new Blob([text], { type: 'text/markdown' }), `${id}.md`);
}

/** "Export social" (an image) and "Record MP4" (a video), after asking for the preset. */
export async function arenaExportSocial(kind: 'image' | 'video'): Promise<void> {
  const preset = arenaExportPreset(kind);
  if (!preset) return;
  // The button decides what is made, whatever kind the answer named.
  if (kind === 'image') await arenaExportSocialImage(preset.format);
  else await arenaExportSocialVideo(preset.format);
}

/**
 * The size the contestant's tile gives its delivery: the place below the tile's
 * head that the delivery, its code, the diff and the terminal take in turn.
 * Measured there rather than on the delivery's frame, which only stands while
 * the tile shows the delivery, so the picture is the same whatever the tile shows.
 */
function tileDeliverySize(letter: string): { width: number; height: number } {
  const tile = document.querySelector(`.arena-tile[data-letter="${CSS.escape(letter)}"]`);
  for (const place of tile?.querySelectorAll<HTMLElement>(':scope > .arena-artifact, :scope > .arena-tile-body') ?? []) {
    if (place.clientWidth > 0 && place.clientHeight > 0) return { width: place.clientWidth, height: place.clientHeight };
  }
  return TILE_FRAME_FALLBACK;
}

const svgLength = (value: string | null): number => {
  const m = /^\s*([\d.]+)\s*(px)?\s*$/.exec(value ?? '');
  return m ? Number(m[1]) : 0;
};

/**
 * An SVG's own size: its width and height in pixels, else its view box with the
 * longer side 1080 px; null when it gives neither. (An image element reports a
 * made-up 300 × 150 for such drawings.)
 */
function svgSize(markup: string): { width: number; height: number } | null {
  const root = new DOMParser().parseFromString(markup, 'image/svg+xml').documentElement;
  if (root.localName !== 'svg') return null;
  const width = svgLength(root.getAttribute('width'));
  const height = svgLength(root.getAttribute('height'));
  if (width > 0 && height > 0) return { width: Math.round(width), height: Math.round(height) };
  const box = (root.getAttribute('viewBox') ?? '').trim().split(/[\s,]+/).map(Number);
  if (box.length !== 4 || !(box[2] > 0) || !(box[3] > 0)) return null;
  const scale = IMAGE_FALLBACK_SIDE / Math.max(box[2], box[3]);
  return { width: Math.round(box[2] * scale), height: Math.round(box[3] * scale) };
}

/**
 * The delivery's image, fetched from its address. It is drawn from a blob: copy
 * because in the desktop window the companion server is another origin than
 * the page, and an image from there would taint the canvas.
 */
async function loadArtifactImage(url: string, kind: 'svg' | 'image'): Promise<{ image: HTMLImageElement; width: number; height: number } | null> {
  const res = await apiFetch(url, { cache: 'no-store' });
  if (!res?.ok) return null;
  const blob = await res.blob();
  const own = kind === 'svg' ? svgSize(await blob.text()) : null;
  const objectUrl = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = objectUrl;
    await image.decode();
    if (own) return { image, ...own };
    return { image, width: image.naturalWidth || IMAGE_FALLBACK_SIDE, height: image.naturalHeight || IMAGE_FALLBACK_SIDE };
  } finally {
    URL.revokeObjectURL(objectUrl);
  }
}

/** A picture of the contestant's deliverable, kept until the next delivery; null for kinds without one. */
export async function arenaContestantPreviewAsset(c: Contestant): Promise<ArenaPreviewAsset | null> {
  const artifact = c.artifact;
  const url = c.artifactUrl ?? artifact?.url;
  if (!artifact || !url) return null;
  const kind = artifact.kind;
  if (kind !== 'html' && kind !== 'svg' && kind !== 'image') return null;
  const kept = arenaKeptSnapshot(c.letter, url);
  if (kept) return kept;
  let asset: ArenaPreviewAsset | null = null;
  if (kind === 'html') {
    const frame = tileDeliverySize(c.letter);
    const shot = await arenaSnapshotHtml(url, { width: frame.width, minWidth: 320, maxWidth: 1600, height: frame.height, minHeight: 480, maxHeight: 2200 });
    if (shot) asset = { ...shot, kind, url };
  } else {
    const loaded = await loadArtifactImage(url, kind);
    if (loaded) asset = { ...loaded, kind, url };
  }
  if (asset) arenaKeepSnapshot(c.letter, asset);
  return asset;
}

function screenshotName(c: Contestant): string {
  const base = (c.artifact?.name ?? '').replace(/\.[^.]*$/, '');
  return `${base || `artifact-${c.letter}`}-${c.letter}.png`;
}

/** "PNG" of a scoreboard row. */
export async function arenaExportContestantScreenshot(letter: string): Promise<void> {
  const c = arenaState.contestants.find((x) => x.letter === letter);
  if (!c?.artifact) return showToast('No artifact available for this agent');
  if (!['html', 'svg', 'image'].includes(c.artifact.kind)) return showToast('Screenshot export unavailable for this artifact');
  try {
    const asset = await arenaContestantPreviewAsset(c);
    if (!asset) return showToast(`Screenshot export failed for Agent ${letter}`);
    const canvas = document.createElement('canvas');
    canvas.width = asset.width;
    canvas.height = asset.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return showToast('Screenshot export failed');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, asset.width, asset.height);
    ctx.drawImage(asset.image, 0, 0, asset.width, asset.height);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!png || png.size === 0) return showToast('Screenshot export failed');
    arenaDownloadBlob(png, screenshotName(c));
    showToast(`Saved screenshot for Agent ${letter}`);
  } catch {
    showToast(`Screenshot export failed for Agent ${letter}`);
  }
}
