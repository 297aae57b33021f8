// The reveal video on the real companion server with the real ffmpeg: the
// manifest, a WebM recording turned into MP4, the frame-by-frame road, and
// the refusals and failures that must never be reported as a saved video.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { httpRequest, startCompanion, waitFor } from './support.js';

const json = (res) => JSON.parse(res.body.toString());
const ID = 'arena-mk1reveal';

let srv;
let scratch;
// A fresh connection each time: a kept-alive one can be closed by the server
// while ffmpeg makes the next test's input, just as the request goes out.
const send = (urlPath, body, headers = {}) =>
  httpRequest(srv.port, { method: 'POST', path: urlPath, body, headers: { connection: 'close', ...headers }, timeout: 120000 });

// Only a contest started here takes reveal uploads: each one a test names is
// started before its first request.
const started = new Set();
async function startContest(id) {
  if (started.has(id) || !/^arena-[a-z0-9]+$/.test(id)) return;
  started.add(id);
  const contestants = [{ letter: 'A', vendor: 'claude' }, { letter: 'B', vendor: 'codex' }];
  const res = await send(`/api/arena/${id}/start`, JSON.stringify({ prompt: 'p', contestants }));
  if (res.status !== 200) throw new Error(`start of ${id} answered ${res.status}: ${res.body}`);
}
const post = async (urlPath, body, headers = {}) => {
  await startContest(/^\/api\/arena\/([^/]+)\//.exec(urlPath)?.[1] ?? '');
  return send(urlPath, body, headers);
};
const get = (urlPath) => httpRequest(srv.port, { path: urlPath, headers: { connection: 'close' } });

function probe(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,codec_name,pix_fmt:format=duration', '-of', 'json', file]);
  const info = JSON.parse(out.toString());
  return { ...info.streams[0], duration: Number(info.format.duration) };
}

// A short test picture of the given size, made by ffmpeg.
function testSource(width, height, seconds) {
  return ['-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=30:duration=${seconds}`];
}

beforeAll(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-reveal-'));
  srv = await startCompanion();
});
afterAll(async () => {
  await srv?.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

describe('reveal manifest', () => {
  it("is kept in the contest's folder", async () => {
    const manifest = { version: 1, format: 'portrait', scenes: [{ name: 'intro', duration: 3.2 }], totalDuration: 3.2 };
    const res = await post(`/api/arena/${ID}/reveal-manifest`, JSON.stringify(manifest), { 'content-type': 'application/json' });
    expect(res.status).toBe(200);
    const file = path.join(srv.home, '.orvex', 'arena', ID, 'reveal-manifest.json');
    expect(json(res)).toEqual({ ok: true, path: file });
    expect(JSON.parse(fs.readFileSync(file, 'utf8'))).toEqual(manifest);
    expect(fs.statSync(file).mode & 0o777).toBe(0o600);
  });

  it.each([
    ['not JSON', '{nope', 400],
    ['no scene list', JSON.stringify({ version: 1 }), 400],
    ['too large', JSON.stringify({ scenes: [], pad: 'x'.repeat(300 * 1024) }), 413],
  ])('refuses a manifest that is %s', async (_what, body, status) => {
    const res = await post(`/api/arena/${ID}/reveal-manifest`, body);
    expect(res.status).toBe(status);
    expect(json(res).ok).toBe(false);
  });

  it('refuses a contest id that could leave the arena folder', async () => {
    const res = await post('/api/arena/arena-..%2F..%2Fx/reveal-manifest', '{"scenes":[]}');
    expect(res.status).toBe(400);
    expect(json(res)).toEqual({ ok: false, error: 'Invalid contest id' });
  });
});

describe('POST /reveal: the WebM recording becomes an MP4', () => {
  let webm;
  // ffmpeg's encode of the input can take a while when the machine is busy.
  beforeAll(() => {
    webm = path.join(scratch, 'clip.webm');
    // Half the size: the server scales to the format, whatever the recorder made.
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...testSource(540, 960, 2), '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '16', '-threads', '2', '-b:v', '1M', webm]);
  }, 60000);

  it('turns a short WebM into an H.264 MP4 of the format, saved and served', { timeout: 90000 }, async () => {
    const id = 'arena-mk1webm';
    const res = await post(`/api/arena/${id}/reveal?format=portrait&mp4=1&quality=hd`, fs.readFileSync(webm), { 'content-type': 'video/webm' });
    const body = json(res);
    expect(res.status, JSON.stringify(body)).toBe(200);
    const saved = path.join(srv.home, '.orvex', 'arena', id, `orvexarena-${id}-portrait.mp4`);
    expect(body).toMatchObject({ ok: true, path: saved, url: `/api/arena/${id}/reveal-video?format=portrait`, width: 1080, height: 1920 });
    expect(fs.statSync(saved).mode & 0o777).toBe(0o600);
    const info = probe(saved);
    expect(info).toMatchObject({ codec_name: 'h264', pix_fmt: 'yuv420p', width: 1080, height: 1920 });
    expect(Math.abs(info.duration - 2)).toBeLessThan(0.1);
    // The moov atom comes first (faststart), so the file plays while it loads.
    const head = fs.readFileSync(saved).subarray(0, 4096).toString('latin1');
    expect(head.indexOf('moov')).toBeGreaterThan(0);
    expect(head.indexOf('moov')).toBeLessThan(head.indexOf('mdat') === -1 ? Infinity : head.indexOf('mdat'));
    const served = await get(body.url);
    expect(served.status).toBe(200);
    expect(served.headers['content-type']).toBe('video/mp4');
    expect(served.body.equals(fs.readFileSync(saved))).toBe(true);
  });

  it.each([
    [2.5, 'square', 2.5],
    [1.5, 'square', 1.5],
    [2.5, 'portrait', 2],
  ])("holds or cuts the recording to the manifest's %f s when it announced the %s format", { timeout: 90000 }, async (seconds, announced, expected) => {
    const id = `arena-len${String(seconds).replace('.', '')}${announced[0]}`;
    const manifest = { version: 1, format: announced, scenes: [], totalDuration: seconds };
    expect((await post(`/api/arena/${id}/reveal-manifest`, JSON.stringify(manifest))).status).toBe(200);
    const body = json(await post(`/api/arena/${id}/reveal?format=square&mp4=1&quality=hd`, fs.readFileSync(webm)));
    expect(body).toMatchObject({ ok: true, width: 1080, height: 1080 });
    expect(Math.abs(probe(body.path).duration - expected)).toBeLessThan(0.1);
  });

  it.each([
    ['an unknown format', 'format=vertical&mp4=1&quality=hd', 'Unknown format: vertical'],
    ['no format', 'mp4=1&quality=hd', 'Unknown format: (none)'],
    ['an unknown quality', 'format=square&mp4=1&quality=4k', 'Unknown quality: 4k'],
  ])('refuses %s with 400', async (_what, query, error) => {
    const res = await post(`/api/arena/${ID}/reveal?${query}`, Buffer.from('1a45dfa3', 'hex'));
    expect(res.status).toBe(400);
    expect(json(res)).toEqual({ ok: false, error });
  });

  it('refuses an empty body and saves nothing', async () => {
    const res = await post(`/api/arena/${ID}/reveal?format=square&mp4=1&quality=hd`, Buffer.alloc(0));
    expect(res.status).toBe(400);
    expect(json(res)).toEqual({ ok: false, error: 'Empty video: nothing was recorded' });
    expect(fs.existsSync(path.join(srv.home, '.orvex', 'arena', ID, `orvexarena-${ID}-square.mp4`))).toBe(false);
  });

  it("reports ffmpeg's own error for a corrupt WebM and saves no MP4", async () => {
    const corrupt = Buffer.concat([Buffer.from('1a45dfa3', 'hex'), Buffer.alloc(4000, 0x5a)]);
    const res = await post(`/api/arena/${ID}/reveal?format=landscape&mp4=1&quality=hd`, corrupt);
    const body = json(res);
    expect(res.status).toBe(500);
    expect(body.ok).toBe(false);
    expect(body.error).toMatch(/^ffmpeg failed: .+/);
    const dir = path.join(srv.home, '.orvex', 'arena', ID);
    expect(fs.readdirSync(dir).filter((f) => f.includes('landscape') && f.endsWith('.mp4'))).toEqual([]);
    expect((await get(`/api/arena/${ID}/reveal-video?format=landscape`)).status).toBe(404);
  });
});

// Peak resident memory of a process so far, in bytes.
const peakMemory = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

// A recording upload sent 1 MiB at a time as the server takes it; `answer`
// settles with the server's answer, which may come before the whole body.
function upload(id, mib) {
  // A connection of its own, which no later request reuses after the server closed it.
  const req = http.request({
    agent: false,
    host: '127.0.0.1',
    port: srv.port,
    method: 'POST',
    path: `/api/arena/${id}/reveal?format=square`,
    headers: { host: `127.0.0.1:${srv.port}`, cookie: `orvex_token=${srv.secret}`, 'content-type': 'video/webm', 'content-length': mib * 1024 * 1024 },
  });
  const answer = new Promise((resolve, reject) => {
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(chunks).toString()) }));
    });
    req.on('error', reject);
  });
  req.flushHeaders();
  const chunk = Buffer.alloc(1024 * 1024, 0x1a);
  let answered = false;
  answer.then(() => (answered = true), () => (answered = true));
  // The first MiB goes out with `first`, the rest with `sendAll`.
  const sendAll = async () => {
    for (let i = 1; i < mib && !answered; i += 1) {
      if (!req.write(chunk)) await new Promise((resolve) => req.once('drain', resolve));
    }
    req.end();
  };
  return { answer, sendAll, first: () => req.write(chunk) };
}

