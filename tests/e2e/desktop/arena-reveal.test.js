// The reveal video in the real desktop window, whose recorder makes no WebM:
// the page draws every 1/30 s step and the companion server encodes the
// frames; the MP4 is checked with ffprobe and three of its frames kept.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SCREENSHOTS, makeHome, saveViewShot, startApp, stopApp } from './harness.js';

const ID = 'arena-mk7desk1';
const SCENE_TOTAL = 24.6 + 2 * 3;

// The server's record of the contest, as a start leaves it: only a contest
// started here takes the reveal's uploads.
function keptContest(home, id) {
  const dir = path.join(home, '.orvex', 'arena', id);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const contestants = ['A', 'B', 'C'].map((letter) => ({ letter, vendor: 'claude' }));
  fs.writeFileSync(path.join(dir, 'contest.json'), JSON.stringify({ id, prompt: 'Draw a fox.', contestants }), { mode: 0o600 });
}

let app;
let home;

beforeAll(async () => {
  home = makeHome('orvex-desktop-reveal-');
  const dir = path.join(home, 'deliveries');
  fs.mkdirSync(dir);
  fs.copyFileSync(path.resolve(import.meta.dirname, '../../../web/assets/orvexarena.png'), path.join(dir, 'fox.png'));
  fs.writeFileSync(path.join(dir, 'notes.md'), '# Notes\n');
  keptContest(home, ID);
  app = await startApp({ home, env: { SHELL: '/bin/bash' } });
  await app.session.waitFor('return document.getElementById("status-text")?.textContent === "Connected" && !!window.arenaOpenRevealModal');
});
afterAll(async () => {
  await stopApp(app);
});

function probe(file) {
  const info = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,codec_name,pix_fmt:format=duration', '-of', 'json', file]),
  );
  return { ...info.streams[0], duration: Number(info.format.duration) };
}

function extractFrame(file, seconds, name) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', 'scale=540:-1', path.join(SCREENSHOTS, name)]);
}

describe('reveal video in the desktop window', () => {
  it('draws the scenes frame by frame and has the server encode a portrait MP4', { timeout: 420000 }, async () => {
    // The window's recorder offers no WebM, which is what sends it down this road.
    const webm = await app.session.execute(
      "return typeof MediaRecorder !== 'undefined' && typeof HTMLCanvasElement.prototype.captureStream === 'function' && MediaRecorder.isTypeSupported('video/webm')",
    );
    expect(webm).toBe(false);
    const dir = path.join(home, 'deliveries');
    const url = (name) => `/api/localfile?path=${encodeURIComponent(path.join(dir, name))}`;
    const startedAt = Date.now() - 90000;
    const contestant = (letter, vendor, model, score, winner, file, at) => ({
      letter, vendor, model, effort: 'high', score, thumbs: null, notes: '', winner,
      firstByteAt: startedAt + at * 100, doneAt: startedAt + at * 1000, _tokens: at * 517, artifactUrl: url(file),
    });
    await app.session.execute(
      `Object.assign(window.arenaState, arguments[1]); window.__orvexArenaId = arguments[0]; window.arenaOpenRevealModal('portrait');`,
      [
        ID,
        {
          sessionId: ID,
          prompt: 'Build a single-file HTML landing page for a product called "Orvex".',
          startedAt,
          workspaceSource: '',
          contestants: [contestant('A', 'claude', 'claude-opus-4-7', 8, true, 'fox.png', 37), contestant('B', 'codex', 'gpt-5.4', 8, false, 'notes.md', 44)],
        },
      ],
    );
    await app.session.waitFor('return document.querySelector(".arena-reveal-status")?.textContent === "🎬 rendering portrait video…"');
    const saved = path.join(home, '.orvex', 'arena', ID, `orvexarena-${ID}-portrait.mp4`);
    const ready = await app.session.waitFor(
      `const status = document.querySelector(".arena-reveal-status")?.textContent ?? "";
       if (status.startsWith("❌")) return status;
       const player = document.querySelector(".arena-reveal-player");
       return player && !player.hidden && player.src.startsWith("blob:") ? "ready" : false;`,
      { timeout: 400000 },
    );
    expect(ready).toBe('ready');
    expect(await app.session.execute('return document.getElementById("toast").textContent')).toBe(`Saved MP4 reveal → ${saved}`);
    expect(await app.session.execute('return [...document.querySelectorAll(".arena-reveal-action")].every((b) => !b.disabled)')).toBe(true);
    await saveViewShot(app.session, 'desktop-arena-reveal-dialog.png');

    const info = probe(saved);
    expect(info).toMatchObject({ codec_name: 'h264', pix_fmt: 'yuv420p', width: 1080, height: 1920 });
    expect(Math.abs(info.duration - SCENE_TOTAL)).toBeLessThan(0.5);
    expect(execFileSync('ffmpeg', ['-v', 'error', '-i', saved, '-f', 'null', '-'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString()).toBe('');
    extractFrame(saved, 2.6, 'desktop-arena-reveal-video-intro.png');
    extractFrame(saved, 3.2 + 3 + 2.4 + 1.5, 'desktop-arena-reveal-video-spotlight.png');
    extractFrame(saved, 24 + 2.8, 'desktop-arena-reveal-video-stats.png');
  });
});
