// The application menu: its items act on the page (Edit > Copy copies the
// page's selection), while their accelerators stay with the page.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { screenshotDisplay, startApp, stopApp } from './harness.js';

let app;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pointer = (...args) => execFileSync('xdotool', args.map(String));

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  await stopApp(app);
});

it('copies the page selection through Edit > Copy', async () => {
  await app.session.execute(
    `const note = document.createElement('div');
     note.id = 'menu-copy-note';
     note.textContent = 'copied through the menu';
     note.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999;background:#fff;color:#000';
     document.body.appendChild(note);
     const range = document.createRange();
     range.selectNodeContents(note);
     const selection = window.getSelection();
     selection.removeAllRanges();
     selection.addRange(range);`,
  );
  // The menu bar sits above the page: "Edit" at x 105, its first item "Copy" below it.
  pointer('mousemove', 105, 12);
  pointer('click', 1);
  await sleep(600);
  await screenshotDisplay('desktop-menu-edit.png');
  pointer('mousemove', 130, 37);
  pointer('click', 1);
  await sleep(300);
  const text = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__ORVEX__.clipboardManager.readText().then(done, (e) => done('failed: ' + e));`,
  );
  expect(text).toBe('copied through the menu');
});