describe('recording uploads: only for a contest started here, streamed to disk, a few at a time', () => {
  it('refuses a contest that was never started, and makes no folder for it', async () => {
    for (const action of ['reveal?format=square', 'reveal-manifest', 'reveal-begin']) {
      const res = await send(`/api/arena/arena-nosuch1/${action}`, '{"scenes":[],"format":"square","frames":1}');
      expect([action, res.status, json(res)]).toEqual([action, 404, { ok: false, error: 'Unknown contest: arena-nosuch1' }]);
    }
    expect(fs.existsSync(path.join(srv.home, '.orvex', 'arena', 'arena-nosuch1'))).toBe(false);
  });

  it('refuses a recording larger than the cap before reading it', async () => {
    await startContest('arena-upbig');
    const big = upload('arena-upbig', 300);
    const res = await big.answer;
    expect(res).toEqual({ status: 413, body: { ok: false, error: 'Video too large: at most 256 MiB' } });
    expect(fs.readdirSync(path.join(srv.home, '.orvex', 'arena', 'arena-upbig'))).toEqual(['contest.json']);
  });

  it('keeps memory flat under six parallel uploads: two stream to disk, the others are refused at once', { timeout: 120000 }, async () => {
    const ids = ['arena-up1', 'arena-up2', 'arena-up3', 'arena-up4', 'arena-up5', 'arena-up6'];
    for (const id of ids) await startContest(id);
    const MIB = 100;
    const before = peakMemory(srv.pid);
    const uploads = ids.map((id) => upload(id, MIB));
    for (const u of uploads) u.first();
    // Every upload is under way before any of them ends.
    let refused = [];
    await waitFor(async () => {
      refused = (await Promise.all(uploads.map((u) => Promise.race([u.answer, null])))).filter(Boolean);
      return refused.length === 4;
    }, { timeout: 30000, what: 'four uploads refused' });
    expect(refused.map((r) => r.status)).toEqual([409, 409, 409, 409]);
    expect(refused[0].body.error).toBe('2 reveal videos are being uploaded already: try again when one is done');
    await Promise.all(uploads.map((u) => u.sendAll()));
    const answers = await Promise.all(uploads.map((u) => u.answer));
    const saved = answers.filter((a) => a.status === 200);
    expect(saved).toHaveLength(2);
    for (const { body } of saved) {
      expect(body).toMatchObject({ ok: true, size: MIB * 1024 * 1024 });
      expect(fs.statSync(body.path).size).toBe(MIB * 1024 * 1024);
      expect(fs.statSync(body.path).mode & 0o777).toBe(0o600);
      expect(fs.statSync(path.dirname(body.path)).mode & 0o777).toBe(0o700);
    }
    // Flat: the collector's slack only, far below one upload held whole.
    expect(peakMemory(srv.pid) - before).toBeLessThan(64 * 1024 * 1024);
  });
});

