// The reveal video in headless Chromium against the real companion server:
// a finished three-way contest is recorded live as WebM, converted to MP4 by
// the server's ffmpeg, downloaded, and checked with ffprobe; three frames of
// it are kept as pictures.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, screenshotDir, startServer, waitFor } from './harness.js';

const ID = 'arena-mk7rvl01';
const SCENE_TOTAL = 24.6 + 3 * 3;

// The server's record of the contest, as a start leaves it: only a contest
// started here takes the reveal's uploads.
function keptContest(home, id) {
  const dir = path.join(home, '.orvex', 'arena', id);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const contestants = ['A', 'B', 'C'].map((letter) => ({ letter, vendor: 'claude' }));
  fs.writeFileSync(path.join(dir, 'contest.json'), JSON.stringify({ id, prompt: 'Draw a fox.', contestants }), { mode: 0o600 });
}

let browser;
let server;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 860 } });
  server = await startServer();
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

// A finished contest whose deliverables are files the server serves: a
// picture, a page (pictured only by the snapshot module) and a Markdown note.
function finishedContest(home) {
  const dir = path.join(home, 'deliveries');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.resolve(import.meta.dirname, '../../../web/assets/orvexarena.png'), path.join(dir, 'fox.png'));
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>fox</title><h1>Fox</h1>');
  fs.writeFileSync(path.join(dir, 'notes.md'), '# Notes\n');
  const url = (name) => `/api/localfile?path=${encodeURIComponent(path.join(dir, name))}`;
  const startedAt = Date.now() - 120000;
  const contestant = (letter, vendor, model, score, winner, file, at) => ({
    letter, vendor, model, effort: 'high', score, thumbs: null, notes: '', winner,
    firstByteAt: startedAt + at * 100, doneAt: startedAt + at * 1000, _tokens: at * 731, artifactUrl: url(file),
  });
  return {
    sessionId: ID,
    prompt: 'Create a single self-contained HTML file with inline SVG of a fox illustration.',
    startedAt,
    workspaceSource: '',
    contestants: [
      contestant('A', 'claude', 'claude-opus-4-7', 7, false, 'index.html', 48),
      contestant('B', 'codex', 'gpt-5.4', 9, true, 'fox.png', 42),
      contestant('C', 'gemini', 'gemini-2.5-pro', 6, false, 'notes.md', 61),
    ],
  };
}

function probe(file) {
  const info = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,codec_name,pix_fmt:format=duration', '-of', 'json', file]),
  );
  return { ...info.streams[0], duration: Number(info.format.duration) };
}

// Decodes the whole file; ffmpeg prints nothing at level "error" when every frame decodes.
const decodeErrors = (file) => execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

