// Nine tiles running `yes` in headless Chromium against the real companion
// server: the page still takes keys, and closing the grid keeps another
// holder's subscription. It loads every core, so it runs after the other
// browser tests, on its own.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, startServer, waitFor } from './harness.js';
import { openTabs, seenSplash, tabIds, tileText, typeInto } from './grid-helpers.js';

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

describe('grid view under nine floods', () => {
  it('keeps the page responsive with nine tiles running yes, and closing the grid keeps another holder subscribed', async () => {
    server = await startServer();
    // Straight to the server: a socket relayed through the test would hide the
    // back-pressure that nine floods must meet.
    const { page, errors } = await openPage(browser, `http://127.0.0.1:${server.port}/`, { initScript: seenSplash });
    const [first] = await openTabs(page, 1);
    // Another feature (the usage scrapers, say) holds a subscription of its own.
    await page.evaluate(() => window._transportSend({ type: 'subscribe-all' }));
    await page.click('#btn-swarm');
    await page.selectOption('#swarm-layout-select', '3');
    await waitFor(async () => (await page.$$('.swarm-tile')).length === 9, { timeout: 20000, what: 'nine tiles' });
    // On a machine of two cores nine floods leave the page a small share of
    // it: tiles and echoes come many seconds late, and the page can stand
    // still long enough for the server to drop its connection. The page comes
    // back on its own, but keys typed in between are gone, as on any terminal
    // that lost its link; they are typed again once the page is back.
    let sockets = 0;
    page.on('websocket', () => (sockets += 1));
    async function typeUntil(what, type, done) {
      for (let attempt = 0; ; attempt += 1) {
        await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 60000, what: 'the page to be connected' });
        const socketsBefore = sockets;
        await type();
        const outcome = await waitFor(async () => ((await done()) ? 'done' : sockets > socketsBefore ? 'reconnected' : null), {
          timeout: 60000,
          what,
        });
        if (outcome === 'done') return;
        expect(attempt, `the page lost its connection on every try at ${what}`).toBeLessThan(3);
      }
    }

    const ids = await tabIds(page);
    const flooding = async () => {
      const texts = await Promise.all(ids.map((id) => tileText(page, id)));
      return texts.map((t) => /^y$/m.test(t ?? ''));
    };
    await typeUntil(
      'yes in every tile',
      async () => {
        const seen = await flooding();
        const lost = ids.filter((_, i) => !seen[i]);
        // A Ctrl+C first, in case the keys got there and only the output did not;
        // on its own, as the terminal throws away what is typed with it.
        if (lost.length < ids.length) for (const id of lost) await typeInto(page, id, '\u0003');
        await page.waitForTimeout(200);
        for (const id of lost) await typeInto(page, id, 'yes\r');
      },
      async () => (await flooding()).every(Boolean),
    );
    await waitFor(async () => (await page.textContent('#swarm-running')) === '9 running', { timeout: 60000, what: 'nine running' });

    await page.click(`.swarm-tile[data-session-id="${first}"] .swarm-tile-body`);
    await waitFor(async () => !(await page.isVisible('#swarm-grid')), { what: 'the grid to close' });
    await typeUntil(
      'the typed command to echo',
      async () => {
        await page.focus('.xterm-helper-textarea');
        await page.keyboard.press('Control+c');
        await page.waitForTimeout(200);
        await page.keyboard.type('echo typed-$((3*3))');
        await page.keyboard.press('Enter');
      },
      () =>
        page.evaluate(() =>
          Array.from(document.querySelectorAll('#terminal-container .xterm-rows > div'), (r) => r.textContent).some((t) => /^typed-9/.test(t)),
        ),
    );
    // The grid let go of its subscription, the other holder did not: the other
    // sessions' output still reaches the page.
    const sizeOf = () => page.evaluate((id) => window.swarmState.lastOutputAt.get(id), ids[8]);
    const before = await sizeOf();
    await waitFor(async () => (await sizeOf()) > before, { timeout: 60000, what: 'output of a session not shown' });
    for (const id of ids) await typeInto(page, id, '\u0003');
    expect(errors).toEqual([]);
  }, 300000);
});
