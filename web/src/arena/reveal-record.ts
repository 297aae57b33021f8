// The two ways a reveal clip leaves the canvas, giving the same scenes and
// length: a live WebM recording where the page's recorder offers WebM, else
// frames drawn at fixed 1/30 s steps and encoded by the companion server.
import { apiFetch } from '../workspace/sidecar';
import { FPS, RECORD_BITS_PER_SECOND, frameCount } from './reveal-timing';

/** The server's answer for a saved MP4. */
export interface RevealMp4 {
  ok: true;
  url: string;
  path: string;
  size: number;
  width?: number;
  height?: number;
  duration?: number;
}

// JPEG quality of the frames the server encodes: near-lossless, as the x264
// pass is the one that should decide the file's size.
export const FRAME_JPEG_QUALITY = 0.9;
const FRAMES_PER_BATCH = 30;

const abortError = () => new DOMException('The render was cancelled', 'AbortError');

/** The WebM type the page's recorder can make from a canvas, or null. */
export function webmRecorderType(): string | null {
  if (typeof MediaRecorder === 'undefined' || typeof HTMLCanvasElement.prototype.captureStream !== 'function') return null;
  for (const type of ['video/webm;codecs=vp9', 'video/webm']) {
    try {
      if (MediaRecorder.isTypeSupported(type)) return type;
    } catch {
      // a recorder without type checks makes no WebM we can rely on
    }
  }
  return null;
}

/** Records the canvas in real time while `draw(elapsed)` paints each animation frame. */
export async function recordCanvas(canvas: HTMLCanvasElement, draw: (elapsed: number) => void, total: number, type: string, signal?: AbortSignal): Promise<Blob> {
  const stream = canvas.captureStream(FPS);
  const recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: RECORD_BITS_PER_SECOND });
  const chunks: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data && event.data.size > 0) chunks.push(event.data);
  };
  const stopped = new Promise<void>((resolve) => (recorder.onstop = () => resolve()));
  draw(0);
  // The clip's clock starts when the recorder does: its first frame is time zero.
  const started = new Promise<void>((resolve) => {
    recorder.onstart = () => resolve();
    setTimeout(resolve, 2000);
  });
  recorder.start(1000);
  await started;
  draw(0);
  await new Promise((resolve) => requestAnimationFrame(resolve));
  const start = performance.now();
  try {
    await new Promise<void>((resolve, reject) => {
      const tick = () => {
        if (signal?.aborted) return reject(abortError());
        const elapsed = (performance.now() - start) / 1000;
        if (elapsed >= total) return resolve();
        draw(elapsed);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    // The recording lasts until its last captured frame: paint the closing
    // frame once more at the very end so a slow page does not cut it short.
    draw(total - 0.001);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  } finally {
    if (recorder.state !== 'inactive') recorder.stop();
    await stopped;
    stream.getTracks().forEach((track) => track.stop());
  }
  return new Blob(chunks, { type: recorder.mimeType || type });
}

/** A companion server answer with `ok` true, or an error with its text (and hint). */
export async function answerOf(res: Response | null, fallback: string): Promise<Record<string, unknown>> {
  if (!res) throw new Error('the companion server is not reachable');
  let body: Record<string, unknown> = {};
  try {
    body = (await res.json()) as Record<string, unknown>;
  } catch {
    // not JSON: the status says enough
  }
  if (body.ok !== true) {
    const error = typeof body.error === 'string' && body.error ? body.error : `${fallback} (HTTP ${res.status})`;
    throw new Error(typeof body.hint === 'string' && body.hint ? `${error} (${body.hint})` : error);
  }
  return body;
}

/** A saved MP4 answer, or an error: a file the server did not confirm is never taken as saved. */
export function savedMp4(body: Record<string, unknown>): RevealMp4 {
  if (typeof body.url !== 'string' || typeof body.path !== 'string' || !(Number(body.size) > 0)) throw new Error('the server saved no video');
  return body as unknown as RevealMp4;
}

const toJpeg = (canvas: HTMLCanvasElement, quality: number) =>
  new Promise<Blob>((resolve, reject) =>
    canvas.toBlob((blob) => (blob && blob.size > 0 ? resolve(blob) : reject(new Error('the canvas gave no frame'))), 'image/jpeg', quality),
  );

// Each frame as the server reads it: its length in 4 bytes, big-endian, then the JPEG.
function frameBatch(frames: Blob[]): Blob {
  const parts: BlobPart[] = [];
  for (const frame of frames) {
    const head = new Uint8Array(4);
    new DataView(head.buffer).setUint32(0, frame.size);
    parts.push(head, frame);
  }
  return new Blob(parts, { type: 'application/octet-stream' });
}

export interface FrameRoadOptions {
  contestId: string;
  format: string;
  quality?: string;
  signal?: AbortSignal;
  jpegQuality?: number;
}

/** Draws every 1/30 s step and has the server encode the frames; resolves with the saved MP4. */
export async function recordFrameSteps(canvas: HTMLCanvasElement, draw: (elapsed: number) => void, total: number, options: FrameRoadOptions): Promise<RevealMp4> {
  const base = `/api/arena/${encodeURIComponent(options.contestId)}`;
  const frames = frameCount(total);
  const begun = await answerOf(
    await apiFetch(`${base}/reveal-begin`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ format: options.format, quality: options.quality ?? 'hd', frames }),
    }),
    'the frame encoder did not start',
  );
  const job = encodeURIComponent(String(begun.job));
  const perBatch = Math.max(1, Math.min(FRAMES_PER_BATCH, Number(begun.maxBatch) || FRAMES_PER_BATCH));
  let sending: Promise<unknown> = Promise.resolve();
  let sent = 0;
  try {
    let batch: Blob[] = [];
    for (let i = 0; i < frames; i += 1) {
      if (options.signal?.aborted) throw abortError();
      draw(i / FPS);
      batch.push(await toJpeg(canvas, options.jpegQuality ?? FRAME_JPEG_QUALITY));
      if (batch.length === perBatch || i === frames - 1) {
        // One batch travels while the next is drawn.
        await sending;
        const body = frameBatch(batch);
        const first = sent;
        sent += batch.length;
        batch = [];
        sending = apiFetch(`${base}/reveal-frames?job=${job}&first=${first}`, { method: 'POST', headers: { 'Content-Type': 'application/octet-stream' }, body }).then(
          (res) => answerOf(res, 'the frames were not taken'),
        );
        // Its failure is read at the next await; until then it is not unhandled.
        sending.catch(() => {});
      }
    }
    await sending;
    return savedMp4(await answerOf(await apiFetch(`${base}/reveal-end?job=${job}`, { method: 'POST' }), 'the video was not encoded'));
  } catch (err) {
    await sending.catch(() => {});
    void apiFetch(`${base}/reveal-cancel?job=${job}`, { method: 'POST' }).catch(() => {});
    throw err;
  }
}
