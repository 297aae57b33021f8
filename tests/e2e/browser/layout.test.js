// What the page looks like and whether it stays usable: terminal rows at 1×,
// the last row at many window sizes and zooms, a 700 × 600 window and a touch
// screen, read from the real layout and from screenshots.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { decodePng, saveScreenshot, startApp, waitFor } from './harness.js';

// First visit of each origin: no splash, the dark theme fixed by hand.
const firstVisit = () => {
  if (localStorage.getItem('qv-splash-seen')) return;
  localStorage.setItem('qv-splash-seen', '1');
  localStorage.setItem('qv-theme', 'dark');
  localStorage.setItem('qv-theme-manual', '1');
};

async function waitConnected(page) {
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Connected');
  await page.waitForSelector('#terminal-container .xterm-rows');
}

async function typeLine(page, text) {
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

const panelOpen = (page) => page.$eval('#tasks-panel', (p) => p.classList.contains('open'));

/** Elements (by selector) that are cut off by the window or an ancestor's box, or covered at their centre. */
function hiddenElements(page, selector, clipSelector) {
  return page.$$eval(
    selector,
    (els, clip) => {
      const hidden = [];
      for (const el of els) {
        const r = el.getBoundingClientRect();
        const box = clip && el.closest(clip);
        // The clipping box is inside the border.
        const c = box
          ? ((b) => ({ left: b.left + box.clientLeft, top: b.top + box.clientTop, right: b.left + box.clientLeft + box.clientWidth, bottom: b.top + box.clientTop + box.clientHeight }))(box.getBoundingClientRect())
          : { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
        const cut = r.left < c.left - 0.5 || r.top < c.top - 0.5 || r.right > c.right + 0.5 || r.bottom > c.bottom + 0.5;
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        if (cut || !hit || !el.contains(hit)) hidden.push(el.id || el.className);
      }
      return hidden;
    },
    clipSelector,
  );
}

describe('terminal rows at 1×', () => {
  let app;
  beforeAll(async () => {
    app = await startApp({ initScript: firstVisit });
  });
  afterAll(() => app?.stop());

  // The bottom of a row is clipped: a glyph that reaches below the face's
  // line box, as the underscore does, vanished there.
  it.each([14, 15, 11])('shows every character of "a_b_c" printed at %i px, underscores included', async (fontSize) => {
    const { page } = app;
    await page.evaluate((size) => localStorage.setItem('qv-settings', JSON.stringify({ fontSize: size })), fontSize);
    await page.reload({ waitUntil: 'load' });
    await waitConnected(page);
    await page.waitForFunction(() => document.fonts.status === 'loaded');
    // The marker line comes only after the screen was cleared, so the row
    // above it is this case's own and stays put.
    await typeLine(page, `clear; printf 'a_b_c\\nsize-%s\\n' ${fontSize}`);
    const cells = await page.waitForFunction((marker) => {
      const rows = Array.from(document.querySelectorAll('.xterm-rows > div'));
      const at = rows.findIndex((r) => r.textContent.trim() === marker);
      const row = at > 0 ? rows[at - 1] : null;
      if (!row || row.textContent.trim() !== 'a_b_c') return null;
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      const boxes = [];
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.length; i++) {
          if (node.data[i] === ' ' || node.data[i] === '\u00a0') continue;
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const b = range.getBoundingClientRect();
          boxes.push({ ch: node.data[i], left: b.left, right: b.right });
        }
      }
      const r = row.getBoundingClientRect();
      return { top: r.top, height: r.height, boxes };
    }, `size-${fontSize}`);
    const { top, height, boxes } = await cells.jsonValue();
    expect(boxes.map((b) => b.ch).join('')).toBe('a_b_c');
    const left = Math.floor(boxes[0].left);
    const shot = await page.screenshot({
      clip: { x: left, y: top, width: Math.ceil(boxes.at(-1).right) - left, height },
    });
    const { width, height: h, data } = await decodePng(page, shot);
    // Light text on the dark terminal: ink is any pixel much brighter than the background.
    const inkIn = ({ left: from, right: to }) => {
      let n = 0;
      for (let y = 0; y < h; y++) {
        for (let x = Math.max(0, Math.floor(from) - left); x < Math.min(width, Math.ceil(to) - left); x++) {
          const i = (y * width + x) * 4;
          if (data[i] + data[i + 1] + data[i + 2] > 300) n += 1;
        }
      }
      return n;
    };
    expect(boxes.map((b) => [b.ch, inkIn(b) > 0])).toEqual([...'a_b_c'].map((ch) => [ch, true]));
    if (fontSize === 14) await saveScreenshot(page, 'terminal-underscores-1x');
  });

  it('leaves Escape to the shell while the open tasks panel sits beside the terminal', async () => {
    const { page } = app;
    await page.click('#btn-toggle-tasks');
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.press('Escape');
    expect(await panelOpen(page)).toBe(true);
    await page.focus('#tasks-input');
    await page.keyboard.press('Escape');
    expect(await panelOpen(page)).toBe(false);
  });
});

