// The social results card as a PNG or a short recording, and the download
// every export ends with.
import { detectedFont } from '../terminal/hooks';
import { showToast } from '../workspace/page-helpers';
import { drawSocialCard } from './social-render';
import { ARENA_SOCIAL_FORMATS, arenaSocialDurationMs, parseExportPreset, PRESET_QUESTION, type SocialRatio } from './social-layout';
import { arenaState } from './state';

export type SocialKind = 'image' | 'video';

const DOWNLOAD_RELEASE_MS = 1500;
const VIDEO_FPS = 30;
// Preferred first: an MP4 plays everywhere the card is posted.
const VIDEO_TYPES = ['video/mp4;codecs=h264', 'video/mp4', 'video/webm;codecs=vp9', 'video/webm'];

/** The contest the exports name their files after. */
export const arenaContestId = (): string => arenaState.sessionId ?? window.__orvexArenaId ?? 'arena';

export function arenaDownloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
}

/** Asks for the preset; null when the answer was cancelled or empty. */
export function arenaExportPreset(defaultKind: SocialKind): { kind: string | null; format: SocialRatio } | null {
  const parsed = parseExportPreset(window.prompt(PRESET_QUESTION, `${defaultKind}-16x9`));
  return parsed && { kind: parsed.kind, format: parsed.ratio };
}

/** Draws the card `elapsedMs` into its timeline for the contest on the page. */
export function arenaRenderSocialFrame(ctx: CanvasRenderingContext2D, format: SocialRatio, elapsedMs: number): void {
  drawSocialCard(ctx, ARENA_SOCIAL_FORMATS[format], elapsedMs, arenaState, detectedFont());
}

// Canvas text falls back silently to another face while ours is still loading.
async function fontsReady(): Promise<void> {
  try {
    await Promise.all(['600', '700', '800', '900'].map((w) => document.fonts?.load(`${w} 40px ${detectedFont()}`)));
  } catch {
    // drawn with what is there
  }
}

function socialCanvas(format: SocialRatio): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } | null {
  const { width, height } = ARENA_SOCIAL_FORMATS[format];
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  return ctx ? { canvas, ctx } : null;
}

const toPng = (canvas: HTMLCanvasElement): Promise<Blob | null> =>
  new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob && blob.size > 0 ? blob : null), 'image/png');
    } catch {
      resolve(null);
    }
  });

export async function arenaExportSocialImage(format: SocialRatio): Promise<void> {
  const { label } = ARENA_SOCIAL_FORMATS[format];
  await fontsReady();
  const made = socialCanvas(format);
  if (made) arenaRenderSocialFrame(made.ctx, format, arenaSocialDurationMs(arenaState.contestants.length));
  const png = made ? await toPng(made.canvas) : null;
  if (!png) return showToast('Image export failed');
  arenaDownloadBlob(png, `${arenaContestId()}-${label}.png`);
  showToast(`Saved social image (${label})`);
}

function recorderType(): string | null {
  return VIDEO_TYPES.find((type) => MediaRecorder.isTypeSupported(type)) ?? null;
}

/** Records the card in real time; resolves with the recording, or null when it failed or came out empty. */
function recordCard(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, format: SocialRatio, type: string): Promise<Blob | null> {
  const duration = arenaSocialDurationMs(arenaState.contestants.length);
  return new Promise((resolve) => {
    let recorder: MediaRecorder;
    try {
      recorder = new MediaRecorder(canvas.captureStream(VIDEO_FPS), { mimeType: type });
    } catch {
      resolve(null);
      return;
    }
    const chunks: Blob[] = [];
    let failed = false;
    recorder.ondataavailable = (event) => {
      if (event.data && event.data.size > 0) chunks.push(event.data);
    };
    recorder.onerror = () => {
      failed = true;
    };
    recorder.onstop = () => {
      const blob = new Blob(chunks, { type });
      resolve(failed || blob.size === 0 ? null : blob);
    };
    let start = 0;
    let stopped = false;
    const stop = () => {
      if (stopped) return;
      stopped = true;
      arenaRenderSocialFrame(ctx, format, duration);
      // Two frame periods, so the stream carries the last frame before it ends.
      setTimeout(() => {
        try {
          recorder.stop();
        } catch {
          resolve(null);
        }
      }, 2000 / VIDEO_FPS);
    };
    const frame = (now: number) => {
      if (stopped) return;
      if (!start) start = now;
      const elapsed = now - start;
      if (elapsed >= duration) return stop();
      arenaRenderSocialFrame(ctx, format, elapsed);
      requestAnimationFrame(frame);
    };
    arenaRenderSocialFrame(ctx, format, 0);
    try {
      recorder.start(250);
    } catch {
      resolve(null);
      return;
    }
    requestAnimationFrame(frame);
    // A hidden window gets no animation frames: the clock still ends the recording.
    setTimeout(stop, duration + 1000);
  });
}

export async function arenaExportSocialVideo(format: SocialRatio): Promise<void> {
  if (typeof MediaRecorder === 'undefined' || typeof HTMLCanvasElement.prototype.captureStream !== 'function') {
    showToast('Video export unavailable here — saving PNG instead');
    return arenaExportSocialImage(format);
  }
  const type = recorderType();
  if (!type) {
    showToast('Video codec unavailable — saving PNG instead');
    return arenaExportSocialImage(format);
  }
  const { label } = ARENA_SOCIAL_FORMATS[format];
  await fontsReady();
  const made = socialCanvas(format);
  if (!made) return showToast('Video export failed');
  // Recorded canvases must be in the document for some engines to produce frames.
  made.canvas.style.cssText = 'position:fixed;left:-100000px;top:0;pointer-events:none';
  document.body.appendChild(made.canvas);
  let video: Blob | null;
  try {
    video = await recordCard(made.canvas, made.ctx, format, type);
  } finally {
    made.canvas.remove();
  }
  if (!video) return showToast('Video export failed');
  const mp4 = type.startsWith('video/mp4');
  arenaDownloadBlob(video, `${arenaContestId()}-${label}.${mp4 ? 'mp4' : 'webm'}`);
  showToast(`Saved ${mp4 ? 'MP4' : 'WEBM'} reveal (${label})`);
}
