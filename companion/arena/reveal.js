// The reveal video's server side: the scene manifest, and the MP4 made by
// ffmpeg either from the page's WebM recording or from the frames a page
// without a WebM recorder draws one by one and sends as JPEG.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { readBodyBytes, sendJson } from '../http.js';
import { readContestId } from './contests.js';
import { findOnPath, run } from './run.js';

export const REVEAL_FORMATS = { portrait: [1080, 1920], square: [1080, 1080], landscape: [1920, 1080] };
// x264 settings per quality: quick enough to run beside the terminals, sharp
// enough for the platforms' own re-encode.
export const REVEAL_QUALITIES = { hd: { crf: '20', preset: 'veryfast' } };
export const REVEAL_FPS = 30;

const MAX_MANIFEST_BYTES = 256 * 1024;
export const MAX_VIDEO_BYTES = 256 * 1024 * 1024;
// Recordings on their way to disk at once, whichever contests they are for:
// with the size cap, this bounds what uploads can take of the disk.
export const MAX_UPLOADS = 2;
// A contest has at most six contestants: 24.6 s + 6 × 3 s of scenes.
const MAX_SECONDS = 60;
export const MAX_FRAMES = REVEAL_FPS * MAX_SECONDS;
export const MAX_FRAME_BYTES = 4 * 1024 * 1024;
export const MAX_BATCH_FRAMES = 60;
const MAX_BATCH_BYTES = 64 * 1024 * 1024;
const ENCODE_TIMEOUT_MS = 5 * 60 * 1000;
// A page that stops sending frames (closed, crashed) frees the contest again.
const FRAME_IDLE_MS = 60 * 1000;
const STDERR_KEEP = 16 * 1024;
const ERROR_TEXT_MAX = 1200;

const NO_FFMPEG = { error: 'ffmpeg not found', hint: 'install ffmpeg with scripts/install-deps' };

// The last lines of ffmpeg's complaint, short enough for a notice.
export function ffmpegErrorText(stderr) {
  const lines = String(stderr ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter(Boolean);
  const text = lines.slice(-4).join(' · ');
  return text.length > ERROR_TEXT_MAX ? `…${text.slice(-ERROR_TEXT_MAX)}` : text;
}

/** The x264 encoding of one reveal format: fixed size and rate, square pixels, MP4 that plays while it loads. */
export function encodeArgs(format, quality, seconds = null) {
  const [width, height] = REVEAL_FORMATS[format];
  const q = REVEAL_QUALITIES[quality];
  // A live recording runs on the page's clock and can end a little early or
  // late; with the clip's length known, its last frame is held or cut to it.
  const length = seconds ? [',tpad=stop_mode=clone:stop_duration=2', ['-t', seconds.toFixed(3)]] : ['', []];
  return [
    '-an',
    // Browsers record full-range video; players expect the TV range H.264 uses.
    '-vf', `scale=${width}:${height}:out_range=tv,format=yuv420p,setsar=1${length[0]}`,
    ...length[1],
    '-color_range', 'tv',
    '-r', String(REVEAL_FPS),
    '-c:v', 'libx264',
    '-preset', q.preset,
    '-crf', q.crf,
    '-pix_fmt', 'yuv420p',
    '-threads', '4',
    '-movflags', '+faststart',
    '-f', 'mp4',
  ];
}

/**
 * Splits a batch of frames: each one a 4-byte big-endian length and that many
 * bytes of JPEG. {frames} or {error}.
 */
export function splitFrames(buffer) {
  const frames = [];
  let offset = 0;
  while (offset < buffer.length) {
    if (offset + 4 > buffer.length) return { error: 'Truncated frame batch' };
    const length = buffer.readUInt32BE(offset);
    offset += 4;
    if (length < 4 || length > MAX_FRAME_BYTES) return { error: 'Frame size out of range' };
    if (offset + length > buffer.length) return { error: 'Truncated frame batch' };
    const frame = buffer.subarray(offset, offset + length);
    if (frame[0] !== 0xff || frame[1] !== 0xd8) return { error: 'A frame is not a JPEG image' };
    frames.push(frame);
    offset += length;
    if (frames.length > MAX_BATCH_FRAMES) return { error: `At most ${MAX_BATCH_FRAMES} frames per batch` };
  }
  if (frames.length === 0) return { error: 'Empty frame batch' };
  return { frames };
}

function readChoice(params, name, list, fallback) {
  const value = params.get(name) ?? fallback;
  return Object.hasOwn(list, value ?? '') ? { value } : { error: `Unknown ${name}: ${value ?? '(none)'}` };
}

// The clip length the page announced in its manifest for this format, or null.
function manifestLength(dir, format) {
  try {
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'reveal-manifest.json'), 'utf8'));
    const seconds = manifest?.totalDuration;
    return manifest?.format === format && typeof seconds === 'number' && seconds > 0 && seconds <= MAX_SECONDS ? seconds : null;
  } catch {
    return null;
  }
}

