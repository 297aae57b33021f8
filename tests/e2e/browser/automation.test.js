// `window.orvexline` driving the real page against the real companion server,
// and the first-run splash.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { saveScreenshot, startApp, waitFor } from './harness.js';

let app;
let page;
const call = (fn, ...args) => page.evaluate(fn, ...args);

beforeAll(async () => {
  app = await startApp({ viewport: { width: 1100, height: 700 }, initScript: () => localStorage.setItem('qv-splash-seen', '1') });
  page = app.page;
  await waitFor(() => call(() => window.orvexline?.isConnected()), { what: 'the page to connect' });
  await call(() => window.orvexline.waitForText(/\$ *$/m));
});
afterAll(async () => {
  await app?.stop();
});

describe('window.orvexline', () => {
  it('has its members in order', async () => {
    expect(await call(() => Object.keys(window.orvexline))).toEqual([
      'type', 'exec', 'getScreen', 'getScrollback', 'waitForText', 'waitForIdle', 'newTab', 'switchTab', 'closeTab',
      'getTabs', 'getActiveTab', 'resize', 'isConnected', 'cols', 'rows', 'togglePanel', 'toggleOverlays',
    ]);
    expect(await call(() => { window.orvexline.cols = 3; return window.orvexline.cols > 3; })).toBe(true);
  });

  it('types, runs commands and reads the screen and the scrollback', async () => {
    await call(() => window.orvexline.type('echo $((6'));
    await call(() => window.orvexline.exec('*7))'));
    const screen = await call(() => window.orvexline.waitForText('\\n42 *\\n'));
    expect(screen).toMatch(/\n42 *\n/);
    const rows = screen.split('\n');
    const size = await call(() => [window.orvexline.cols, window.orvexline.rows]);
    expect(rows.length).toBe(size[1]);
    expect(rows.every((r) => r.length === size[0])).toBe(true);
    await call(() => window.orvexline.exec('seq 1 200'));
    await call(() => window.orvexline.waitForText(/\n200 *\n/));
    const back = await call(() => window.orvexline.getScrollback());
    expect(back).toMatch(/\n1 *\n2 *\n/);
    expect(await call(() => window.orvexline.getScreen())).not.toMatch(/\n1 *\n2 *\n/);
  });

  it('resolves a wait for text already on screen at once, and rejects a missing one with its text', async () => {
    const started = await call(async () => {
      const t0 = performance.now();
      await window.orvexline.waitForText('200');
      return performance.now() - t0;
    });
    expect(started).toBeLessThan(50);
    expect(await call(() => window.orvexline.waitForText('never-printed', 300).then(() => 'resolved', (e) => e.message))).toBe(
      'Timeout: "never-printed" not found after 300ms',
    );
    expect(await call(() => window.orvexline.waitForText(/nope\d/, 200).then(() => 'resolved', (e) => e.message))).toBe(
      'Timeout: "/nope\\d/" not found after 200ms',
    );
  });

  it('waits for a quiet screen, and gives up on one that keeps changing', async () => {
    expect(typeof (await call(() => window.orvexline.waitForIdle(300, 5000)))).toBe('string');
    // Ticks for at least 4 s, past the 1.5 s time-out, and then ends by itself,
    // so the screen goes quiet again whatever becomes of the Ctrl+C.
    await call(() => window.orvexline.exec('for i in $(seq 1 100); do echo tick-$i; sleep 0.04; done'));
    expect(await call(() => window.orvexline.waitForIdle(500, 1500).then(() => 'resolved', (e) => e.message))).toBe(
      'Timeout waiting for idle',
    );
    await call(() => window.orvexline.type('\x03'));
    await call(() => window.orvexline.waitForIdle(400, 20000));
  });

  it('opens, switches, closes and resizes tabs', async () => {
    const first = await call(() => window.orvexline.getActiveTab());
    const id = await call(() => window.orvexline.newTab('Scripted'));
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    await waitFor(() => call((i) => window.orvexline.getActiveTab() === i, id));
    const tabs = await call(() => window.orvexline.getTabs());
    expect(tabs.map((t) => t.title)).toContain('Scripted');
    // The copies do not reach the page's own records.
    await call(() => { window.orvexline.getTabs()[0].title = 'changed'; });
    expect((await call(() => window.orvexline.getTabs()))[0].title).not.toBe('changed');

    await call(() => window.orvexline.switchTab(0));
    await waitFor(() => call((i) => window.orvexline.getActiveTab() === i, first));
    await call(() => window.orvexline.switchTab(7));
    expect(await call(() => window.orvexline.getActiveTab())).toBe(first);
    // Taken as a session id: the page asks for session "7" (which the server then refuses).
    expect(await call(() => { window.orvexline.switchTab('7'); return window.orvexline.getActiveTab(); })).toBe('7');
    await waitFor(() => call(() => window.orvexline.getTabs().some((t) => t.id === window.orvexline.getActiveTab())), {
      what: 'the page to fall back to a real tab',
    });
    await call((i) => window.orvexline.switchTab(i), id);
    await waitFor(() => call((i) => window.orvexline.getActiveTab() === i, id));
    await call(() => window.orvexline.exec('echo in-scripted-tab'));
    await call(() => window.orvexline.waitForText(/\nin-scripted-tab *\n/));

    await call((i) => window.orvexline.closeTab(i), first);
    await waitFor(async () => (await call(() => window.orvexline.getTabs())).every((t) => t.id !== first));

    // Let the refit that follows a tab switch pass first.
    await call(() => window.orvexline.waitForIdle(600));
    await call(() => window.orvexline.resize(70, 20));
    expect(await call(() => [window.orvexline.cols, window.orvexline.rows])).toEqual([70, 20]);
    await call(() => window.orvexline.exec('stty size'));
    await call(() => window.orvexline.waitForText(/\n20 70 *\n/));
  });

  it('opens the media panel and switches the overlays', async () => {
    await call(() => window.orvexline.togglePanel(true));
    expect(await call(() => document.getElementById('image-panel').classList.contains('open'))).toBe(true);
    await call(() => window.orvexline.togglePanel());
    expect(await call(() => document.getElementById('btn-toggle-panel').classList.contains('active'))).toBe(false);
    await call(() => window.orvexline.toggleOverlays());
    expect(await call(() => document.getElementById('btn-toggle-overlays').classList.contains('active'))).toBe(false);
    await call(() => window.orvexline.toggleOverlays(true));
    expect(await call(() => document.getElementById('btn-toggle-overlays').classList.contains('active'))).toBe(true);
  });

  it('drops typing while disconnected without throwing', async () => {
    const dropped = await call(() => {
      const t = window.transport;
      Object.defineProperty(t, 'isConnected', { configurable: true, get: () => false });
      try {
        window.orvexline.type('lost');
        window.orvexline.exec('lost');
        return window.orvexline.isConnected();
      } finally {
        delete t.isConnected;
      }
    });
    expect(dropped).toBe(false);
  });
});

