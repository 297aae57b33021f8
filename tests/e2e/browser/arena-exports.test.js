// The contest exports from the scoreboard in headless Chromium against the real
// companion server: the social card as PNG in each format (size, the winner's
// gold outline, the brand word) and as a recording whose frames show a blind
// contest's cards hidden until their reveal time, the deliverables' PNGs (an
// HTML delivery pictured from a copy of its document, an SVG at its own size),
// and the Markdown report as the server gives it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, screenshotDir, startServer, waitFor } from './harness.js';
import { api, callTool, mcpClient } from '../../../companion/tests/arena-helpers.js';
import { ARENA_SOCIAL_FORMATS, arenaSocialDurationMs, cardBoxes, socialLayout } from '../../../web/src/arena/social-layout.ts';

const fakeBin = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fakes/agents/bin');

let browser;
let server;
let opened;
// Made before the tests are collected: the judged contest below names files in it.
const files = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-exports-'));

// Deliveries the real server serves through /api/localfile: an HTML document
// whose script would repaint it red if it ran, an SVG drawing with a view box
// only, and a Markdown file.
const HTML_DOC = `<!doctype html><html><head><meta charset="utf-8"><title>Fox</title>
<style>body{margin:0;background:#fde68a;font-family:sans-serif}h1{margin:24px;color:#7c2d12}.fox{width:160px;height:400px;margin:24px;background:#1d4ed8}</style>
<script>document.documentElement.style.background='#ff0000';document.body.innerHTML='<p>script ran</p>'</script></head>
<body><h1>Fox landing</h1><div class="fox"></div><noscript><div style="height:600px;background:#ff0000"></div></noscript></body></html>`;
const SVG_DOC = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><rect width="200" height="100" fill="#16a34a"/><circle cx="50" cy="50" r="30" fill="#111111"/></svg>';

beforeAll(async () => {
  fs.writeFileSync(path.join(files, 'landing.html'), HTML_DOC);
  fs.writeFileSync(path.join(files, 'fox.svg'), SVG_DOC);
  fs.writeFileSync(path.join(files, 'notes.md'), '# notes\n');
  fs.mkdirSync(screenshotDir, { recursive: true });
  browser = await launchBrowser({ viewport: { width: 1280, height: 860 } });
  // The stand-in CLIs start and wait: nothing delivers over the judged state the tests set.
  server = await startServer({ env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_DELAY_MS: '0', ORVEX_FAKE_SCENARIO: 'ready' } });
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
  fs.rmSync(files, { recursive: true, force: true });
});

// Runs in every frame; a delivery's sandboxed frame has no storage.
const seenSplash = () => {
  try {
    localStorage.setItem('qv-splash-seen', '1');
    localStorage.setItem('qv-theme', 'dark');
  } catch {
    // a sandboxed delivery
  }
};

beforeEach(async () => {
  opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, { initScript: seenSplash });
  await waitFor(async () => (await opened.page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
});
afterEach(async () => {
  expect(opened.errors).toEqual([]);
  await opened.page.close();
});

const localUrl = (name) => `/api/localfile?path=${encodeURIComponent(path.join(files, name))}`;
const artifact = (slot, name, kind, mime) => ({ type: 'arena-artifact', slot, name, url: localUrl(name), size: 1, mime, kind });

const PROMPT = 'Create a single self-contained HTML file with inline SVG of a fox illustration.';

// How a finished three-way contest was judged: B is the winner with the lowest
// score, so the ranking is B, C, A. Each delivered: A an HTML page, B an SVG
// drawing, C a Markdown file.
const JUDGED = {
  A: { score: 7, thumbs: null, winner: false, artifact: artifact('A', 'landing.html', 'html', 'text/html') },
  B: { score: 4, thumbs: 'up', winner: true, artifact: artifact('B', 'fox.svg', 'svg', 'image/svg+xml') },
  C: { score: 9, thumbs: null, winner: false, artifact: artifact('C', 'notes.md', 'md', 'text/markdown') },
};

/**
 * Runs a three-way contest as the user does (the set-up dialog's trio with the
 * stand-in CLIs), judges it as above, and submits: the scoreboard is on the
 * page. Resolves with the contest id.
 */
async function showScoreboard(page, reveal) {
  await page.click('#btn-orvex-arena');
  await page.waitForSelector('#arena-modal.open .arena-panel');
  await page.click('#arena-modal .arena-mode[data-mode="trio"]');
  await page.fill('#arena-prompt', PROMPT);
  await page.check(`#arena-modal input[name="arena-reveal"][value="${reveal}"]`);
  await page.click('#btn-arena-start');
  await page.waitForSelector('#btn-arena-submit', { state: 'visible', timeout: 20000 });
  const id = await page.evaluate((judged) => {
    for (const c of window.arenaState.contestants) {
      const j = judged[c.letter];
      Object.assign(c, j, { artifact: { ...j.artifact, arenaId: window.arenaState.sessionId }, artifactUrl: j.artifact.url });
    }
    return window.arenaState.sessionId;
  }, JUDGED);
  await page.click('#btn-arena-submit');
  await page.waitForSelector('#btn-arena-export-social', { state: 'visible' });
  return id;
}

/** The "PNG" buttons of the scoreboard's rows, in ranked order (B, C, A). */
const pngButton = (page, rank) => page.locator('#arena-scoreboard-rows button', { hasText: /^PNG$/ }).nth(rank);

const toast = (page) => page.textContent('#toast');

async function download(page, action) {
  const [file] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), action()]);
  const saved = path.join(files, `dl-${Date.now()}-${file.suggestedFilename()}`);
  await file.saveAs(saved);
  return { name: file.suggestedFilename(), file: saved, bytes: fs.readFileSync(saved) };
}