function extractFrame(file, seconds, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const out = path.join(screenshotDir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', 'scale=540:-1', out]);
  return out;
}

describe('reveal video in Chromium', () => {
  it('records a portrait clip of a three-way contest that the server turns into a playable MP4', { timeout: 240000 }, async () => {
    const contest = finishedContest(server.home);
    keptContest(server.home, ID);
    const opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, {
      initScript: () => {
        localStorage.setItem('qv-splash-seen', '1');
        localStorage.setItem('qv-theme', 'dark');
      },
    });
    const { page } = opened;
    await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
    await page.evaluate(([id, state]) => {
      Object.assign(window.arenaState, state);
      window.__orvexArenaId = id;
      window.arenaOpenRevealModal('portrait');
    }, [ID, contest]);
    await page.waitForSelector('#arena-reveal-modal .arena-reveal-card');
    expect(await page.textContent('.arena-reveal-status')).toBe('🎬 rendering portrait video…');
    expect(await page.$$eval('.arena-reveal-action', (els) => els.map((b) => [b.textContent, b.disabled]))).toEqual([
      ['⬇ Download MP4', true],
      ['↗ Share', true],
      ['📂 Save + Reveal in Finder', true],
      ['↻ Re-render', true],
    ]);
    expect(await page.getAttribute('[data-format="portrait"]', 'class')).toContain('active');
    await saveScreenshot(page, 'arena-reveal-rendering');

    // The manifest reaches the contest's folder while the clip records.
    const manifestFile = path.join(server.home, '.orvex', 'arena', ID, 'reveal-manifest.json');
    await waitFor(() => fs.existsSync(manifestFile), { what: 'the manifest' });
    const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
    expect(manifest).toMatchObject({ version: 1, format: 'portrait', winner: 'B', totalDuration: SCENE_TOTAL });
    expect(manifest.scenes.map((s) => s.name)).toEqual([
      'intro', 'vs', 'prompt', 'spotlight-A', 'spotlight-B', 'spotlight-C', 'which', 'wait', 'winner', 'labels', 'stats', 'subscribe',
    ]);
    expect(manifest.contestants.map((c) => [c.letter, c.tokens, c.winner])).toEqual([
      ['A', 48 * 731, false],
      ['B', 42 * 731, true],
      ['C', 61 * 731, false],
    ]);

    await page.waitForSelector('.arena-reveal-player:not([hidden])', { timeout: (SCENE_TOTAL + 60) * 1000 });
    expect(await page.textContent('.arena-reveal-status')).toBe('');
    expect(await page.$$eval('.arena-reveal-action', (els) => els.every((b) => !b.disabled))).toBe(true);
    await saveScreenshot(page, 'arena-reveal-dialog');
    await page.setViewportSize({ width: 560, height: 860 });
    await saveScreenshot(page, 'arena-reveal-dialog-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });

    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 120000 }), page.click('[data-action="download"]')]);
    expect(download.suggestedFilename()).toBe(`orvexarena-${ID}-portrait.mp4`);
    const file = path.join(server.home, 'downloaded.mp4');
    await download.saveAs(file);
    await waitFor(async () => (await page.textContent('[data-action="download"]')) === '✓ downloaded', { what: '✓ downloaded' });
    expect(await page.textContent('#toast')).toMatch(/^(Saved MP4 reveal → .*orvexarena-arena-mk7rvl01-portrait\.mp4|Copied!)$/);
    const saved = path.join(server.home, '.orvex', 'arena', ID, `orvexarena-${ID}-portrait.mp4`);
    expect(fs.readFileSync(file).equals(fs.readFileSync(saved))).toBe(true);

    const info = probe(file);
    expect(info).toMatchObject({ codec_name: 'h264', pix_fmt: 'yuv420p', width: 1080, height: 1920 });
    expect(Math.abs(info.duration - SCENE_TOTAL)).toBeLessThan(0.5);
    expect(decodeErrors(file)).toBe('');
    extractFrame(file, 2.6, 'arena-reveal-video-intro.png');
    extractFrame(file, 3.2 + 3 + 2.4 + 3 + 1.5, 'arena-reveal-video-spotlight.png');
    extractFrame(file, 27 + 2.8, 'arena-reveal-video-stats.png');

    // A second download takes the converted file again, without a new conversion.
    const before = fs.statSync(saved).mtimeMs;
    await waitFor(async () => (await page.textContent('[data-action="download"]')) === '⬇ Download MP4', { what: 'the button back' });
    const [again] = await Promise.all([page.waitForEvent('download'), page.click('[data-action="download"]')]);
    expect(again.suggestedFilename()).toBe(`orvexarena-${ID}-portrait.mp4`);
    expect(fs.statSync(saved).mtimeMs).toBe(before);

    await page.click('.arena-reveal-close');
    expect(await page.$('#arena-reveal-modal')).toBeNull();
    expect(opened.errors).toEqual([]);
    expect(opened.failedRequests).toEqual([]);
    await page.close();
  });

  it('restarts the render on a format or style change and refuses a platform before any clip', { timeout: 60000 }, async () => {
    const contest = finishedContest(server.home);
    keptContest(server.home, ID);
    const opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, {
      initScript: () => localStorage.setItem('qv-splash-seen', '1'),
    });
    const { page } = opened;
    await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
    await page.evaluate((state) => {
      Object.assign(window.arenaState, { ...state, sessionId: 'arena-mk7rvl02' });
      window.arenaOpenRevealModal('landscape');
    }, contest);
    await page.waitForSelector('[data-format="landscape"].active');
    expect(await page.textContent('.arena-reveal-status')).toBe('🎬 rendering landscape video…');
    await page.click('[data-platform="tiktok"]');
    await waitFor(async () => (await page.textContent('#toast')) === 'Video not rendered yet', { what: 'the notice' });
    await page.click('[data-format="square"]');
    await waitFor(async () => (await page.textContent('.arena-reveal-status')) === '🎬 rendering square video…', { what: 'square' });
    expect(await page.$$eval('#arena-reveal-modal .active', (els) => els.map((e) => e.dataset.format ?? e.dataset.template))).toEqual(['square', 'trailer']);
    await page.click('[data-template="neon"]');
    await waitFor(async () => (await page.$$eval('#arena-reveal-modal .active', (els) => els.map((e) => e.dataset.format ?? e.dataset.template))).join() === 'square,neon', {
      what: 'the style',
    });
    expect(await page.textContent('.arena-reveal-status')).toBe('🎬 rendering square video…');
    // Only the render in progress draws: the replaced ones left their canvases.
    await waitFor(async () => (await page.$$eval('canvas.arena-reveal-canvas', (els) => els.map((c) => `${c.width}x${c.height}`))).join() === '1080x1080', {
      what: 'one square canvas',
    });
    // A click on the backdrop closes the dialog and ends the render.
    await page.mouse.click(5, 5);
    expect(await page.$('#arena-reveal-modal')).toBeNull();
    await waitFor(async () => (await page.$$('canvas.arena-reveal-canvas')).length === 0, { what: 'the canvas to go' });
    expect(opened.errors).toEqual([]);
    await page.close();
  });
});
