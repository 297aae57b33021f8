// A running contest in headless Chromium against the real companion server,
// with the stand-in agent CLIs first on PATH: from the set-up dialog to live
// tiles, readiness and the prompt paste, automatic answers, token lines,
// stalls (the page's clock driven forward), deliveries with their views and
// diff, a reconnect mid-contest, judging, the scoreboard and the blind reveal.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, startServer, waitFor } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeBin = path.resolve(here, '../../fakes/agents/bin');

let browser;
let server;
let logDir;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 860 } });
  logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-arena-'));
});
afterAll(async () => {
  await browser?.close();
  fs.rmSync(logDir, { recursive: true, force: true });
});
afterEach(async () => {
  await server?.stop();
  server = null;
});

const seenSplash = () => {
  localStorage.setItem('qv-splash-seen', '1');
  localStorage.setItem('qv-theme', 'dark');
};

let logCount = 0;
async function startContestServer(env = {}) {
  const log = path.join(logDir, `agents-${(logCount += 1)}.jsonl`);
  server = await startServer({
    env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_SCENARIO: 'arena', ORVEX_FAKE_DELAY_MS: '100', ORVEX_FAKE_LOG: log, ...env },
  });
  const events = () =>
    fs.existsSync(log)
      ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
  return { log, events };
}

/**
 * A page whose WebSocket runs through the test: `cut()` closes the current one
 * and refuses new ones until `restore()`. With `clock` the page's clock is
 * Playwright's, so a test can move it forward.
 */
