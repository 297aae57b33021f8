// The terminal workspace in headless Chromium against the real companion
// server and real shells: typing, tabs, hidden probe tabs, reload, and losing
// and regaining the server.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchBrowser, openPage as openHarnessPage, saveScreenshot, screenRows, startServer, waitFor, waitScreen } from './harness.js';

let browser;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 720 } });
});
afterAll(async () => {
  await browser?.close();
});

/** The companion server again on a port it had before (a restarted server). */
async function restartCompanionOn(port) {
  const server = await startServer({ env: { PORT: String(port) } });
  return { port, stop: () => server.stop() };
}

/** A page of its own on the server (each server port is an origin with its own storage). */
async function openPage(server, { seenSplash = true, beforeLoad } = {}) {
  const { page, errors } = await openHarnessPage(browser, `http://127.0.0.1:${server.port}/`, {
    beforeLoad,
    initScript: seenSplash
      ? () => {
          if (!localStorage.getItem('qv-splash-seen')) {
            localStorage.setItem('qv-splash-seen', '1');
            localStorage.setItem('qv-theme', 'dark');
          }
        }
      : undefined,
  });
  return { page, problems: errors, close: () => page.close() };
}

/**
 * A page whose WebSocket runs through the test. What the page sends is kept,
 * parsed, in `relay.sent`; a server message for which `relay.hold(message)`
 * is true waits in `relay.held` until the test hands it on with `relay.toPage`.
 */
async function openRelayedPage(server) {
  const relay = { sent: [], held: [], hold: () => false, toPage: null };
  const opened = await openPage(server, {
    beforeLoad: (p) =>
      p.routeWebSocket(/^ws:/, (ws) => {
        const upstream = ws.connectToServer();
        relay.toPage = (m) => ws.send(m);
        ws.onMessage((m) => {
          relay.sent.push(JSON.parse(m));
          upstream.send(m);
        });
        upstream.onMessage((m) => (relay.hold(JSON.parse(m)) ? relay.held.push(m) : ws.send(m)));
      }),
  });
  return { ...opened, relay };
}

const statusText = (page) => page.textContent('#status-text');
const tabTitles = (page) => page.$$eval('#tab-bar .tab .tab-title', (els) => els.map((e) => e.textContent));
const activeTitle = (page) => page.textContent('#tab-bar .tab.active .tab-title');
const activeId = (page) => page.getAttribute('#tab-bar .tab.active', 'data-session-id');

