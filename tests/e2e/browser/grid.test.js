// The grid view in headless Chromium against the real companion server with
// real shells: live tiles across a reconnect, agent badges from the stand-in
// agents' banners, interrupts, rings and fixed layouts.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, startServer, waitFor } from './harness.js';
import { openTabs, seenSplash, status, tabIds, tileText, typeInto, waitTile } from './grid-helpers.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const fakeAgents = path.join(repoRoot, 'tests', 'fakes', 'agents', 'bin');

let browser;
let server;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await server?.stop();
  server = null;
});

/**
 * A page whose WebSocket runs through the test: `cut()` closes the current
 * one, `sent` holds what the page sent, parsed.
 */
async function openCuttablePage() {
  let current = null;
  const sent = [];
  const opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, {
    initScript: seenSplash,
    beforeLoad: (p) =>
      p.routeWebSocket(/^ws:/, (ws) => {
        current = ws;
        const upstream = ws.connectToServer();
        ws.onMessage((m) => {
          sent.push(JSON.parse(m));
          upstream.send(m);
        });
      }),
  });
  return { ...opened, sent, cut: () => current.close() };
}

describe('grid view', () => {
  it('shows four sessions as four live tiles whose output keeps flowing across a reconnect', async () => {
    server = await startServer();
    const { page, errors, cut } = await openCuttablePage();
    const ids = await openTabs(page, 4);
    await page.click('#btn-swarm');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === 4, { what: 'four tiles' });
    expect(await page.isVisible('#terminal-container')).toBe(false);
    expect(await page.textContent('#swarm-count')).toBe('4 agents');
    expect(await page.$$('.swarm-placeholder')).toHaveLength(0);
    for (const [i, id] of ids.entries()) await typeInto(page, id, `echo before-$((${i}+100))\r`);
    for (const [i, id] of ids.entries()) await waitTile(page, id, new RegExp(`^before-${i + 100}`, 'm'), `tile ${i} before`);
    expect(await page.textContent('#swarm-running')).toMatch(/^[1-4] running$/);
    await saveScreenshot(page, 'grid-four-tiles-dark');
    await page.click('#btn-theme');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
    await page.waitForTimeout(300);
    await saveScreenshot(page, 'grid-four-tiles-light');
    await page.click('#btn-theme');
    await page.setViewportSize({ width: 640, height: 700 });
    await page.waitForTimeout(300);
    await saveScreenshot(page, 'grid-four-tiles-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });

    await cut();
    await waitFor(async () => (await status(page)) !== 'Connected', { what: 'the page to notice the cut' });
    await waitFor(async () => (await status(page)) === 'Connected', { timeout: 15000, what: 'reconnect' });
    for (const [i, id] of ids.entries()) await typeInto(page, id, `echo after-$((${i}+200))\r`);
    for (const [i, id] of ids.entries()) await waitTile(page, id, new RegExp(`^after-${i + 200}`, 'm'), `tile ${i} after the reconnect`);
    // A replay after the reconnect replaced the buffer rather than doubling it.
    for (const [i, id] of ids.entries()) {
      const text = await tileText(page, id);
      expect(text.match(new RegExp(`^before-${i + 100}`, 'gm'))).toHaveLength(1);
    }
    // A tab list while the grid is on leaves one live terminal per tile.
    await page.evaluate(() => window._transportSend({ type: 'list-tabs' }));
    await page.waitForTimeout(200);
    expect(await page.$$eval('.swarm-tile .xterm', (els) => els.length)).toBe(4);

    // A tile click opens its session; Escape goes back to the grid.
    await page.click(`.swarm-tile[data-session-id="${ids[2]}"] .swarm-tile-body`);
    await waitFor(async () => (await page.getAttribute('#tab-bar .tab.active', 'data-session-id')) === ids[2], { what: 'the opened tile' });
    expect(await page.isVisible('#swarm-grid')).toBe(false);
    await page.waitForSelector('#btn-back-to-grid:not([hidden])', { timeout: 3000 });
    await page.keyboard.press('Escape');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === 4, { what: 'back in the grid' });
    expect(await page.isHidden('#btn-back-to-grid')).toBe(true);
    expect(errors).toEqual([]);
  });

  it('shows the badge and title of the agent whose banner a session printed', async () => {
    server = await startServer({
      env: {
        PATH: `${fakeAgents}:${process.env.PATH}`,
        ORVEX_FAKE_SCENARIO: 'banner',
        // The Gemini banner that names its model the way Codex does.
        ORVEX_FAKE_GEMINI_SCENARIO: 'banner-model',
        ORVEX_FAKE_DELAY_MS: '50',
      },
    });
    const { page, errors } = await openCuttablePage();
    const agents = [
      ['claude', 'C', 'Claude Opus 4.7 · high'],
      ['codex', 'O', 'Codex gpt-5.4 · xhigh'],
      ['gemini', 'G', 'Gemini gemini-2.5-pro'],
      ['opencode', 'K', 'OpenCode anthropic/claude-sonnet-4'],
      ['copilot', '\u2325', 'Copilot gpt-5'],
    ];
    const ids = await openTabs(page, agents.length);
    await page.click('#btn-swarm');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === agents.length, { what: 'tiles' });
    for (const [i, [command]] of agents.entries()) await typeInto(page, ids[i], `${command}\r`);
    for (const [i, [, letter, title]] of agents.entries()) {
      const tile = `.swarm-tile[data-session-id="${ids[i]}"]`;
      let seen = '';
      await waitFor(
        async () => (seen = await page.textContent(`${tile} .swarm-tile-head`)) === `${letter}${title}■×`,
        { timeout: 15000, what: `the ${title} tile`, detail: () => seen },
      );
    }
    expect(await page.evaluate(() => window.swarmDetected.size)).toBe(agents.length);
    await saveScreenshot(page, 'grid-agent-badges');
    expect(errors).toEqual([]);
  });

  it('interrupts with one Ctrl+C, rings exits, fills a fixed layout 60 ms apart, and kills all but one tab', async () => {
    server = await startServer();
    const { page, errors, sent } = await openCuttablePage();
    const ids = await openTabs(page, 2);
    await page.click('#btn-swarm');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === 2, { what: 'two tiles' });
    expect(await page.$$('.swarm-placeholder')).toHaveLength(0);

    const tile = (id) => `.swarm-tile[data-session-id="${id}"]`;
    await page.hover(tile(ids[0]));
    const from = sent.length;
    await page.click(`${tile(ids[0])} .swarm-tile-interrupt`);
    await waitFor(() => sent.slice(from).some((m) => m.type === 'input'), { what: 'the interrupt' });
    expect(sent.slice(from).filter((m) => m.type === 'input')).toMatchObject([{ sessionId: ids[0], data: '\u0003' }]);
    expect(await page.isVisible('#swarm-grid')).toBe(true);

    await typeInto(page, ids[1], 'exit 3\r');
    await waitFor(async () => (await page.getAttribute(`${tile(ids[1])} .swarm-ring`, 'class')) === 'swarm-ring err', { what: 'the err ring' });
    expect(await page.getAttribute(tile(ids[1]), 'class')).toContain('err');
    await waitFor(async () => (await page.textContent('#swarm-err')) === '1 err', { what: 'the err counter within a refresh' });
    await waitFor(async () => (await page.getAttribute(`${tile(ids[0])} .swarm-ring`, 'class')) === 'swarm-ring idle', { timeout: 5000, what: 'idle after 2 s' });

    // The page's own clock tells when it asked: timers never fire early.
    await page.evaluate(() => {
      const t = window.transport;
      const send = t.send.bind(t);
      window.__asked = [];
      // Taken before the menu's own handler plans the requests.
      document.addEventListener('change', () => (window.__changedAt ??= performance.now()), true);
      t.send = (msg) => {
        if (msg.type === 'create-tab') window.__asked.push({ at: performance.now(), title: msg.title });
        send(msg);
      };
    });
    await page.selectOption('#swarm-layout-select', '3');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === 9, { timeout: 20000, what: 'nine tiles' });
    const [asked, changedAt] = await page.evaluate(() => [window.__asked, window.__changedAt]);
    expect(asked).toHaveLength(7);
    for (const [i, a] of asked.entries()) expect(a.at - changedAt).toBeGreaterThanOrEqual(i * 60 - 1);
    expect(asked[0].title).toBe('Tab 3');

    page.once('dialog', (d) => d.accept());
    await page.click('#btn-swarm-kill-all');
    await waitFor(async () => (await tabIds(page)).length === 1, { timeout: 15000, what: 'one tab kept' });
    expect(await tabIds(page)).toEqual([ids[0]]);
    // Only the kept shell may have printed since.
    const left = await page.evaluate(() => [window.swarmDetected.size, [...window.swarmState.rawBuffers.keys()]]);
    expect(left[0]).toBe(0);
    expect(left[1].filter((id) => id !== ids[0])).toEqual([]);
    expect(errors).toEqual([]);
  });
});