/**
 * Where the main terminal's last row and last column end against the inside of
 * its container, once the terminal has been fitted to the window's size: null
 * until the rows are fitted (none ends below the container and no more than
 * one more row would fit).
 */
async function fittedTerminal(page) {
  const handle = await page.waitForFunction(() => {
    const container = document.getElementById('terminal-container').getBoundingClientRect();
    const rows = document.querySelectorAll('#terminal-container .xterm-rows > div');
    const screen = document.querySelector('#terminal-container .xterm-screen').getBoundingClientRect();
    if (rows.length === 0) return null;
    const last = rows[rows.length - 1].getBoundingClientRect();
    const padding = parseFloat(getComputedStyle(document.querySelector('#terminal-container .xterm')).paddingBottom);
    const fits = last.bottom <= container.bottom + 0.5 && screen.right <= container.right + 0.5;
    const fills = container.bottom - padding - last.bottom < last.height;
    return fits && fills ? { rows: rows.length, lastBottom: last.bottom, rowHeight: last.height, screenRight: screen.right, container: { bottom: container.bottom, right: container.right } } : null;
  }, null, { timeout: 10000 }).catch(() => null);
  if (handle) return handle.jsonValue();
  // Not fitted in time: the figures as they are, for the failure's message.
  return page.evaluate(() => {
    const container = document.getElementById('terminal-container').getBoundingClientRect();
    const rows = document.querySelectorAll('#terminal-container .xterm-rows > div');
    const last = rows[rows.length - 1]?.getBoundingClientRect();
    const screen = document.querySelector('#terminal-container .xterm-screen').getBoundingClientRect();
    return { rows: rows.length, lastBottom: last?.bottom, rowHeight: last?.height, screenRight: screen.right, container: { bottom: container.bottom, right: container.right } };
  });
}

// The prompt of a full screen and the status line of a full-screen program sit on the last row.
describe.each([
  { zoom: 1, sizes: [[1440, 900], [1280, 800], [1024, 768], [1024, 700], [900, 600], [700, 600], [500, 400]] },
  { zoom: 1.5, sizes: [[1280, 800], [1024, 700], [900, 600]] },
])('the last terminal row at zoom $zoom', ({ zoom, sizes }) => {
  let app;
  beforeAll(async () => {
    app = await startApp({ initScript: firstVisit, viewport: { width: sizes[0][0], height: sizes[0][1] }, deviceScaleFactor: zoom });
    await waitConnected(app.page);
    await app.page.waitForFunction(() => document.fonts.status === 'loaded');
  });
  afterAll(() => app?.stop());

  it.each(sizes)('ends inside the terminal in a %i × %i window', async (width, height) => {
    const { page } = app;
    await page.setViewportSize({ width, height });
    const fitted = await fittedTerminal(page);
    expect(fitted.lastBottom, JSON.stringify(fitted)).toBeLessThanOrEqual(fitted.container.bottom + 0.5);
    expect(fitted.container.bottom - fitted.lastBottom, JSON.stringify(fitted)).toBeLessThan(fitted.rowHeight + 6);
    expect(fitted.screenRight, JSON.stringify(fitted)).toBeLessThanOrEqual(fitted.container.right + 0.5);
    if (zoom === 1 && (width === 1024 || width === 700)) {
      // The last row on screen: a marker printed at the bottom of a full screen.
      await typeLine(page, `clear; for i in $(seq ${fitted.rows}); do echo; done; printf 'last-row_%sx%s' ${width} ${height}`);
      await page.waitForFunction((text) => {
        const rows = document.querySelectorAll('#terminal-container .xterm-rows > div');
        return rows[rows.length - 1]?.textContent.includes(text);
      }, `last-row_${width}x${height}`);
      await saveScreenshot(page, `terminal-last-row-${width}x${height}`);
    }
  });
});