describe('the frame road: JPEG frames encoded by the server', () => {
  const frameDir = () => path.join(scratch, 'frames');
  let frames;

  beforeAll(() => {
    fs.mkdirSync(frameDir(), { recursive: true });
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', ...testSource(1080, 1080, 1.5), '-q:v', '6', path.join(frameDir(), 'f-%03d.jpg')]);
    frames = fs.readdirSync(frameDir()).sort().map((f) => fs.readFileSync(path.join(frameDir(), f)));
  });

  // Each frame: its length as 4 bytes, big-endian, then the JPEG.
  const batchOf = (list) =>
    Buffer.concat(
      list.flatMap((jpeg) => {
        const length = Buffer.alloc(4);
        length.writeUInt32BE(jpeg.length);
        return [length, jpeg];
      }),
    );
  const begin = (id, spec) => post(`/api/arena/${id}/reveal-begin`, JSON.stringify(spec));

  it('makes an MP4 whose duration is the frame count at 30 per second', async () => {
    expect(frames.length).toBe(45);
    const id = 'arena-frames1';
    const started = json(await begin(id, { format: 'square', quality: 'hd', frames: frames.length }));
    expect(started).toMatchObject({ ok: true, fps: 30 });
    // A second encode of the same contest waits for this one.
    expect((await begin(id, { format: 'square', quality: 'hd', frames: 10 })).status).toBe(409);
    for (let first = 0; first < frames.length; first += 20) {
      const res = await post(`/api/arena/${id}/reveal-frames?job=${started.job}&first=${first}`, batchOf(frames.slice(first, first + 20)));
      expect(json(res), `batch at ${first}`).toEqual({ ok: true, received: Math.min(first + 20, frames.length) });
    }
    const res = await post(`/api/arena/${id}/reveal-end?job=${started.job}`, '');
    const body = json(res);
    expect(res.status, JSON.stringify(body)).toBe(200);
    expect(body).toMatchObject({ ok: true, width: 1080, height: 1080 });
    const info = probe(body.path);
    expect(info).toMatchObject({ codec_name: 'h264', pix_fmt: 'yuv420p', width: 1080, height: 1080 });
    expect(Math.abs(info.duration - 1.5)).toBeLessThan(0.05);
    // The contest is free again.
    const again = json(await begin(id, { format: 'square', quality: 'hd', frames: 1 }));
    expect(again.ok).toBe(true);
    expect(json(await post(`/api/arena/${id}/reveal-cancel?job=${again.job}`, ''))).toEqual({ ok: true });
  });

  it.each([
    ['an unknown format', { format: 'tall', quality: 'hd', frames: 10 }, 'Unknown format: tall'],
    ['an unknown quality', { format: 'square', quality: 'ultra', frames: 10 }, 'Unknown quality: ultra'],
    ['no frames', { format: 'square', quality: 'hd', frames: 0 }, 'Frame count must be 1 to 1800'],
    ['too many frames', { format: 'square', quality: 'hd', frames: 1801 }, 'Frame count must be 1 to 1800'],
  ])('refuses to begin with %s', async (_what, spec, error) => {
    const res = await begin('arena-frames2', spec);
    expect(res.status).toBe(400);
    expect(json(res)).toEqual({ ok: false, error });
  });

  it('refuses batches out of order, frames that are not JPEG, and an end with frames missing', async () => {
    const id = 'arena-frames3';
    let job = json(await begin(id, { format: 'square', quality: 'hd', frames: 5 })).job;
    const skipped = await post(`/api/arena/${id}/reveal-frames?job=${job}&first=2`, batchOf(frames.slice(0, 2)));
    expect(skipped.status).toBe(409);
    expect((await post(`/api/arena/${id}/reveal-frames?job=wrong&first=0`, batchOf(frames.slice(0, 2)))).status).toBe(404);
    const png = await post(`/api/arena/${id}/reveal-frames?job=${job}&first=0`, batchOf([Buffer.from('89504e470d0a1a0a', 'hex')]));
    expect(json(png)).toEqual({ ok: false, error: 'A frame is not a JPEG image' });
    job = json(await begin(id, { format: 'square', quality: 'hd', frames: 5 })).job;
    expect(json(await post(`/api/arena/${id}/reveal-frames?job=${job}&first=0`, batchOf(frames.slice(0, 3)))).received).toBe(3);
    const early = await post(`/api/arena/${id}/reveal-end?job=${job}`, '');
    expect(early.status).toBe(400);
    expect(json(early)).toEqual({ ok: false, error: 'Frames missing: got 3 of 5' });
    expect(fs.readdirSync(path.join(srv.home, '.orvex', 'arena', id)).filter((f) => f.endsWith('.mp4') || f.endsWith('.part'))).toEqual([]);
  });

  it("reports ffmpeg's error when the frames cannot be decoded", async () => {
    const id = 'arena-frames4';
    const job = json(await begin(id, { format: 'square', quality: 'hd', frames: 3 })).job;
    const broken = Buffer.concat([Buffer.from('ffd8ffe0', 'hex'), Buffer.alloc(2000, 0x11), Buffer.from('ffd9', 'hex')]);
    const sent = json(await post(`/api/arena/${id}/reveal-frames?job=${job}&first=0`, batchOf([broken, broken, broken])));
    const res = sent.ok ? await post(`/api/arena/${id}/reveal-end?job=${job}`, '') : null;
    const body = res ? json(res) : sent;
    expect(body.ok).toBe(false);
    expect(body.error).toMatch(/^(ffmpeg failed: .+|The MP4 is not playable: .+)/);
    expect(fs.readdirSync(path.join(srv.home, '.orvex', 'arena', id)).filter((f) => f.endsWith('.mp4'))).toEqual([]);
  });
});