function answerPrompts(page, answer) {
  const seen = [];
  page.on('dialog', (d) => {
    seen.push({ type: d.type(), message: d.message(), value: d.defaultValue() });
    void d.accept(answer);
  });
  return seen;
}

// Decodes a PNG in the page and reads only what a check needs: the colour at
// each point, and per region the number of bright pixels.
async function readPng(page, bytes, { points = [], regions = [] } = {}) {
  return page.evaluate(
    async ({ b64, points, regions }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const data = ctx.getImageData(0, 0, img.width, img.height).data;
      const at = (x, y) => {
        const i = (Math.round(y) * img.width + Math.round(x)) * 4;
        return [data[i], data[i + 1], data[i + 2]];
      };
      const bright = regions.map(([x0, y0, x1, y1]) => {
        let n = 0;
        for (let y = Math.round(y0); y < y1; y += 1) for (let x = Math.round(x0); x < x1; x += 1) if (at(x, y).every((v) => v > 150)) n += 1;
        return n;
      });
      let red = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 200 && data[i + 1] < 40 && data[i + 2] < 40) red += 1;
      return { width: img.width, height: img.height, points: points.map(([x, y]) => at(x, y)), bright, red };
    },
    { b64: bytes.toString('base64'), points, regions },
  );
}
const isGold = ([r, g, b]) => r - b > 25 && g - b > 15;
const isViolet = ([r, , b]) => b - r > 18;
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
const HIDDEN_BADGE = [0x6b, 0x72, 0x80];
// The vendor colours of the ranked cards: B (codex), C (gemini), A (claude).
const RANKED_BADGES = [[0x10, 0xa3, 0x7f], [0x42, 0x85, 0xf4], [0xd9, 0x77, 0x57]];

/** Where the cards of a three-way card with a one-line prompt lie, as the card lays them out. */
function cards(ratio, headline = 81) {
  const format = ARENA_SOCIAL_FORMATS[ratio];
  const layout = socialLayout(format);
  return { layout, boxes: cardBoxes(format, layout, headline, 1, 3) };
}