// The shell's prompt, whatever the system's start-up files make of it.
const PROMPT = /[$#] *$/m;


async function waitPrompt(page) {
  await waitFor(async () => (await statusText(page)) === 'Connected', { timeout: 15000, what: 'Connected' });
  await waitScreen(page, PROMPT);
}

async function typeLine(page, text) {
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

describe('workspace on the companion server', () => {
  // Each case gets a server of its own, so sessions of one never show in another.
  let server;
  beforeEach(async () => {
    server = await startServer();
  });
  afterEach(async () => {
    await server?.stop();
  });

  it('loads without console errors and runs what is typed in a real shell', async () => {
    const { page, problems, close } = await openPage(server, { seenSplash: false });
    await waitPrompt(page);
    expect(await tabTitles(page)).toEqual(['Shell']);
    await typeLine(page, 'echo $((6*7))');
    await waitScreen(page, /^42 *$/m);
    // The first visit shows the splash, which then leaves for good.
    await waitFor(async () => (await page.$('#splash')) === null, { timeout: 10000, what: 'splash to go' });
    expect(await page.evaluate(() => localStorage.getItem('qv-splash-seen'))).toBe('1');
    expect(problems).toEqual([]);
    await close();
  });

  it('keeps a failure notice readable over routine ones, and one to dismiss until it is closed', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    const toast = () => page.evaluate(() => {
      const el = document.getElementById('toast');
      return { text: el.querySelector('.toast-text')?.textContent ?? el.textContent, shown: getComputedStyle(el).opacity !== '0' && el.classList.contains('show') };
    });
    await page.evaluate(() => {
      window.showToast('Workspace prep failed: No such folder: /nowhere', { untilDismissed: true });
      window.showToast('New tab: Arena · A');
    });
    // Well past a routine notice's time the failure is still the one shown.
    await page.waitForTimeout(3000);
    expect(await toast()).toMatchObject({ text: 'Workspace prep failed: No such folder: /nowhere' });
    await page.click('#toast .toast-close');
    await waitFor(async () => (await toast()).text === 'New tab: Arena · A', { what: 'the routine notice that waited' });
    await close();
  });

  it('tells the server what it has drawn without drawing again', async () => {
    // A frame drawn for the acknowledgement made the next echo, typed within a
    // frame of it, wait for the engine's own frame.
    const { page, relay, close } = await openRelayedPage(server);
    try {
      await waitPrompt(page);
      const acks = () => relay.sent.filter((m) => m.type === 'ack');
      await typeLine(page, 'echo drawn-$((6*7))');
      await waitScreen(page, /^drawn-42 *$/m);
      await waitFor(async () => acks().length > 0, { timeout: 5000, what: 'an ack' });
      await page.evaluate(() => {
        const frames = (window.__framesAsked = { count: 0 });
        const ask = window.requestAnimationFrame.bind(window);
        window.requestAnimationFrame = (callback) => {
          frames.count += 1;
          return ask(callback);
        };
      });
      // Whatever the page still had to draw after start-up (a late font, a theme refresh) comes first.
      const framesAsked = () => page.evaluate(() => window.__framesAsked.count);
      await waitFor(
        async () => {
          const seen = await framesAsked();
          await page.waitForTimeout(300);
          return (await framesAsked()) === seen;
        },
        { timeout: 10000, what: 'a page with nothing left to draw' },
      );
      const quiet = await framesAsked();
      const acked = acks().length;
      const handled = acks()[acked - 1].handled;
      // Output the page has drawn, then the acknowledgement that follows it.
      relay.toPage(JSON.stringify({ type: 'output', sessionId: await activeId(page), data: 'x' }));
      await waitFor(async () => (await framesAsked()) > quiet, { timeout: 5000, what: 'the frame of the output' });
      await waitFor(async () => acks().length > acked, { timeout: 5000, what: 'the ack of the output' });
      await page.waitForTimeout(200);
      expect((await framesAsked()) - quiet).toBe(1);
      expect(acks()[acked].handled).toBeGreaterThan(handled);
    } finally {
      await close();
    }
  });

  it('opens, renames and switches tabs, each keeping its own output', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    await typeLine(page, 'echo first-$((1+1))');
    await waitScreen(page, /^first-2 *$/m);
    const firstId = await activeId(page);

    await page.click('#btn-new-tab');
    await waitFor(async () => (await tabTitles(page)).length === 2, { what: 'second tab' });
    expect(await activeTitle(page)).toBe('Shell 2');
    await waitScreen(page, PROMPT);
    expect(await screenRows(page)).not.toMatch(/first-2/);
    await typeLine(page, 'echo second-$((2+2))');
    await waitScreen(page, /^second-4 *$/m);

    page.once('dialog', (d) => d.accept('build logs'));
    await page.dblclick('#tab-bar .tab.active .tab-title');
    await waitFor(async () => (await activeTitle(page)) === 'build logs', { what: 'renamed tab' });

    await page.click(`#tab-bar .tab[data-session-id="${firstId}"]`);
    await waitScreen(page, /^first-2 *$/m);
    expect(await screenRows(page)).not.toMatch(/second-4/);
    await page.click('#tab-bar .tab:not(.active)');
    await waitScreen(page, /^second-4 *$/m);
    expect(await screenRows(page)).not.toMatch(/first-2/);
    expect(await tabTitles(page)).toEqual(['Shell', 'build logs']);

    await saveScreenshot(page, 'workspace-two-tabs');

    // The server keeps the new title too: a reload shows it from its list.
    await page.reload();
    await waitPrompt(page);
    await waitFor(async () => (await tabTitles(page)).join() === 'Shell,build logs', { what: 'titles after reload' });
    await close();
  });

  it('opens, cycles and picks tabs from the keyboard inside the terminal', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    const first = await activeId(page);
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.press('Control+t');
    await waitFor(async () => (await tabTitles(page)).length === 2, { what: 'tab from Ctrl+T' });
    const second = await activeId(page);
    expect(second).not.toBe(first);
    await waitScreen(page, PROMPT);
    await page.keyboard.press('Control+Shift+BracketRight');
    await waitFor(async () => (await activeId(page)) === first, { what: 'wrap to the first tab' });
    await page.keyboard.press('Control+2');
    await waitFor(async () => (await activeId(page)) === second, { what: 'Ctrl+2' });
    await page.keyboard.press('Control+5');
    await page.keyboard.press('Control+Shift+BracketLeft');
    await waitFor(async () => (await activeId(page)) === first, { what: 'previous tab' });
    // The handled keys never reach the shell.
    await typeLine(page, 'echo keys-$((2+3))');
    await waitScreen(page, /^keys-5 *$/m);
    await close();
  });

  // The keyboard goes to the tab the user picked, also when it was the active one already.
  it.each([
    ['the tile of the active tab in the grid', async (page, id) => {
      await page.click('#btn-swarm');
      await page.waitForSelector(`.swarm-tile[data-session-id="${id}"] .xterm`);
      await page.click(`.swarm-tile[data-session-id="${id}"] .swarm-tile-body`);
      await waitFor(() => page.evaluate(() => !document.body.classList.contains('swarm-active')), { what: 'the grid to close' });
    }],
    ['the active tab in the tab bar', (page) => page.click('#tab-bar .tab.active .tab-title')],
  ])('types into the session after a click on %s', async (_what, click) => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    await click(page, await activeId(page));
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('xterm-helper-textarea');
    await page.keyboard.type('echo typed-$((20+3))');
    await page.keyboard.press('Enter');
    await waitScreen(page, /^typed-23 *$/m);
    await close();
  });

  it('keeps the tab the user moved to when an older attach answer comes late', async () => {
    // The server's "attached" answers are held back and let go one at a time.
    const { page, close, relay } = await openRelayedPage(server);
    const { held } = relay;
    await waitPrompt(page);
    const first = await activeId(page);
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.press('Control+t');
    await waitFor(async () => (await tabTitles(page)).length === 2, { what: 'second tab' });
    const second = await activeId(page);
    await waitScreen(page, PROMPT);

    relay.hold = (m) => m.type === 'attached';
    await page.keyboard.press('Control+1');
    await waitFor(async () => (await activeId(page)) === first, { what: 'first tab' });
    await page.keyboard.press('Control+2');
    await waitFor(async () => (await activeId(page)) === second, { what: 'second tab again' });
    await waitFor(() => held.length === 2, { what: 'both attach answers held' });

    // The answer for the first tab arrives after the user has moved on; the
    // notice behind it shows that the page has handled it.
    relay.toPage(held.shift());
    relay.toPage(JSON.stringify({ type: 'error', message: 'late answer handled' }));
    await waitFor(async () => (await page.textContent('#toast')) === 'late answer handled', { what: 'the notice' });
    expect(await activeId(page)).toBe(second);

    relay.hold = () => false;
    await page.keyboard.press('Control+Shift+BracketLeft');
    await waitFor(async () => (await activeId(page)) === first, { what: 'previous tab' });
    relay.toPage(held.shift());
    relay.toPage(JSON.stringify({ type: 'error', message: 'second late answer handled' }));
    await waitFor(async () => (await page.textContent('#toast')) === 'second late answer handled', { what: 'the second notice' });
    expect(await activeId(page)).toBe(first);
    await typeLine(page, 'echo still-$((1+1))');
    await waitScreen(page, /^still-2 *$/m);
    await close();
  });

  it('stays on the tab the user moved to while a new tab was still being opened', async () => {
    // Everything the server says is held back from the moment the user asks for
    // a tab until the page has also asked to show another one.
    const { page, close, relay } = await openRelayedPage(server);
    const { held, sent } = relay;
    await waitPrompt(page);
    const first = await activeId(page);
    await typeLine(page, 'echo first-$((1+1))');
    await waitScreen(page, /^first-2 *$/m);
    await page.keyboard.press('Control+t');
    await waitFor(async () => (await tabTitles(page)).length === 2, { what: 'second tab' });
    await waitScreen(page, PROMPT);

    relay.hold = () => true;
    sent.length = 0;
    await page.keyboard.press('Control+t');
    await page.keyboard.press('Control+1');
    // Resizes and lists may go out meanwhile; the two asks go in this order.
    const types = () => sent.map((m) => m.type);
    const asks = () => types().filter((type) => type === 'create-tab' || type === 'attach').join();
    await waitFor(() => asks() === 'create-tab,attach', { what: 'both asks sent', detail: () => types().join() });
    await waitFor(() => held.some((m) => JSON.parse(m).type === 'attached' && JSON.parse(m).sessionId === first), {
      what: 'the answers held',
    });
    relay.hold = () => false;
    for (const m of held.splice(0)) relay.toPage(m);

    await waitFor(async () => (await tabTitles(page)).length === 3, { what: 'the new tab in the bar' });
    await waitScreen(page, /^first-2 *$/m);
    expect(await activeId(page)).toBe(first);
    await typeLine(page, 'echo still-$((2+3))');
    await waitScreen(page, /^still-5 *$/m);
    expect(await activeId(page)).toBe(first);
    await close();
  });

  it('opens a new tab before closing the only one', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    expect(await tabTitles(page)).toEqual(['Shell']);
    const onlyId = await activeId(page);
    const seen = [];
    await page.exposeFunction('__noteTabs', (ids) => seen.push(ids));
    await page.evaluate(() => {
      const bar = document.getElementById('tab-bar');
      new MutationObserver(() =>
        window.__noteTabs(Array.from(bar.querySelectorAll('.tab'), (t) => t.dataset.sessionId).join(',')),
      ).observe(bar, { childList: true });
    });
    await page.click('#tab-bar .tab.active .tab-close');
    await waitFor(async () => {
      const ids = await page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.dataset.sessionId));
      return ids.length === 1 && ids[0] !== onlyId;
    }, { what: 'the replacement tab alone' });
    expect(seen.some((ids) => ids.split(',').length === 2 && ids.includes(onlyId))).toBe(true);
    await waitScreen(page, PROMPT);
    await close();
  });

  it('reaches a tab\'s close button with Tab and closes the tab with Enter or Space', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    for (const n of [2, 3]) {
      await page.click('#btn-new-tab');
      await waitFor(async () => (await tabTitles(page)).length === n, { what: `tab ${n}` });
    }
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return { cls: el.className, label: el.getAttribute('aria-label'), tab: el.closest('.tab')?.dataset.sessionId };
      });
    const ids = () => page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.dataset.sessionId));
    for (const key of ['Enter', 'Space']) {
      const [target, ...rest] = await ids();
      await page.focus(`#tab-bar .tab[data-session-id="${target}"]`);
      await page.keyboard.press('Tab');
      expect(await focused()).toEqual({ cls: 'tab-close', label: 'Close tab', tab: target });
      await page.keyboard.press(key);
      await waitFor(async () => (await ids()).join() === rest.join(), { what: `tab closed by ${key}` });
    }
    expect(await tabTitles(page)).toEqual(['Shell 3']);
    await close();
  });

  it('replaces the only tab once when its close button is double-clicked', async () => {
    const { page, close, relay } = await openRelayedPage(server);
    const creates = () => relay.sent.filter((m) => m.type === 'create-tab');
    await waitPrompt(page);
    const onlyId = await activeId(page);
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    relay.sent.length = 0;
    await page.dblclick('#tab-bar .tab.active .tab-close');
    await waitFor(async () => {
      const ids = await page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.dataset.sessionId));
      return ids.length === 1 && ids[0] !== onlyId;
    }, { what: 'the replacement tab alone' });
    expect(creates().length).toBe(1);
    expect(dialogs).toEqual([]);
    await close();
  });

  it('keeps the usage probe tab out of sight and out of the keyboard', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    const userTab = await activeId(page);
    await typeLine(page, 'echo before-probe');
    await waitScreen(page, /^before-probe *$/m);
    await page.evaluate(() =>
      window.transport.send({ type: 'create-tab', title: '__orvex_probe__claude-k3x', cols: 100, rows: 30 }),
    );
    await waitFor(
      () => page.evaluate(() => JSON.parse(localStorage.getItem('qv-tabs')).some((t) => t.title.startsWith('__orvex_probe__'))),
      { what: 'probe tab in the list' },
    );
    await waitScreen(page, /^before-probe *$/m);
    expect(await activeId(page)).toBe(userTab);
    expect((await tabTitles(page)).some((t) => t.startsWith('__orvex_probe__'))).toBe(false);
    await typeLine(page, 'echo after-$((3+4))');
    await waitScreen(page, /^after-7 *$/m);

    await page.evaluate(() => localStorage.setItem('qv-probe-visibility', 'visible'));
    await page.reload();
    await waitPrompt(page);
    await waitFor(async () => (await tabTitles(page)).includes('__orvex_probe__claude-k3x'), { what: 'visible probe' });
    expect(await activeId(page)).toBe(userTab);
    await close();
  });

  it('re-attaches after a reload and shows the earlier output again', async () => {
    const { page, close } = await openPage(server);
    await waitPrompt(page);
    await typeLine(page, 'echo kept-$((5*5))');
    await waitScreen(page, /^kept-25 *$/m);
    const before = await activeId(page);
    await page.reload();
    await waitPrompt(page);
    await waitScreen(page, /^kept-25 *$/m);
    expect(await activeId(page)).toBe(before);
    await close();
  });
  it('keeps one reconnect going when the user asks for a tab while the server is away', async () => {
    // The test stands between the page and the server: while `away`, every
    // connection is turned down at once. The page's clock runs only when told.
    let away = false;
    let attempts = 0;
    let current = null;
    // The page clock holds for a whole browser context: this case gets its own.
    const own = await launchBrowser({ viewport: { width: 1280, height: 720 } });
    try {
      const { page } = await openHarnessPage(own, `http://127.0.0.1:${server.port}/`, {
        initScript: () => localStorage.setItem('qv-splash-seen', '1'),
        beforeLoad: async (p) => {
          await p.clock.install();
          await p.routeWebSocket(/^ws:/, (ws) => {
            attempts += 1;
            if (away) return void ws.close();
            current = ws;
            ws.connectToServer();
          });
        },
      });
      await waitPrompt(page);
      await page.clock.pauseAt(new Date(Date.now() + 10_000));
      away = true;
      await current.close();
      await waitFor(async () => (await statusText(page)) === 'Disconnected', { what: 'Disconnected' });
      // 1 s later the user asks for a tab: the page tries at once, and is turned down.
      await page.clock.runFor(1000);
      await page.click('#btn-new-tab');
      await waitFor(async () => attempts === 2 && (await statusText(page)) === 'Sidecar unreachable — retrying…', {
        what: 'the turned-down try',
      });
      // The retry planned after the first loss was taken over by the user's try,
      // so the next one comes 3 s after that try, not also at the old time.
      await page.clock.runFor(2000);
      await page.clock.runFor(1000);
      await waitFor(() => attempts >= 3, { what: 'the next try' });
      await waitFor(async () => (await statusText(page)) === 'Disconnected', { what: 'the try turned down' });
      expect(attempts).toBe(3);
      away = false;
      await page.clock.runFor(3000);
      await waitFor(async () => (await statusText(page)) === 'Connected', { what: 'reconnect' });
      expect(attempts).toBe(4);
    } finally {
      await own.close();
    }
  });
});

