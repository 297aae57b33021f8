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
const desktopBin = path.resolve(here, '../../fakes/desktop/bin');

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

// Runs in every frame; a delivery's sandboxed frame has no storage.
const seenSplash = () => {
  try {
    localStorage.setItem('qv-splash-seen', '1');
    localStorage.setItem('qv-theme', 'dark');
  } catch {
    // a sandboxed delivery
  }
};

let logCount = 0;
async function startContestServer(env = {}) {
  const log = path.join(logDir, `agents-${(logCount += 1)}.jsonl`);
  server = await startServer({
    env: {
      PATH: `${fakeBin}:${desktopBin}:${process.env.PATH}`,
      ORVEX_FAKE_SCENARIO: 'arena',
      ORVEX_FAKE_DELAY_MS: '100',
      ORVEX_FAKE_LOG: log,
      ORVEX_FAKE_DESKTOP_LOG: path.join(logDir, `desktop-${logCount}.log`),
      ...env,
    },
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
    // A message to the page as if the server had sent it.
    inject: (msg) => current.send(JSON.stringify(msg)),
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
async function startContest(page, { mode = 'trio', prompt = 'Draw a fox as a single self-contained page.', reveal = 'named', vendors, workspace = '', opens = true } = {}) {
  await page.click('#btn-orvex-arena');
  await page.waitForSelector('#arena-modal.open .arena-panel');
  await page.click(`#arena-modal .arena-mode[data-mode="${mode}"]`);
  await page.fill('#arena-workspace-input', workspace);
  if (vendors) {
    for (const [i, vendor] of vendors.entries()) await page.selectOption(`#arena-contestants .arena-row >> nth=${i} >> .arena-vendor`, vendor);
  }
  await page.fill('#arena-prompt', prompt);
  await page.check(`#arena-modal input[name="arena-reveal"][value="${reveal}"]`);
  await page.click('#btn-arena-start');
  if (opens) await page.waitForSelector('#arena-overlay.open');
}

// A delivery's frame that is replaced or removed while it loads ends its
// request early; that is the page moving on, not a failed request.
const realFailures = (failed) => failed.filter((f) => !/^net::ERR_ABORTED \S+\/api\/arena\/[^/]+\/artifacts\//.test(f));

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
    // Three minutes of silence without a signature is a stall too.
    await page.clock.fastForward(120_000);
    await waitFor(async () => /stalled/.test(await page.textContent('.arena-tile[data-letter="A"] .arena-tile-sub')), { timeout: 10000, what: 'A stalled' });
    const hard = /^⚠ stalled · no output for (\d+)s$/.exec(await page.textContent('.arena-tile[data-letter="A"] .arena-tile-sub'));
    expect(Number(hard?.[1])).toBeGreaterThanOrEqual(180);
    await saveScreenshot(page, 'arena-contest-stalled');

    // Tile buttons: minimize and full screen, Escape restores.
    await page.click('.arena-tile[data-letter="B"] .arena-tile-full');
    expect(await page.isVisible('.arena-tile[data-letter="A"]')).toBe(false);
    await page.click('.arena-tile[data-letter="B"] .arena-tile-body');
    await page.keyboard.type('x');
    await waitFor(() => events().some((e) => e.vendor === 'codex' && e.event === 'input' && e.data === 'x'), { what: 'typing reaches the tile\'s session' });
    await page.keyboard.press('Escape');
    expect(await page.isVisible('.arena-tile[data-letter="A"]')).toBe(true);
    // The Escape that restored the tile did not reach the agent.
    await page.keyboard.type('y');
    await waitFor(() => events().some((e) => e.vendor === 'codex' && e.event === 'input' && e.data === 'y'), { what: 'the next key' });
    expect(events().filter((e) => e.vendor === 'codex' && e.event === 'input' && e.data.includes('\x1b'))).toEqual([]);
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

  it('shows deliveries in their views with a diff, loses no output across a reconnect, and judges to a scoreboard', async () => {
    const { events } = await startContestServer({ ORVEX_FAKE_GEMINI_ARTIFACT: 'md', ORVEX_FAKE_CODEX_WORK_MS: '7000' });
    const { page, errors, failedRequests, cut, restore, inject } = await openContestPage();
    const votes = [];
    page.on('request', (req) => {
      if (req.method() === 'POST' && /\/api\/arena\/[^/]+\/vote$/.test(req.url())) votes.push(JSON.parse(req.postData()));
    });
    await startContest(page);
    const id = await page.evaluate(() => window.__orvexArenaId);
    await page.waitForSelector('.arena-tile[data-letter="A"].delivered', { timeout: 30000 });
    await page.waitForSelector('.arena-tile[data-letter="C"].delivered', { timeout: 30000 });
    expect(await page.textContent('#arena-progress')).toBe('2/3 agents delivered');

    // HTML runs in a frame that allows scripts, in an origin of its own.
    const frame = await page.$('.arena-tile[data-letter="A"] .arena-artifact iframe');
    expect(await frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(await frame.getAttribute('src')).toBe(`/api/arena/${id}/artifacts/A/solution.html`);
    const inner = await frame.contentFrame();
    await waitFor(async () => (await inner.evaluate(() => document.body?.dataset.ran)) === 'yes', { what: 'the delivery\'s script ran' });
    expect(await inner.evaluate(() => window.origin)).toBe('null');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-artifact-name')).toBe('solution.html');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-artifact-size')).toMatch(/^\d{1,3}(,\d{3})* B$/);
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-metric-correct .arena-metric-value')).toBe('✓ valid');
    // Markdown is drawn from its text.
    await waitFor(async () => (await page.textContent('.arena-tile[data-letter="C"] .arena-artifact-md')).includes('Report of C'), { what: 'the markdown' });
    expect(await page.$eval('.arena-tile[data-letter="C"] .arena-artifact-md', (e) => e.querySelector('h3')?.textContent)).toBe('Report of C');

    await saveScreenshot(page, 'arena-contest-previews');
    await page.setViewportSize({ width: 600, height: 860 });
    await page.waitForTimeout(300);
    await saveScreenshot(page, 'arena-contest-previews-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });

    // Deliveries of another contest or for no contestant are ignored; a later
    // one for the same letter replaces the earlier.
    const own = { type: 'arena-artifact', arenaId: id, slot: 'A', name: 'again.html', url: `/api/arena/${id}/artifacts/A/solution.html`, size: 12, mime: 'text/html' };
    inject({ ...own, arenaId: 'arena-zz', slot: 'B', url: '/api/arena/arena-zz/artifacts/B/x.html' });
    inject({ ...own, slot: 'Q', url: `/api/arena/${id}/artifacts/Q/x.html` });
    inject(own);
    await waitFor(async () => (await page.textContent('.arena-tile[data-letter="A"] .arena-artifact-name')) === 'again.html', { what: 'the later delivery' });
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-artifact-size')).toBe('12 B');
    expect(await page.$('.arena-tile[data-letter="B"].delivered')).toBeNull();
    expect(await page.textContent('#arena-progress')).toBe('2/3 agents delivered');

    // Code and diff views.
    await page.click('.arena-tile[data-letter="A"] .arena-view-btn[data-view="code"]');
    await page.waitForSelector('.arena-tile[data-letter="A"] .arena-code-head');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-code-head')).toMatch(/^again\.html · \d{1,3}(,\d{3})* chars · html$/);
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-code-text')).toContain('<h1 id="made-by">Made by A</h1>');
    await page.click('.arena-tile[data-letter="A"] .arena-view-btn[data-view="diff"]');
    await page.waitForSelector('.arena-tile[data-letter="A"] .arena-diff-head');
    expect(await page.$$eval('.arena-tile[data-letter="A"] .arena-diff-head', (els) => els.map((e) => e.textContent))).toEqual(['A vs C · gemini-3.1-pro-preview']);
    expect(await page.$$eval('.arena-tile[data-letter="A"] .arena-diff-del', (els) => els.map((e) => e.textContent))).toContain('- <h1 id="made-by">Made by A</h1>');
    expect(await page.$$eval('.arena-tile[data-letter="A"] .arena-diff-add', (els) => els.map((e) => e.textContent))).toContain('+ # Report of C');
    await page.click('.arena-tile[data-letter="C"] .arena-view-btn[data-view="code"]');
    await page.waitForSelector('.arena-tile[data-letter="C"] .arena-code-head');
    await saveScreenshot(page, 'arena-contest-deliveries');

    // Codex is still at work: the page loses its connection while Codex
    // prints its result and delivers, and gets both once it is back.
    await waitTile(page, 'B', /tokens used: 4,210/, 'codex at work');
    cut();
    await waitFor(async () => (await page.textContent('#status-text')) !== 'Connected', { what: 'the page to notice the cut' });
    await waitFor(() => events().some((e) => e.vendor === 'codex' && e.event === 'mcp' && e.tool === 'arena_push_artifact'), { timeout: 20000, what: 'codex delivered' });
    restore();
    await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'reconnect' });
    await page.click('.arena-tile[data-letter="B"] .arena-tile-full');
    await waitTile(page, 'B', /work of B done after 7000 ms/, 'the output printed while the page was away');
    await page.waitForSelector('.arena-tile[data-letter="B"].delivered', { timeout: 15000 });
    await page.keyboard.press('Escape');
    expect(await page.textContent('#arena-progress')).toBe('All 3 agents delivered — score them and submit');
    // With every delivery in, the clock stands at the last one while the judging goes on.
    const lastDelivery = await page.evaluate(() => Math.max(...window.arenaState.contestants.map((c) => c.doneAt)) - window.arenaState.startedAt);
    const stood = `${(lastDelivery / 1000).toFixed(1)}s`;
    await waitFor(async () => (await page.textContent('#arena-bar-timer')) === stood, { what: 'the clock at the last delivery', detail: () => stood });
    await page.waitForTimeout(1500);
    expect(await page.textContent('#arena-bar-timer')).toBe(stood);
    expect(await page.$eval('.arena-tile[data-letter="B"] .arena-artifact-preview', (e) => e.querySelector('a')?.textContent)).toMatch(/^solution\.py \(\d+B\)$/);
    await page.click('.arena-tile[data-letter="B"] .arena-view-btn[data-view="console"]');
    expect(await page.isVisible('.arena-tile[data-letter="B"] .arena-tile-body')).toBe(true);
    expect(await page.isVisible('.arena-tile[data-letter="B"] .arena-artifact')).toBe(false);
    // Each fake got its prompt once, the reconnect notwithstanding.
    for (const vendor of ['claude', 'codex', 'gemini']) expect(prompted(events, vendor)).toHaveLength(1);

    // Judging: strip and tile controls are one; one winner; a second thumb clears it.
    const slide = (sel, value) => page.$eval(sel, (e, v) => {
      e.value = String(v);
      e.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    await slide('.arena-eval-card[data-letter="B"] .arena-score-slider', 8);
    expect(await page.textContent('.arena-tile[data-letter="B"] .arena-score-value')).toBe('8/10');
    expect(await page.$eval('.arena-tile[data-letter="B"] .arena-score-slider', (e) => e.value)).toBe('8');
    await slide('.arena-tile[data-letter="A"] .arena-score-slider', 8);
    await slide('.arena-tile[data-letter="C"] .arena-score-slider', 3);
    await page.click('.arena-tile[data-letter="B"] .arena-winner');
    await page.click('.arena-eval-card[data-letter="C"] .arena-winner');
    expect(await page.evaluate(() => window.arenaState.contestants.map((c) => c.winner))).toEqual([false, false, true]);
    expect(await page.$$eval('.arena-eval-card.winner', (els) => els.map((e) => e.dataset.letter))).toEqual(['C']);
    await page.click('.arena-tile[data-letter="A"] .arena-thumb-up');
    await page.click('.arena-eval-card[data-letter="A"] .arena-thumb-up');
    await page.click('.arena-tile[data-letter="B"] .arena-thumb-down');
    expect(await page.evaluate(() => window.arenaState.contestants.map((c) => c.thumbs))).toEqual([null, 'down', null]);
    await page.click('.arena-tile[data-letter="A"] .arena-note-btn');
    await page.fill('.arena-tile[data-letter="A"] .arena-note', 'tidy markup');
    expect(await page.$eval('.arena-eval-card[data-letter="A"] .arena-note', (e) => e.value)).toBe('tidy markup');
    await saveScreenshot(page, 'arena-contest-judged');

    await page.click('#btn-arena-submit');
    await page.waitForSelector('#arena-scoreboard.open');
    expect(votes.map((v) => v.letter)).toEqual(['A', 'B', 'C']);
    expect(votes[0]).toMatchObject({ vendor: 'claude', model: 'claude-opus-4-7', effort: 'high', score: 8, thumbs: null, notes: 'tidy markup', winner: false });
    expect(votes[2]).toMatchObject({ vendor: 'gemini', score: 3, winner: true });
    for (const v of votes) {
      expect(v.ttft_ms).toBeGreaterThan(0);
      expect(v.done_ms).toBeGreaterThan(v.ttft_ms);
    }
    expect(await page.textContent('#arena-scoreboard-title')).toBe('Results');
    expect(await page.isVisible('#btn-arena-reveal')).toBe(false);
    const rowsText = await page.$$eval('#arena-scoreboard-rows .arena-sb-row', (els) =>
      els.map((e) => [e.dataset.letter, e.querySelector('.arena-sb-rank').textContent, e.querySelector('.arena-sb-score b').textContent]),
    );
    // The low-scored winner first, then the tied 8s in letter order.
    expect(rowsText).toEqual([['C', '🏆', '3/10'], ['A', '#2', '8/10'], ['B', '#3', '8/10 👎']]);
    expect(await page.textContent('.arena-sb-row[data-letter="A"] .arena-sb-score small')).toMatch(/^ttft \d+\.\ds$/);
    expect(await page.getAttribute('.arena-sb-row[data-letter="A"] a >> text=Source', 'download')).toBe('again.html');
    await saveScreenshot(page, 'arena-scoreboard');
    await page.setViewportSize({ width: 600, height: 860 });
    await saveScreenshot(page, 'arena-scoreboard-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });

    // The summary report.
    const pressed = await page.evaluate(() => {
      const button = document.getElementById('btn-arena-generate-summary');
      button.click();
      return [button.textContent, button.disabled];
    });
    expect(pressed).toEqual(['📄 running tests…', true]);
    await waitFor(async () => (await page.textContent('#btn-arena-generate-summary')) === '✓ summary written', { timeout: 30000, what: 'the summary' });
    expect(await page.textContent('#toast')).toMatch(new RegExp(`^Summary saved → .*${id}.*summary\\.md$`));
    await waitFor(async () => (await page.textContent('#btn-arena-generate-summary')) === '📄 Generate Summary', { timeout: 6000, what: 'the button back' });

    await page.click('#btn-arena-done');
    expect(await page.isVisible('#arena-scoreboard')).toBe(false);
    expect(await page.isVisible('#arena-overlay')).toBe(false);
    expect(errors).toEqual([]);
    expect(realFailures(failedRequests)).toEqual([]);
  });

  it('keeps a blind contest anonymous until the reveal, and runs it again from the same rows', async () => {
    const { events } = await startContestServer();
    const { page, errors, failedRequests } = await openContestPage();
    await startContest(page, { mode: 'sxs', reveal: 'blind', prompt: 'Write a haiku page.' });
    expect(await page.$$('.arena-tile .xterm')).toHaveLength(0);
    expect(await page.$$eval('.arena-tile-label', (els) => els.map((e) => e.textContent))).toEqual(['Agent A', 'Agent B']);
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-blind-badge')).toBe('Blind mode active');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-blind-heading')).toBe('Hidden live terminal');
    await waitFor(async () => (await page.textContent('.arena-tile[data-letter="B"] .arena-blind-tokens')) === '4.2k tok', { timeout: 30000, what: 'blind tokens' });
    await page.waitForSelector('.arena-tile[data-letter="A"].delivered', { timeout: 30000 });
    await page.waitForSelector('.arena-tile[data-letter="B"].delivered', { timeout: 30000 });
    await page.click('.arena-tile[data-letter="A"] .arena-view-btn[data-view="console"]');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-blind-stage')).toBe('artifact delivered');
    expect(await page.textContent('.arena-tile[data-letter="A"] .arena-blind-detail')).toBe('Deliverable pushed to the judge view.');
    await page.click('.arena-tile[data-letter="B"] .arena-view-btn[data-view="diff"]');
    await page.waitForSelector('.arena-tile[data-letter="B"] .arena-diff-head');
    expect(await page.textContent('.arena-tile[data-letter="B"] .arena-diff-head')).toBe('B vs A · Agent A');
    // Nothing on the overlay names a vendor or a model.
    const shown = await page.$eval('#arena-overlay', (e) => e.innerText.toLowerCase());
    for (const word of ['claude', 'codex', 'opus', 'gpt']) expect(shown).not.toContain(word);
    await saveScreenshot(page, 'arena-contest-blind');

    await page.click('#btn-arena-submit');
    await page.waitForSelector('#arena-scoreboard.open');
    expect(await page.textContent('#arena-scoreboard-title')).toBe('Anonymous Results');
    expect(await page.$$eval('.arena-sb-badge', (els) => els.map((e) => e.textContent))).toEqual(['?', '?']);
    const titles = await page.$$eval('.arena-sb-title', (els) => els.map((e) => e.textContent).sort());
    expect(titles).toEqual(['Anonymous 1', 'Anonymous 2']);
    expect(await page.$$eval('.arena-sb-subtitle', (els) => els.map((e) => e.textContent))).toEqual(['identity hidden until reveal', 'identity hidden until reveal']);
    await saveScreenshot(page, 'arena-scoreboard-anonymous');
    await page.click('#btn-arena-reveal');
    expect(await page.textContent('#arena-scoreboard-title')).toBe('Results');
    expect(await page.isVisible('#btn-arena-reveal')).toBe(false);
    expect(await page.$$eval('.arena-sb-title', (els) => els.map((e) => e.textContent))).toEqual(['claude', 'codex']);
    expect(await page.$$eval('.arena-tile-label', (els) => els.map((e) => e.textContent))).toEqual(['claude · claude-opus-4-7 · high', 'codex · gpt-5.4 · high']);
    await saveScreenshot(page, 'arena-scoreboard-revealed');

    // "Run again": back to the dialog with its rows; the next contest gets the output of its sessions.
    const before = await contestants(page);
    await page.click('#btn-arena-again');
    await page.waitForSelector('#arena-modal.open');
    expect(await page.$$eval('#arena-contestants .arena-vendor', (els) => els.map((e) => e.value))).toEqual(['claude', 'codex']);
    await page.check('#arena-modal input[name="arena-reveal"][value="named"]');
    await page.click('#btn-arena-start');
    await page.waitForSelector('#arena-overlay.open');
    await waitTile(page, 'A', /Crafting…/, 'the second contest\'s claude');
    await waitTile(page, 'B', /tokens used/, 'the second contest\'s codex');
    const after = await contestants(page);
    expect(after.map((c) => c.sid).some((sid) => before.some((b) => b.sid === sid))).toBe(false);
    expect(events().filter((e) => e.event === 'arena-prompt')).toHaveLength(4);
    await page.click('#btn-arena-exit');
    expect(errors).toEqual([]);
    expect(realFailures(failedRequests)).toEqual([]);
  });

  it('gives each contestant a working copy of a local folder, names it in the prompt and opens it from the delivery and the scoreboard', async () => {
    const source = fs.mkdtempSync(path.join(logDir, 'project-'));
    fs.writeFileSync(path.join(source, 'README.md'), '# Project\n');
    fs.mkdirSync(path.join(source, 'src'));
    fs.writeFileSync(path.join(source, 'src', 'index.js'), 'export {};\n');
    const { events } = await startContestServer();
    const desktopLog = path.join(logDir, `desktop-${logCount}.log`);
    const { page, errors, failedRequests } = await openContestPage();
    await startContest(page, { mode: 'sxs', prompt: 'Add a greeting to the project.', workspace: source });
    const id = await page.evaluate(() => window.__orvexArenaId);
    const home = server.home;
    const copies = ['A', 'B'].map((l) => path.join(home, '.orvex', 'workspaces', id, l));
    await waitFor(() => prompted(events, 'codex').length === 1 && prompted(events, 'claude').length === 1, { timeout: 30000, what: 'both prompted' });
    // Each tool runs in its own copy, and its prompt names that copy.
    expect(events().filter((e) => e.event === 'start').map((e) => [e.vendor, fs.realpathSync(e.cwd)])).toEqual(
      expect.arrayContaining([['claude', fs.realpathSync(copies[0])], ['codex', fs.realpathSync(copies[1])]]),
    );
    expect(fs.readFileSync(path.join(copies[1], 'src', 'index.js'), 'utf8')).toBe('export {};\n');
    const turn = events().find((e) => e.vendor === 'codex' && e.event === 'turn' && e.text.includes('arena_id'));
    expect(turn.text).toContain(`WORKSPACE: you have your own clone of the starting point at ${copies[1]}.`);
    expect(turn.text).toContain(`set folder_path:"${copies[1]}".`);

    // The delivery names its folder; "Open in VS Code" opens it.
    await page.waitForSelector('.arena-tile[data-letter="B"].delivered', { timeout: 30000 });
    expect(await page.textContent('.arena-tile[data-letter="B"] .arena-artifact-path')).toBe(copies[1]);
    expect(await page.$$eval('.arena-tile[data-letter="B"] .arena-artifact-tree li', (els) => els.map((e) => e.textContent))).toEqual(
      expect.arrayContaining(['📁 src', '📄 README.md']),
    );
    await page.click('.arena-tile[data-letter="B"] .arena-artifact-open-editor');
    await waitFor(async () => (await page.textContent('#toast')).startsWith('opened '), { what: 'the editor notice' });
    expect(await page.textContent('#toast')).toBe(`opened ${copies[1]} in code`);
    await saveScreenshot(page, 'arena-contest-workspace');

    await page.waitForSelector('.arena-tile[data-letter="A"].delivered', { timeout: 30000 });
    await page.click('#btn-arena-submit');
    await page.waitForSelector('#arena-scoreboard.open');
    expect(await page.textContent('.arena-sb-row[data-letter="B"] .arena-sb-path')).toBe(copies[1]);
    await page.click('.arena-sb-row[data-letter="B"] button >> text=📂 Finder');
    await page.click('.arena-sb-row[data-letter="B"] button >> text=📝 Code');
    await page.click('.arena-sb-row[data-letter="B"] button >> text=🎯 Cursor');
    const opened = () => (fs.existsSync(desktopLog) ? fs.readFileSync(desktopLog, 'utf8').trim().split('\n') : []);
    await waitFor(() => opened().length >= 4, { what: 'the openers' });
    const lines = opened().map((l) => l.split('\t'));
    expect(lines.map((l) => l[0])).toEqual(['code', 'xdg-open', 'code', 'cursor']);
    for (const l of lines) expect(fs.realpathSync(l.at(-1))).toBe(fs.realpathSync(copies[1]));
    await saveScreenshot(page, 'arena-scoreboard-workspace');
    await page.click('#btn-arena-done');
    expect(errors).toEqual([]);
    expect(realFailures(failedRequests)).toEqual([]);
  });

  it.each([
    // The server refuses the folder, and the page's console notes the refusal.
    ['a folder that is not there', () => path.join(logDir, 'no-such-project'), (folder) => `Workspace prep failed: No such folder: ${folder}`, ['Failed to load resource: the server responded with a status of 400 (Bad Request)']],
    // Nothing listens on the discard port: every clone fails at once, on loopback.
    ['a repository that cannot be cloned', () => 'http://127.0.0.1:9/project.git', () => /^Workspace prep errors · A: git clone failed: .+; B: git clone failed: .+$/, []],
  ])('with %s as the starting point, starts nothing and keeps the reason on screen until dismissed', async (_name, startingPoint, expected, consoleErrors) => {
    const { events } = await startContestServer();
    const { page, errors } = await openContestPage({ clock: true });
    const starts = [];
    page.on('request', (req) => {
      if (req.method() === 'POST' && /\/api\/arena\/[^/]+\/start$/.test(req.url())) starts.push(req.url());
    });
    const folder = startingPoint();
    const shown = expected(folder);
    await startContest(page, { mode: 'sxs', prompt: 'Add a greeting to the project.', workspace: folder, opens: false });
    await waitFor(async () => /^Workspace prep/.test(await page.textContent('#toast .toast-text').catch(() => '')), { timeout: 20000, what: 'the failure' });
    // The set-up comes back with what the user chose, so the starting point can be mended or cleared.
    await page.waitForSelector('#arena-modal.open');
    expect(await page.inputValue('#arena-workspace-input')).toBe(folder);
    // Long past any notice's time, and past the moment the contest's tabs would have opened.
    await page.clock.fastForward(30_000);
    await page.waitForTimeout(300);
    const text = await page.textContent('#toast .toast-text');
    if (typeof shown === 'string') expect(text).toBe(shown);
    else expect(text).toMatch(shown);
    expect(await page.$eval('#toast', (e) => [e.classList.contains('show'), e.getAttribute('role')])).toEqual([true, 'alert']);
    expect(await page.isVisible('#arena-overlay')).toBe(false);
    expect(await page.evaluate(() => [window.arenaState.sessionId, window.arenaState.contestants.length])).toEqual([null, 0]);
    expect(await page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.textContent).filter((t) => t.startsWith('Arena')))).toEqual([]);
    expect(events().filter((e) => e.event === 'start')).toEqual([]);
    expect(starts).toEqual([]);
    await saveScreenshot(page, `arena-workspace-failure-${typeof shown === 'string' ? 'folder' : 'clone'}`);

    await page.click('#toast .toast-close');
    await waitFor(async () => !(await page.$eval('#toast', (e) => e.classList.contains('show'))), { what: 'the notice dismissed' });
    // Cleared, the starting point is no longer in the way: a scratch contest starts.
    await page.fill('#arena-workspace-input', '');
    await page.click('#btn-arena-start');
    await page.waitForSelector('#arena-overlay.open');
    await waitFor(() => prompted(events, 'codex').length === 1, { timeout: 30000, what: 'codex prompted' });
    expect(events().find((e) => e.vendor === 'codex' && e.event === 'start').cwd).not.toContain(path.join('.orvex', 'workspaces'));
    await page.click('#btn-arena-exit');
    expect(errors).toEqual(consoleErrors);
  });
});