describe('a 700 × 600 window', () => {
  let app;
  beforeAll(async () => {
    app = await startApp({ initScript: firstVisit, viewport: { width: 700, height: 600 } });
    await waitConnected(app.page);
  });
  afterAll(() => app?.stop());

  it.each([780, 420, 700])('keeps every toolbar button and the connection status in sight at %i px', async (width) => {
    const { page } = app;
    await page.setViewportSize({ width, height: 600 });
    expect(await page.$$eval('.toolbar > .tb-btn', (els) => els.length)).toBe(17);
    expect(await hiddenElements(page, '.toolbar > .tb-btn, #status-dot')).toEqual([]);
    expect(await page.getAttribute('.toolbar .status', 'title')).toBe('Connected');
    if (width === 700) await saveScreenshot(page, 'narrow-700-tasks-closed');
  });

  it('opens the tasks panel over the terminal with the toolbar still in reach, and closes it by its toggle and by Escape', async () => {
    const { page } = app;
    await page.click('#btn-toggle-tasks');
    expect(await panelOpen(page)).toBe(true);
    await page.fill('#tasks-input', 'Check the narrow layout');
    await page.press('#tasks-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('tasks-panel').getBoundingClientRect().width > 690);
    const covered = await page.evaluate(() => {
      const r = document.getElementById('terminal-container').getBoundingClientRect();
      return document.getElementById('tasks-panel').contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    expect(covered).toBe(true);
    expect(await hiddenElements(page, '.toolbar > .tb-btn, #tab-bar .tab, #btn-new-tab')).toEqual([]);
    await saveScreenshot(page, 'narrow-700-tasks-open');

    await page.click('#btn-toggle-tasks');
    expect(await panelOpen(page)).toBe(false);

    // Escape from the panel's input, and from the toolbar after opening it with a click.
    await page.click('#btn-toggle-tasks');
    await page.focus('#tasks-input');
    await page.keyboard.press('Escape');
    expect(await panelOpen(page)).toBe(false);
    await page.click('#btn-toggle-tasks');
    await page.keyboard.press('Escape');
    expect(await panelOpen(page)).toBe(false);
    expect(await page.evaluate(() => document.activeElement.className)).toBe('xterm-helper-textarea');
  });
});

describe('a touch screen 700 px wide', () => {
  let app;
  beforeAll(async () => {
    app = await startApp({ initScript: firstVisit, viewport: { width: 700, height: 600 }, hasTouch: true, isMobile: true });
    await waitConnected(app.page);
  });
  afterAll(() => app?.stop());

  it('shows the tabs, "+" and "×all" whole at touch size, and every toolbar button', async () => {
    const { page } = app;
    expect(await page.evaluate(() => matchMedia('(pointer: coarse)').matches)).toBe(true);
    await page.tap('#btn-new-tab');
    await waitFor(async () => (await page.$$('#tab-bar .tab')).length === 2, { what: 'second tab' });
    const parts = '#tab-bar .tab, #btn-new-tab, #btn-close-all-tabs';
    expect(await hiddenElements(page, parts, '#tab-bar')).toEqual([]);
    const heights = await page.$$eval(parts, (els) => els.map((e) => Math.round(e.getBoundingClientRect().height)));
    expect(Math.min(...heights)).toBeGreaterThanOrEqual(34);
    expect(await page.$$eval('#btn-new-tab, #btn-close-all-tabs, .toolbar > .tb-btn', (els) =>
      els.every((e) => e.getBoundingClientRect().height >= 44 && e.getBoundingClientRect().width >= 44))).toBe(true);
    expect(await hiddenElements(page, '.toolbar > .tb-btn')).toEqual([]);
    await saveScreenshot(page, 'touch-700-tabs');
  });
});