async function probeVideo(file) {
  const ffprobe = findOnPath('ffprobe');
  if (!ffprobe) return {};
  const r = await run(ffprobe, ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height:format=duration', '-of', 'json', file], {
    timeout: 30000,
  });
  if (r.code !== 0) return { error: ffmpegErrorText(r.stderr) || 'unreadable video' };
  try {
    const info = JSON.parse(r.stdout);
    const stream = info.streams?.[0];
    if (!stream) return { error: 'no video stream' };
    return { width: stream.width, height: stream.height, duration: Number(info.format?.duration) };
  } catch {
    return { error: 'unreadable video' };
  }
}

// The request body streamed into `file` (0600), never whole in memory:
// {size}, {tooLarge} or {error}. A file cut short is removed.
function receiveToFile(req, file, limit) {
  return new Promise((resolve) => {
    let size = 0;
    let done = false;
    const out = fs.createWriteStream(file, { mode: 0o600 });
    // The file may be opened only after a failure is known: it is removed once closed.
    const finish = (result) => {
      if (done) return;
      done = true;
      req.unpipe(out);
      const remove = () => fs.rm(file, { force: true }, () => resolve(result));
      if (out.closed) return remove();
      out.once('close', remove);
      out.destroy();
    };
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size <= limit) return;
      finish({ tooLarge: true });
      // The rest is read and dropped, so the answer still reaches the client.
      req.resume();
    });
    req.on('aborted', () => finish({ error: true }));
    req.on('error', () => finish({ error: true }));
    out.on('error', (err) => finish({ error: true, message: err.message }));
    out.on('finish', () => {
      if (done) return;
      done = true;
      resolve({ size });
    });
    req.pipe(out);
  });
}

/**
 * `contestExists(id)` says whether a contest was started here: only those take
 * reveal uploads, so a request cannot make folders or fill the disk for ids
 * of its own choosing.
 */