describe('first-run splash', () => {
  it('plays once on the first visit and never again after a reload', async () => {
    // The origin's storage already says "seen" (the other page set it): this
    // tab starts as a first visit once, and its reload is a second visit.
    const { page: fresh } = await app.newPage(`${app.baseUrl}/`, {
      initScript: () => {
        // What the visit showed, noted as it happens: on a busy machine the
        // page may finish loading after the splash has already gone.
        const shown = (window.__splashShown = { layer: false, animation: false });
        document.addEventListener('DOMContentLoaded', () => (shown.layer = !!document.getElementById('splash')), { once: true });
        new MutationObserver(() => (shown.animation ||= !!document.querySelector('#splash-anim svg'))).observe(document, { childList: true, subtree: true });
        if (sessionStorage.getItem('first-visit-done')) return;
        sessionStorage.setItem('first-visit-done', '1');
        localStorage.removeItem('qv-splash-seen');
      },
    });
    expect(await fresh.evaluate(() => [window.__splashShown.layer, localStorage.getItem('qv-splash-seen')])).toEqual([true, '1']);
    await waitFor(() => fresh.evaluate(() => window.__splashShown.animation), { what: 'the animation' });
    // Most of the way in, before the 3-second limit fades it.
    await fresh.waitForTimeout(1200);
    await saveScreenshot(fresh, 'splash');
    await waitFor(() => fresh.evaluate(() => !document.getElementById('splash')), { timeout: 6000, what: 'the splash to go' });
    await fresh.reload({ waitUntil: 'load' });
    expect(await fresh.evaluate(() => window.__splashShown)).toEqual({ layer: false, animation: false });
    await fresh.close();
  });
});