describe('social card', () => {
  it.for([
    ['image-16x9', '16x9', 1920, 1080],
    ['9:16', '9x16', 1080, 1920],
    // "Export social" always makes an image, whatever kind the answer names.
    ['video-1x1', '1x1', 1080, 1080],
    ['square', '16x9', 1920, 1080],
  ])('answered %j: a %s PNG of %i × %i with the winner outlined in gold', async ([answer, label, width, height]) => {
    const { page } = opened;
    const id = await showScoreboard(page, 'named');
    const prompts = answerPrompts(page, answer);
    const shot = await download(page, () => page.click('#btn-arena-export-social'));
    expect(prompts).toEqual([{ type: 'prompt', message: 'Export preset: video-16x9, video-9x16, video-1x1, image-16x9, image-9x16, image-1x1', value: 'image-16x9' }]);
    expect(shot.name).toBe(`${id}-${label}.png`);
    expect(await toast(page)).toBe(`Saved social image (${label})`);
    // Down the cards' left edge: gold first (the winner), then violet; and the brand word in the bottom right corner.
    const { layout, boxes } = cards(label);
    const ys = [];
    for (let y = boxes[0].y + 30; y < boxes[2].y + boxes[2].height - 30; y += 2) ys.push(y);
    const png = await readPng(page, shot.bytes, {
      points: ys.map((y) => [layout.pad, y]),
      regions: [[width - layout.pad - 150, layout.footerY - layout.brandSize, width - layout.pad, layout.footerY]],
    });
    expect([png.width, png.height]).toEqual([width, height]);
    if (answer !== 'square') fs.copyFileSync(shot.file, path.join(screenshotDir, `arena-social-card-${label}.png`));
    const edge = [];
    for (const colour of png.points) {
      const kind = isGold(colour) ? 'gold' : isViolet(colour) ? 'violet' : null;
      if (kind && edge.at(-1) !== kind) edge.push(kind);
    }
    expect(edge).toEqual(['gold', 'violet']);
    expect(png.bright[0]).toBeGreaterThan(100);
  });

  it('a cancelled or empty preset exports nothing', async () => {
    const { page } = opened;
    await showScoreboard(page, 'named');
    let downloads = 0;
    page.on('download', () => (downloads += 1));
    for (const answer of [null, '  ']) {
      const handler = (d) => (answer === null ? d.dismiss() : d.accept(answer));
      page.once('dialog', handler);
      await page.click('#btn-arena-export-social');
    }
    await page.waitForTimeout(300);
    expect(downloads).toBe(0);
  });

  it('a blind recording hides each card until its reveal time and ends named', async () => {
    const { page } = opened;
    const id = await showScoreboard(page, 'blind');
    answerPrompts(page, 'video-16x9');
    const clip = await download(page, () => page.click('#btn-arena-export-mp4'));
    expect([`${id}-16x9.mp4`, `${id}-16x9.webm`]).toContain(clip.name);
    expect(await toast(page)).toBe(`Saved ${clip.name.endsWith('.mp4') ? 'MP4' : 'WEBM'} reveal (16x9)`);
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=width,height:format=duration', '-of', 'json', clip.file]).toString());
    expect([probe.streams[0].width, probe.streams[0].height]).toEqual([1920, 1080]);
    expect(Math.abs(Number(probe.format.duration) * 1000 - arenaSocialDurationMs(3))).toBeLessThan(700);

    // The badge of each card at chosen moments: grey "?" while hidden, the vendor colour once shown.
    const { boxes } = cards('16x9');
    const badges = boxes.map((box) => {
      const inset = Math.min(box.height * 0.2, 1080 * 0.04);
      const side = Math.min(box.height - 2 * inset, 1080 * 0.09);
      return [box.x + inset + side * 0.15, box.y + box.height / 2 - side * 0.3];
    });
    const framesAt = {};
    for (const seconds of [1.0, 3.8, 4.8, 6.9]) {
      const still = path.join(files, `frame-${seconds}.png`);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', clip.file, '-ss', String(seconds), '-frames:v', '1', still]);
      const png = await readPng(page, fs.readFileSync(still), { points: badges });
      framesAt[seconds] = png.points.map((colour, i) => (distance(colour, HIDDEN_BADGE) < distance(colour, RANKED_BADGES[i]) ? 'hidden' : 'shown'));
      if (seconds === 1.0 || seconds === 6.9) fs.copyFileSync(still, path.join(screenshotDir, `arena-social-video-blind-${seconds}s.png`));
    }
    expect(framesAt).toEqual({
      1.0: ['hidden', 'hidden', 'hidden'],
      3.8: ['shown', 'hidden', 'hidden'],
      4.8: ['shown', 'shown', 'hidden'],
      6.9: ['shown', 'shown', 'shown'],
    });
  });
});

describe('deliverable PNGs', () => {
  it('pictures an HTML delivery from a copy of its document, without running its script', async () => {
    const { page } = opened;
    await showScoreboard(page, 'named');
    const shot = await download(page, () => pngButton(page, 2).click());
    expect(shot.name).toBe('landing-A.png');
    expect(await toast(page)).toBe('Saved screenshot for Agent A');
    fs.copyFileSync(shot.file, path.join(screenshotDir, 'arena-export-html-delivery.png'));
    const png = await readPng(page, shot.bytes, { points: [[2, 2], [24 + 80, 24 + 60 + 200]] });
    expect(png.width).toBeGreaterThanOrEqual(320);
    expect(png.height).toBeGreaterThanOrEqual(480);
    // Page background to the edges, the blue box where the page puts it, nothing red.
    expect(png.points).toEqual([[0xfd, 0xe6, 0x8a], [0x1d, 0x4e, 0xd8]]);
    expect(png.red).toBe(0);
  });

  it('an SVG delivery comes out at its own size; a Markdown one has no picture', async () => {
    const { page } = opened;
    await showScoreboard(page, 'named');
    const shot = await download(page, () => pngButton(page, 0).click());
    expect(shot.name).toBe('fox-B.png');
    const png = await readPng(page, shot.bytes, { points: [[1000, 270]] });
    expect([png.width, png.height]).toEqual([1080, 540]);
    expect(png.points).toEqual([[0x16, 0xa3, 0x4a]]);
    await pngButton(page, 1).click();
    await waitFor(async () => (await toast(page)) === 'Screenshot export unavailable for this artifact', { what: 'unavailable notice' });
  });
});