async function openContestPage({ clock = false } = {}) {
  let current = null;
  let refusing = false;
  const opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, {
    initScript: seenSplash,
    beforeLoad: async (p) => {
      if (clock) await p.clock.install();
      await p.routeWebSocket(/^ws:/, (ws) => {
        if (refusing) {
          ws.close();
          return;
        }
        current = ws;
        ws.connectToServer();
      });
    },
  });
  await waitFor(async () => (await opened.page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
  return {
    ...opened,
    cut: () => {
      refusing = true;
      current?.close();
    },
    restore: () => {
      refusing = false;
    },
  };
}

const tileText = (page, letter) =>
  page.evaluate((l) => {
    const rows = document.querySelector(`.arena-tile[data-letter="${l}"] .xterm-rows`);
    return rows ? Array.from(rows.children, (r) => r.textContent).join('\n') : null;
  }, letter);

async function waitTile(page, letter, pattern, what, timeout = 20000) {
  let last = null;
  await waitFor(async () => pattern.test((last = await tileText(page, letter)) ?? ''), { timeout, what, detail: () => String(last) });
}

const contestants = (page) => page.evaluate(() => window.arenaState.contestants.map((c) => ({ ...c, _raw: undefined, artifact: c.artifact && { ...c.artifact } })));

/** Opens the dialog, picks the mode, types the prompt, sets reveal, and starts. */
async function startContest(page, { mode = 'trio', prompt = 'Draw a fox as a single self-contained page.', reveal = 'named', vendors } = {}) {
  await page.click('#btn-orvex-arena');
  await page.waitForSelector('#arena-modal.open .arena-panel');
  await page.click(`#arena-modal .arena-mode[data-mode="${mode}"]`);
  if (vendors) {
    for (const [i, vendor] of vendors.entries()) await page.selectOption(`#arena-contestants .arena-row >> nth=${i} >> .arena-vendor`, vendor);
  }
  await page.fill('#arena-prompt', prompt);
  await page.check(`#arena-modal input[name="arena-reveal"][value="${reveal}"]`);
  await page.click('#btn-arena-start');
  await page.waitForSelector('#arena-overlay.open');
}

const prompted = (events, vendor) => events().filter((e) => e.vendor === vendor && e.event === 'arena-prompt');

describe('a running contest', () => {
  it('launches three contestants from the dialog into live tiles, prompts each once, answers a start-up question and marks a rate-limited one stalled', async () => {
    const { events } = await startContestServer({ ORVEX_FAKE_GEMINI_SCENARIO: 'arena-ask', ORVEX_FAKE_GEMINI_ARENA: 'stall', ORVEX_FAKE_ARENA: 'none' });
    const { page, errors } = await openContestPage({ clock: true });
    await startContest(page);
    expect(await page.$$eval('.arena-tile', (els) => els.map((e) => e.dataset.letter))).toEqual(['A', 'B', 'C']);
    expect(await page.$eval('#arena-tiles', (e) => [e.style.getPropertyValue('--arena-cols'), e.style.getPropertyValue('--arena-rows')])).toEqual(['3', '1']);
    expect(await page.textContent('#arena-bar-mode')).toBe('TRIO · named');
    expect(await page.textContent('#arena-bar-title')).toBe('Draw a fox as a single self-contained page.');
    expect(await page.evaluate(() => document.body.classList.contains('arena-active'))).toBe(true);

    // Each tool gets its launch line, and its prompt once it is ready.
    for (const vendor of ['claude', 'codex', 'gemini']) {
      await waitFor(() => prompted(events, vendor).length === 1, { timeout: 30000, what: `${vendor} prompted` });
    }
    const starts = events().filter((e) => e.event === 'start');
    expect(starts.map((e) => [e.vendor, e.args])).toEqual(
      expect.arrayContaining([
        ['claude', ['--dangerously-skip-permissions', '--model', 'claude-opus-4-7']],
        ['codex', ['--yolo', '-m', 'gpt-5.4', '-c', 'model_reasoning_effort=high']],
        ['gemini', ['--yolo', '-m', 'gemini-3.1-pro-preview']],
      ]),
    );
    // Gemini asked how to sign in first: the arena answered with Enter.
    expect(events().filter((e) => e.vendor === 'gemini' && e.event === 'answered')).toHaveLength(1);
    const id = await page.evaluate(() => window.__orvexArenaId);
    expect(id).toMatch(/^arena-[0-9a-z]+$/);
    for (const vendor of ['claude', 'codex', 'gemini']) expect(prompted(events, vendor)[0]).toMatchObject({ arenaId: id });
    expect(prompted(events, 'claude')[0].slot).toBe('A');
    expect(prompted(events, 'gemini')[0].slot).toBe('C');

    await waitTile(page, 'A', /Crafting… \(4s · ↑ 1\.2k tokens/, 'claude token line');
    await waitTile(page, 'B', /tokens used: 4,210/, 'codex token line');
    await waitTile(page, 'C', /rate limit exceeded/, 'gemini rate limit');
    await waitFor(async () => (await page.textContent('.arena-tile[data-letter="B"] .arena-tile-tokens')) === '4.2k', { what: 'codex tokens' });
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-metric-tokens .arena-metric-value')).toBe('1,200');
    const list = await contestants(page);
    for (const c of list) {
      expect(c.sid).toBeTruthy();
      expect(c.firstOutputAt).toBe(c.promptInjectedAt);
      expect(c.firstByteAt).toBeGreaterThanOrEqual(c.launchedAt);
      expect(c.promptInjectedAt - c.launchedAt).toBeGreaterThanOrEqual(2500);
    }
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-tile-sub')).toMatch(/^high effort · ttft \d+\.\ds · running$/);
    // The arena's tabs stay out of the tab bar while the contest runs.
    expect(await page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.textContent).filter((t) => t.startsWith('Arena')))).toEqual([]);
    await saveScreenshot(page, 'arena-contest-running');

    // A minute of silence after "rate limit exceeded" is a stall; the others
    // are quiet without a signature and stay running.
    await page.clock.fastForward(65_000);
    await waitFor(async () => /stalled/.test(await page.textContent('.arena-tile[data-letter="C"] .arena-tile-sub')), { timeout: 10000, what: 'C stalled' });
    expect(await page.textContent('.arena-tile[data-letter="C"] .arena-tile-sub')).toBe('⚠ stalled · Rate limited');
    expect(await page.getAttribute('.arena-tile[data-letter="C"]', 'class')).toContain('stalled');
    expect(await page.textContent('#toast')).toBe('Tile C stalled: Rate limited');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-tile-sub')).not.toMatch(/stalled/);
    await saveScreenshot(page, 'arena-contest-stalled');

    // Tile buttons: minimize and full screen, Escape restores.
    await page.click('.arena-tile[data-letter="B"] .arena-tile-full');
    expect(await page.isVisible('.arena-tile[data-letter="A"]')).toBe(false);
    await page.keyboard.press('Escape');
    expect(await page.isVisible('.arena-tile[data-letter="A"]')).toBe(true);
    await page.click('.arena-tile[data-letter="A"] .arena-tile-min');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-tile-min')).toBe('+');
    expect(await page.isVisible('.arena-tile[data-letter="A"] .arena-tile-body')).toBe(false);

    // Leaving closes the contestants' sessions.
    const sids = list.map((c) => c.sid);
    await page.click('#btn-arena-killall');
    expect(await page.isVisible('#arena-overlay')).toBe(false);
    await waitFor(async () => {
      const ids = await page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.dataset.sessionId));
      return sids.every((s) => !ids.includes(s));
    }, { what: 'the arena tabs closed' });
    expect(await page.evaluate(() => window.arenaState.contestants.length)).toBe(0);
    expect(errors).toEqual([]);
  });
});
