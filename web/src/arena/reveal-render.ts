// Rendering a reveal clip: the deliverables' pictures, the manifest, the
// stage the scenes draw from, and the recording road this page can take.
import { apiFetch } from '../workspace/sidecar';
import { REVEAL_SETTINGS } from './reveal-captions';
import type { RevealImage } from './reveal-draw';
import { recordCanvas, recordFrameSteps, webmRecorderType, type RevealMp4 } from './reveal-record';
import { drawRevealFrame, type RevealEntrant, type RevealStage } from './reveal-scenes';
import { formatName, pickFormat, pickTemplate, rankContestants, sceneList, totalDuration, type RevealScene } from './reveal-timing';
import { arenaSnapshotHtml } from './snapshot';
import { arenaState } from './state';

export interface RevealContestantInput {
  letter: string;
  vendor: string;
  model: string;
  effort?: string;
  score?: number | null;
  winner?: boolean;
  firstByteAt?: number | null;
  doneAt?: number | null;
  _tokens?: number | null;
  artifactUrl?: string | null;
}

export interface RevealOptions {
  contestants: RevealContestantInput[];
  prompt?: string;
  winner?: RevealContestantInput | null;
  startedAt?: number | null;
  format?: string;
  channel?: string;
  template?: string;
  /** The contest the frame-by-frame road encodes for; the last started one when absent. */
  contestId?: string | null;
  signal?: AbortSignal;
}

// MP4s the server already made for a clip (the frame road makes the MP4 itself).
const savedClips = new WeakMap<Blob, RevealMp4>();
export const savedMp4Of = (clip: Blob): RevealMp4 | null => savedClips.get(clip) ?? null;

function imageFromUrl(url: string): Promise<RevealImage | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? { source: img, width: img.naturalWidth, height: img.naturalHeight } : null);
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

/** A deliverable's picture: the image itself, a snapshot of an HTML page, or null. */
export async function loadArtifactImage(url: string | null | undefined, objectUrls: string[] = []): Promise<RevealImage | null> {
  if (!url) return null;
  try {
    const res = await apiFetch(url);
    if (!res || !res.ok) return null;
    const type = (res.headers.get('content-type') ?? '').toLowerCase();
    if (type.startsWith('image/')) {
      const blobUrl = URL.createObjectURL(await res.blob());
      objectUrls.push(blobUrl);
      return await imageFromUrl(blobUrl);
    }
    if (type.includes('html')) {
      const shot = await arenaSnapshotHtml(url, { width: 1080, height: 1920, minHeight: 1080, maxHeight: 8000 });
      return shot ? { source: shot.image, width: shot.width, height: shot.height } : null;
    }
  } catch {
    // an unreadable deliverable shows as 📄
  }
  return null;
}

export function revealManifest(options: RevealOptions, scenes: RevealScene[], now = Date.now()) {
  const winner = options.winner ?? null;
  return {
    version: 1,
    generatedAt: now,
    format: formatName(options.format),
    channel: options.channel ?? REVEAL_SETTINGS.channel,
    prompt: options.prompt ?? '',
    startedAt: options.startedAt ?? null,
    winner: winner?.letter ?? null,
    contestants: options.contestants.map((c) => ({
      letter: c.letter,
      vendor: c.vendor,
      model: c.model,
      effort: c.effort ?? '',
      score: c.score ?? null,
      winner: !!c.winner,
      firstByteAt: c.firstByteAt ?? null,
      doneAt: c.doneAt ?? null,
      tokens: c._tokens || 0,
      artifactUrl: c.artifactUrl ?? null,
    })),
    scenes,
    totalDuration: totalDuration(scenes),
  };
}

/** Renders the clip: a WebM where the page records one, else the server's MP4 made from the drawn frames. */
export async function renderArenaReveal(options: RevealOptions): Promise<Blob> {
  const template = pickTemplate(options.template);
  const format = formatName(options.format);
  const { width: W, height: H } = pickFormat(format);
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  canvas.className = 'arena-reveal-canvas';
  document.body.appendChild(canvas);
  const objectUrls: string[] = [];
  try {
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D canvas');
    const vendorKeys = [...new Set(options.contestants.map((c) => c.vendor))];
    const [entrants, skull, brand, logo, vendorImages] = await Promise.all([
      Promise.all(
        options.contestants.map(
          async (c): Promise<RevealEntrant> => ({
            letter: c.letter,
            vendor: c.vendor,
            model: c.model ?? '',
            effort: c.effort ?? '',
            score: typeof c.score === 'number' ? c.score : null,
            winner: !!c.winner,
            firstByteAt: c.firstByteAt ?? null,
            doneAt: c.doneAt ?? null,
            tokens: c._tokens || 0,
            artifactUrl: c.artifactUrl ?? null,
            image: await loadArtifactImage(c.artifactUrl, objectUrls),
          }),
        ),
      ),
      imageFromUrl('/assets/skull.png'),
      imageFromUrl('/assets/orvexarena.png'),
      imageFromUrl('/assets/channellogo.png'),
      Promise.all(vendorKeys.map((key) => (['claude', 'codex', 'gemini', 'opencode', 'copilot'].includes(key) ? imageFromUrl(`/assets/vendors/${key}.png`) : null))),
    ]);
    const winnerLetter = options.winner?.letter ?? null;
    const stage: RevealStage = {
      W,
      H,
      template,
      entrants,
      ranked: rankContestants(entrants),
      winner: entrants.find((e) => e.letter === winnerLetter) ?? entrants.find((e) => e.winner) ?? entrants[0] ?? null,
      prompt: options.prompt ?? '',
      startedAt: options.startedAt ?? null,
      channel: options.channel ?? REVEAL_SETTINGS.channel,
      videoAddress: REVEAL_SETTINGS.videoAddress,
      images: { skull, brand, logo, vendors: Object.fromEntries(vendorKeys.map((key, i) => [key, vendorImages[i]])) },
      random: Math.random,
    };
    const scenes = sceneList(entrants.map((e) => e.letter));
    const total = totalDuration(scenes);
    const contestId = window.__orvexArenaId;
    if (contestId) {
      // Plain page fetch, and never waited for: the manifest is a by-product.
      void fetch(`/api/arena/${encodeURIComponent(contestId)}/reveal-manifest`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(revealManifest(options, scenes)),
      }).catch(() => {});
    }
    const draw = (elapsed: number) => drawRevealFrame(ctx, stage, scenes, elapsed);
    const type = webmRecorderType();
    if (type) return await recordCanvas(canvas, draw, total, type, options.signal);
    const id = options.contestId ?? window.__orvexArenaId ?? arenaState.sessionId;
    if (!id) throw new Error('no contest to save the video for');
    const saved = await recordFrameSteps(canvas, draw, total, { contestId: id, format, signal: options.signal });
    const res = await apiFetch(saved.url);
    if (!res || !res.ok) throw new Error('the saved MP4 could not be loaded');
    const clip = new Blob([await res.blob()], { type: 'video/mp4' });
    savedClips.set(clip, saved);
    return clip;
  } finally {
    canvas.remove();
    objectUrls.forEach((url) => URL.revokeObjectURL(url));
  }
}