describe('an HTML delivery\'s PNG', () => {
  // The page above with its script where it runs in the tile's frame without failing.
  const DELIVERED_DOC = HTML_DOC.replace(/<script>.*<\/script>/, '').replace('</body>', "<script>document.documentElement.style.background='#ff0000';document.body.innerHTML='<p>script ran</p>'</script></body>");

  // A contest whose contestant A delivers the page through the MCP tool, as an agent does.
  async function deliverHtml(page) {
    await page.click('#btn-orvex-arena');
    await page.waitForSelector('#arena-modal.open .arena-panel');
    await page.click('#arena-modal .arena-mode[data-mode="trio"]');
    await page.fill('#arena-prompt', PROMPT);
    await page.click('#btn-arena-start');
    await page.waitForSelector('#btn-arena-submit', { state: 'visible', timeout: 20000 });
    const id = await page.evaluate(() => window.arenaState.sessionId);
    // The contest is registered just before its overlay opens.
    await waitFor(async () => (await api(server, 'GET', `/api/arena/${id}/state`)).status === 200, { what: 'the contest registered' });
    const client = await mcpClient(server);
    try {
      const pushed = await callTool(client, 'arena_push_artifact', { arena_id: id, slot: 'A', name: 'landing.html', content: DELIVERED_DOC, mime: 'text/html' });
      expect(pushed.isError).toBe(false);
    } finally {
      await client.close();
    }
    await page.waitForSelector('.arena-tile[data-letter="A"].delivered', { timeout: 20000 });
  }

  it.each(['preview', 'code', 'diff', 'console'])('is as wide as its tile with the tile on "%s"', async (view) => {
    const { page } = opened;
    await deliverHtml(page);
    await page.click(`.arena-tile[data-letter="A"] .arena-view-btn[data-view="${view}"]`);
    const tileWidth = await page.$eval('.arena-tile[data-letter="A"]', (e) => e.clientWidth);
    await page.click('#btn-arena-submit');
    await page.waitForSelector('#btn-arena-export-social', { state: 'visible' });
    const row = page.locator('.arena-sb-row[data-letter="A"] button', { hasText: /^PNG$/ });
    const shot = await download(page, () => row.click());
    expect(shot.name).toBe('landing-A.png');
    fs.copyFileSync(shot.file, path.join(screenshotDir, `arena-export-html-delivery-on-${view}.png`));
    const png = await readPng(page, shot.bytes, { points: [[2, 2]] });
    // The page laid out at the tile's width; its boxes and margins make it taller than 480 px.
    expect([png.width, png.height >= 480]).toEqual([tileWidth, true]);
    expect(png.points).toEqual([[0xfd, 0xe6, 0x8a]]);
    expect(png.red).toBe(0);
  });
});

describe('Markdown report', () => {
  it('saves the server’s report as "<contest id>.md", exactly as the server gives it', async () => {
    const { page } = opened;
    const id = await showScoreboard(page, 'named');
    const report = await download(page, () => page.click('#btn-arena-export-md'));
    expect(report.name).toBe(`${id}.md`);
    const text = report.bytes.toString();
    expect(text.split('\n').slice(0, 5)).toEqual([
      `# OrvexArena · ${id}`,
      '',
      '- Mode: trio · named',
      '- Judge: human',
      expect.stringMatching(/^- Started: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/),
    ]);
    // The votes the scoreboard sent: the winner first.
    expect(text).toMatch(/\n\| 🏆 \| B \| codex · [^|]+ \| 4\/10 \| 👍 \|/);
    const served = await api(server, 'GET', `/api/arena/${id}/export?format=md`);
    expect(served.status).toBe(200);
    expect(text).toBe(served.body.toString());
  });

  it('an error answer is reported, not saved; an unreachable server says so', async () => {
    const { page } = opened;
    await showScoreboard(page, 'named');
    await page.evaluate(() => (window.arenaState.sessionId = 'arena-unknown0'));
    let downloads = 0;
    page.on('download', () => (downloads += 1));
    await page.click('#btn-arena-export-md');
    await waitFor(async () => (await toast(page)) === 'Export failed: Unknown contest: arena-unknown0', { what: 'export failure notice' });
    await page.route('**/export?format=md', (route) => route.abort('connectionrefused'));
    await page.click('#btn-arena-export-md');
    await waitFor(async () => (await toast(page)) === 'Sidecar offline — export unavailable', { what: 'offline notice' });
    expect(downloads).toBe(0);
    // The page logs the refused request itself.
    opened.errors.length = 0;
  });
});