describe('workspace losing its companion server', () => {
  it('shows Disconnected, then the retry notice, and takes a restarted server only after a reload', async () => {
    let server = await startServer();
    const port = server.port;
    const { page, close } = await openPage(server);
    try {
      await waitPrompt(page);
      await server.stop();
      await waitFor(async () => (await statusText(page)) === 'Disconnected', { what: 'Disconnected' });
      expect(await page.getAttribute('#status-dot', 'class')).toBe('dot disconnected');
      await waitFor(async () => (await statusText(page)) === 'Sidecar unreachable — retrying…', {
        timeout: 8000,
        what: 'retry status',
      });
      await waitScreen(
        page,
        /\[Local sidecar not responding\. Retrying every 2s\. If this persists: check ~\/\.orvex\/sidecar\.log, or relaunch the app\.\]/,
      );
      server = await restartCompanionOn(port);
      // Another server process on the old port: the page sends it nothing
      // until it is loaded again, from that server.
      await waitFor(async () => (await statusText(page)) === 'Server changed — not connected', {
        timeout: 10000,
        what: 'the changed server refused',
      });
      await page.reload();
      await waitFor(async () => (await statusText(page)) === 'Connected', { timeout: 10000, what: 'reconnect' });
      expect(await page.getAttribute('#status-dot', 'class')).toBe('dot connected');
      // The old session is gone with the old server: the page gets a fresh shell.
      await waitScreen(page, PROMPT);
      await typeLine(page, 'echo back-$((8*8))');
      await waitScreen(page, /^back-64 *$/m);
    } finally {
      await close();
      await server.stop();
    }
  });
});
