// Keys while a dialog, an overlay or a panel is open over the terminal, with
// the keyboard still in the terminal: none of them reaches the shell, and the
// Escape that closes a layer is the layer's alone. A real shell runs `cat -v`,
// which shows an escape that arrives as "^[".
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { automationScreen, saveScreenshot, startApp, waitFor, waitScreen as waitScreenOf } from './harness.js';

let app;
let page;

const screen = () => automationScreen(page);
const waitScreen = (pattern, timeout) => waitScreenOf(page, pattern, { timeout, read: automationScreen });

const isOpen = (id) => page.evaluate((layer) => {
  const el = document.getElementById(layer);
  return !!el && el.getClientRects().length > 0;
}, id);

/** Starts `cat -v` on a clear screen with the keyboard in the terminal. */
// Each start says a line of its own, so a screen left from the case before
// cannot pass for this one.
let catStarts = 0;
async function catReading() {
  catStarts += 1;
  const said = `cat reads ${catStarts}`;
  await page.evaluate((line) => window.orvexline.exec(`clear; echo '${line}'; cat -v`), said);
  await waitScreen(new RegExp(`^${said} *$`, 'm'));
  await page.focus('#terminal-container .xterm-helper-textarea');
}

/** What `cat -v` gave back once the layer is gone and a marker line is typed. */
async function linesAfter(marker) {
  await page.focus('#terminal-container .xterm-helper-textarea');
  await page.keyboard.type(marker);
  await page.keyboard.press('Enter');
  // The terminal's echo of the typed line, then what cat read.
  await waitScreen(new RegExp(`${marker} *\\n.*${marker} *\\n`));
  const text = await screen();
  await page.keyboard.press('Control+C');
  // What is typed before the shell is back goes to the dying cat and is lost.
  await waitScreen(/^\^C *\n\$ *$/m);
  return text.split('\n').map((l) => l.trimEnd()).filter((l) => l.includes(marker));
}

beforeAll(async () => {
  app = await startApp({
    initScript: () => {
      localStorage.setItem('qv-splash-seen', '1');
      localStorage.setItem('qv-theme', 'dark');
      localStorage.setItem('qv-theme-manual', '1');
    },
  });
  page = app.page;
  await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Connected');
  await page.waitForFunction(() => typeof window.orvexline?.exec === 'function');
  await waitScreen(/\$ *$/m);
});
afterAll(() => app?.stop());

describe('keys while a layer is open over the terminal', () => {
  it('closes the image dialog opened from a path in the terminal on Escape, and the shell gets no escape', async () => {
    const png = path.join(app.server.home, 'shot.png');
    fs.copyFileSync(path.resolve('web/assets/orvexarena.png'), png);
    await page.evaluate((p) => window.orvexline.exec(`clear; echo ${p}; cat -v`), png);
    await waitScreen(/shot\.png *\n/);
    // The path's link shows on hover; the media panel that its card opens refits the terminal meanwhile.
    let nudge = 0;
    await waitFor(async () => {
      const at = await page.evaluate(() => {
        const lines = window.orvexline.getScreen().split('\n');
        const row = lines.findIndex((l) => /^\/.*shot\.png *$/.test(l));
        const box = document.querySelector('#terminal-container .xterm-screen').getBoundingClientRect();
        return { x: box.left + 3.5 * (box.width / window.orvexline.cols), y: box.top + (row + 0.5) * (box.height / window.orvexline.rows) };
      });
      nudge = (nudge + 1) % 3;
      await page.mouse.move(at.x + nudge, at.y);
      return page.evaluate(() => !!document.querySelector('#link-hover-card.show'));
    }, { interval: 150, what: 'the hover card of the image path' });
    await page.mouse.down();
    await page.mouse.up();
    await waitFor(() => isOpen('image-modal'), { what: 'the image dialog' });
    expect(await page.evaluate(() => document.activeElement.className)).toBe('xterm-helper-textarea');
    await saveScreenshot(page, 'image-dialog-over-cat');
    await page.keyboard.press('Escape');
    expect(await isOpen('image-modal')).toBe(false);
    expect(await linesAfter('after-image')).toEqual(['after-image', 'after-image']);
  });

  // Each opened by its toolbar button; the keyboard then goes back into the terminal under it.
  it.each([
    ['settings', '#btn-settings', 'settings-modal'],
    ['extensions', '#btn-forge', 'forge-modal'],
    ['CLI updates', '#btn-cli-updates', 'update-panel'],
    ['arena', '#btn-orvex-arena', 'arena-modal'],
  ])('gives the shell neither a letter nor Escape typed while the %s dialog is open', async (_name, button, layer) => {
    await catReading();
    await page.click(button);
    await waitFor(() => isOpen(layer), { what: layer });
    await page.focus('#terminal-container .xterm-helper-textarea');
    await page.keyboard.type('x');
    await page.keyboard.press('Escape');
    await page.evaluate((id) => document.getElementById(id).classList.remove('open'), layer);
    expect(await isOpen(layer)).toBe(false);
    expect(await linesAfter(`after-${layer}`)).toEqual([`after-${layer}`, `after-${layer}`]);
  });

  // The other layers, shown as their areas show them (class "open"), with the keyboard left in the terminal.
  it.each(['media-modal', 'sheet-modal', 'swarm-team-modal', 'arena-overlay', 'arena-scoreboard'])(
    'gives the shell no key typed while %s is shown over it',
    async (layer) => {
      await catReading();
      await page.evaluate((id) => document.getElementById(id).classList.add('open'), layer);
      expect(await isOpen(layer)).toBe(true);
      await page.keyboard.type('x');
      await page.keyboard.press('Escape');
      await page.evaluate((id) => document.getElementById(id).classList.remove('open'), layer);
      expect(await linesAfter(`after-${layer}`)).toEqual([`after-${layer}`, `after-${layer}`]);
    },
  );

  it('takes the Escape that closes the assistant panel from the shell, and leaves it every other key', async () => {
    await catReading();
    await page.click('#btn-ai');
    await waitFor(() => isOpen('ai-panel'), { what: 'the assistant panel' });
    await page.focus('#terminal-container .xterm-helper-textarea');
    await page.keyboard.type('y');
    await page.keyboard.press('Escape');
    expect(await isOpen('ai-panel')).toBe(false);
    expect(await linesAfter('-after-panel')).toEqual(['y-after-panel', 'y-after-panel']);
  });
});