export function createReveal(ctx, { contestExists = () => true } = {}) {
  const contestDir = (id) => path.join(ctx.home, '.orvex', 'arena', id);
  const mp4Name = (id, format) => `orvexarena-${id}-${format}.mp4`;
  // Contests with an encode running: one at a time each, whichever road.
  const busy = new Set();
  const frameJobs = new Map();
  let uploads = 0;

  const fail = (res, status, error, hint) => sendJson(res, status, { ok: false, error, ...(hint ? { hint } : {}) });

  // A finished encode at `tmp` becomes the contest's MP4 of that format, but
  // only when it is a real, readable video: an empty or broken file is never
  // reported as saved.
  async function publish(id, format, quality, tmp) {
    let size = 0;
    try {
      size = fs.statSync(tmp).size;
    } catch {
      return { error: 'ffmpeg wrote no video' };
    }
    if (size === 0) {
      fs.rmSync(tmp, { force: true });
      return { error: 'ffmpeg wrote an empty video' };
    }
    const info = await probeVideo(tmp);
    if (info.error || !(info.duration > 0)) {
      fs.rmSync(tmp, { force: true });
      return { error: `The MP4 is not playable: ${info.error ?? 'no duration'}` };
    }
    const file = path.join(contestDir(id), mp4Name(id, format));
    // ffmpeg makes its file as the umask says; the contest's files are the user's alone.
    fs.chmodSync(tmp, 0o600);
    fs.renameSync(tmp, file);
    return {
      ok: true,
      url: `/api/arena/${id}/reveal-video?format=${format}`,
      path: file,
      name: mp4Name(id, format),
      format,
      quality,
      size,
      width: info.width,
      height: info.height,
      duration: info.duration,
    };
  }

  async function saveManifest(req, res, id) {
    const body = await readBodyBytes(req, MAX_MANIFEST_BYTES);
    if (body.tooLarge) return fail(res, 413, 'Manifest too large');
    if (body.error) return fail(res, 400, 'Could not read the request');
    let manifest;
    try {
      manifest = JSON.parse(body.buffer.toString('utf8'));
    } catch {
      return fail(res, 400, 'Invalid request: not JSON');
    }
    if (!manifest || typeof manifest !== 'object' || Array.isArray(manifest) || !Array.isArray(manifest.scenes)) {
      return fail(res, 400, 'Invalid manifest');
    }
    const file = path.join(contestDir(id), 'reveal-manifest.json');
    try {
      fs.mkdirSync(contestDir(id), { recursive: true, mode: 0o700 });
      const temp = `${file}.${process.pid}.tmp`;
      fs.writeFileSync(temp, `${JSON.stringify(manifest, null, 2)}\n`, { mode: 0o600 });
      fs.renameSync(temp, file);
    } catch (err) {
      return fail(res, 500, `Could not save the manifest: ${err.message}`);
    }
    sendJson(res, 200, { ok: true, path: file });
  }

  // POST /reveal?format=&quality=&mp4=1 with the WebM recording as the body.
  async function saveRecording(req, res, id, params) {
    const format = readChoice(params, 'format', REVEAL_FORMATS);
    const quality = readChoice(params, 'quality', REVEAL_QUALITIES, 'hd');
    if (format.error || quality.error) {
      req.resume();
      return fail(res, 400, format.error ?? quality.error);
    }
    const tooLarge = `Video too large: at most ${MAX_VIDEO_BYTES / 1024 / 1024} MiB`;
    if (Number(req.headers['content-length']) > MAX_VIDEO_BYTES) {
      req.resume();
      return fail(res, 413, tooLarge);
    }
    if (busy.has(id)) {
      req.resume();
      return fail(res, 409, 'A reveal video of this contest is being encoded already');
    }
    if (uploads >= MAX_UPLOADS) {
      req.resume();
      return fail(res, 409, `${MAX_UPLOADS} reveal videos are being uploaded already: try again when one is done`);
    }
    busy.add(id);
    uploads += 1;
    let receiving = true;
    try {
      const dir = contestDir(id);
      fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
      const webm = path.join(dir, `reveal-${format.value}.webm`);
      const part = path.join(dir, `.reveal-${format.value}.webm.${process.pid}.part`);
      const body = await receiveToFile(req, part, MAX_VIDEO_BYTES);
      uploads -= 1;
      receiving = false;
      if (body.tooLarge) return fail(res, 413, tooLarge);
      if (body.error) return fail(res, body.message ? 500 : 400, body.message ? `Could not save the video: ${body.message}` : 'Could not read the request');
      if (body.size === 0) {
        fs.rmSync(part, { force: true });
        return fail(res, 400, 'Empty video: nothing was recorded');
      }
      fs.renameSync(part, webm);
      if (params.get('mp4') !== '1') {
        return sendJson(res, 200, { ok: true, path: webm, format: format.value, size: body.size });
      }
      const ffmpeg = findOnPath('ffmpeg');
      if (!ffmpeg) return fail(res, 500, NO_FFMPEG.error, NO_FFMPEG.hint);
      const tmp = path.join(dir, `.${mp4Name(id, format.value)}.${process.pid}.part`);
      const seconds = manifestLength(dir, format.value);
      const r = await run(ffmpeg, ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y', '-i', webm, ...encodeArgs(format.value, quality.value, seconds), tmp], {
        timeout: ENCODE_TIMEOUT_MS,
      });
      if (r.timedOut || r.code !== 0) {
        fs.rmSync(tmp, { force: true });
        if (r.timedOut) return fail(res, 500, 'ffmpeg took too long', `more than ${ENCODE_TIMEOUT_MS / 60000} minutes`);
        return fail(res, 500, `ffmpeg failed: ${ffmpegErrorText(r.stderr) || r.error || `exit code ${r.code}`}`);
      }
      const saved = await publish(id, format.value, quality.value, tmp);
      if (saved.error) return fail(res, 500, saved.error);
      sendJson(res, 200, saved);
    } catch (err) {
      fail(res, 500, `Could not save the video: ${err.message}`);
    } finally {
      if (receiving) uploads -= 1;
      busy.delete(id);
    }
  }

  function endJob(job) {
    clearTimeout(job.idleTimer);
    if (job.child.exitCode === null && job.child.signalCode === null) job.child.kill('SIGKILL');
    if (frameJobs.get(job.id) !== job) return;
    fs.rmSync(job.tmp, { force: true });
    frameJobs.delete(job.id);
    busy.delete(job.id);
  }

  function touch(job) {
    clearTimeout(job.idleTimer);
    job.idleTimer = setTimeout(() => endJob(job), FRAME_IDLE_MS);
    job.idleTimer.unref?.();
  }

  const jobError = (job, fallback) => `ffmpeg failed: ${ffmpegErrorText(job.stderr) || fallback}`;

  // POST /reveal-begin {format, quality, frames}: starts ffmpeg reading JPEG frames.
  async function beginFrames(req, res, id) {
    const body = await readBodyBytes(req, 4096);
    let spec;
    try {
      spec = JSON.parse(body.buffer?.toString('utf8') ?? '');
    } catch {
      return fail(res, 400, 'Invalid request: not JSON');
    }
    const params = new URLSearchParams();
    if (typeof spec?.format === 'string') params.set('format', spec.format);
    if (typeof spec?.quality === 'string') params.set('quality', spec.quality);
    const format = readChoice(params, 'format', REVEAL_FORMATS);
    const quality = readChoice(params, 'quality', REVEAL_QUALITIES, 'hd');
    if (format.error || quality.error) return fail(res, 400, format.error ?? quality.error);
    const frames = spec?.frames;
    if (!Number.isInteger(frames) || frames < 1 || frames > MAX_FRAMES) return fail(res, 400, `Frame count must be 1 to ${MAX_FRAMES}`);
    if (busy.has(id)) return fail(res, 409, 'A reveal video of this contest is being encoded already');
    const ffmpeg = findOnPath('ffmpeg');
    if (!ffmpeg) return fail(res, 500, NO_FFMPEG.error, NO_FFMPEG.hint);
    const dir = contestDir(id);
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    const tmp = path.join(dir, `.${mp4Name(id, format.value)}.${process.pid}.part`);
    const args = ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'image2pipe', '-framerate', String(REVEAL_FPS), '-c:v', 'mjpeg', '-i', 'pipe:0'];
    const child = spawn(ffmpeg, [...args, ...encodeArgs(format.value, quality.value), tmp], { stdio: ['pipe', 'ignore', 'pipe'] });
    const job = {
      id,
      token: crypto.randomBytes(12).toString('hex'),
      format: format.value,
      quality: quality.value,
      expected: frames,
      received: 0,
      inFlight: false,
      child,
      tmp,
      stderr: '',
      startError: '',
      idleTimer: null,
    };
    job.exited = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
    child.once('error', (err) => (job.startError = err.message));
    child.stdin.on('error', () => {}); // a dead ffmpeg shows in its exit and stderr
    child.stderr.on('data', (chunk) => {
      job.stderr = (job.stderr + chunk).slice(-STDERR_KEEP);
    });
    // The encode as a whole is bounded too, whatever the page does.
    const hardStop = setTimeout(() => endJob(job), ENCODE_TIMEOUT_MS * 2);
    hardStop.unref?.();
    job.exited.then(() => clearTimeout(hardStop));
    busy.add(id);
    frameJobs.set(id, job);
    touch(job);
    sendJson(res, 200, { ok: true, job: job.token, fps: REVEAL_FPS, maxBatch: MAX_BATCH_FRAMES });
  }

  function jobOf(res, id, params) {
    const job = frameJobs.get(id);
    if (!job || params.get('job') !== job.token) {
      fail(res, 404, 'No reveal video of this contest is being made');
      return null;
    }
    return job;
  }

  const writeFrame = (stream, frame) =>
    new Promise((resolve, reject) => {
      if (stream.destroyed || stream.writableEnded) return reject(new Error('ffmpeg stopped reading'));
      const ok = stream.write(frame, (err) => (err ? reject(err) : undefined));
      if (ok) resolve();
      else {
        const onDrain = () => {
          stream.off('close', onClose);
          resolve();
        };
        const onClose = () => {
          stream.off('drain', onDrain);
          reject(new Error('ffmpeg stopped reading'));
        };
        stream.once('drain', onDrain);
        stream.once('close', onClose);
      }
    });

  // POST /reveal-frames?job=&first=: a batch of frames, in order.
  async function addFrames(req, res, id, params) {
    const job = jobOf(res, id, params);
    if (!job) return req.resume();
    if (job.inFlight) {
      req.resume();
      return fail(res, 409, 'Frames must be sent one batch at a time');
    }
    job.inFlight = true;
    touch(job);
    try {
      if (params.get('first') !== String(job.received)) {
        req.resume();
        return fail(res, 409, `Frames out of order: expected frame ${job.received}`);
      }
      const body = await readBodyBytes(req, MAX_BATCH_BYTES);
      if (body.tooLarge || body.error) {
        endJob(job);
        return fail(res, body.tooLarge ? 413 : 400, body.tooLarge ? 'Frame batch too large' : 'Could not read the request');
      }
      const batch = splitFrames(body.buffer);
      if (batch.error) {
        endJob(job);
        return fail(res, 400, batch.error);
      }
      if (job.received + batch.frames.length > job.expected) {
        endJob(job);
        return fail(res, 400, `More frames than announced (${job.expected})`);
      }
      try {
        for (const frame of batch.frames) await writeFrame(job.child.stdin, frame);
      } catch (err) {
        await Promise.race([job.exited, new Promise((r) => setTimeout(r, 2000))]);
        const error = job.startError ? `Could not start ffmpeg: ${job.startError}` : jobError(job, err.message);
        endJob(job);
        return fail(res, 500, error);
      }
      job.received += batch.frames.length;
      touch(job);
      sendJson(res, 200, { ok: true, received: job.received });
    } finally {
      job.inFlight = false;
    }
  }

  // POST /reveal-end?job=: every frame is in; ffmpeg finishes and the MP4 is published.
  async function endFrames(req, res, id, params) {
    req.resume();
    const job = jobOf(res, id, params);
    if (!job) return;
    if (job.inFlight) return fail(res, 409, 'Frames are still being received');
    if (job.received !== job.expected) {
      endJob(job);
      return fail(res, 400, `Frames missing: got ${job.received} of ${job.expected}`);
    }
    job.inFlight = true;
    clearTimeout(job.idleTimer);
    job.child.stdin.end();
    let timer;
    const result = await Promise.race([job.exited, new Promise((resolve) => (timer = setTimeout(() => resolve({ timedOut: true }), ENCODE_TIMEOUT_MS)))]);
    clearTimeout(timer);
    if (result.timedOut || result.code !== 0) {
      const error = result.timedOut ? 'ffmpeg took too long' : jobError(job, `exit code ${result.code ?? result.signal}`);
      endJob(job);
      return fail(res, 500, error);
    }
    try {
      const saved = await publish(id, job.format, job.quality, job.tmp);
      endJob(job);
      if (saved.error) return fail(res, 500, saved.error);
      sendJson(res, 200, saved);
    } catch (err) {
      endJob(job);
      fail(res, 500, `Could not save the video: ${err.message}`);
    }
  }

  function cancelFrames(req, res, id, params) {
    req.resume();
    const job = jobOf(res, id, params);
    if (!job) return;
    endJob(job);
    sendJson(res, 200, { ok: true });
  }

  function sendVideo(req, res, id, params) {
    const format = readChoice(params, 'format', REVEAL_FORMATS);
    if (format.error) return fail(res, 400, format.error);
    const file = path.join(contestDir(id), mp4Name(id, format.value));
    let stat;
    try {
      stat = fs.statSync(file);
    } catch {
      return fail(res, 404, 'No MP4 of this format yet');
    }
    res.writeHead(200, {
      'Content-Type': 'video/mp4',
      'Content-Length': stat.size,
      'Content-Disposition': `attachment; filename="${mp4Name(id, format.value)}"`,
      'X-Content-Type-Options': 'nosniff',
      'Cache-Control': 'no-store',
    });
    if (req.method === 'HEAD') return res.end();
    fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
  }

  const routes = {
    'reveal-manifest': ['POST', (req, res, id) => saveManifest(req, res, id)],
    reveal: ['POST', saveRecording],
    'reveal-begin': ['POST', (req, res, id) => beginFrames(req, res, id)],
    'reveal-frames': ['POST', addFrames],
    'reveal-end': ['POST', endFrames],
    'reveal-cancel': ['POST', cancelFrames],
    'reveal-video': ['GET', sendVideo],
  };

  return {
    /** Answers the request and returns true, or returns false when the action is not one of its own. */
    route(req, res, contestId, action) {
      const entry = Object.hasOwn(routes, action) ? routes[action] : null;
      if (!entry) return false;
      const [method, handler] = entry;
      const allowed = method === 'GET' ? ['GET', 'HEAD'] : [method];
      if (!allowed.includes(req.method)) {
        req.resume();
        sendJson(res, 405, { ok: false, error: 'Method not allowed' });
        return true;
      }
      const id = readContestId(contestId);
      if (id.error) {
        req.resume();
        sendJson(res, 400, { ok: false, error: id.error });
        return true;
      }
      if (!contestExists(id.value)) {
        req.resume();
        sendJson(res, 404, { ok: false, error: `Unknown contest: ${id.value}` });
        return true;
      }
      const params = new URL(req.url, 'http://localhost').searchParams;
      Promise.resolve(handler(req, res, id.value, params)).catch((err) => {
        if (!res.headersSent) fail(res, 500, String(err?.message ?? err));
      });
      return true;
    },
    close() {
      for (const job of [...frameJobs.values()]) endJob(job);
    },
  };
}
