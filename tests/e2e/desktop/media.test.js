// Media cards in the real desktop window: a local document printed in the
// terminal becomes a card whose source the window can load.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, saveViewShot, startApp, stopApp, waitUntil } from './harness.js';

let app;
let home;

beforeAll(async () => {
  home = makeHome('orvex-desktop-media-');
  fs.mkdirSync(path.join(home, 'docs'));
  fs.writeFileSync(path.join(home, 'docs', 'plan-final.pdf'), '%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n');
  fs.writeFileSync(path.join(home, 'listing.txt'), `wrote ${path.join(home, 'docs', 'plan-final.pdf')}\n`);
  app = await startApp({ home, env: { SHELL: '/bin/bash' } });
  await app.session.waitFor('return document.getElementById("status-text")?.textContent === "Connected" && !!window.orvexline');
});
afterAll(async () => {
  await stopApp(app);
});

describe('media cards in the desktop window', () => {
  it('turns a printed PDF path into a card whose source loads', async () => {
    const pdf = path.join(home, 'docs', 'plan-final.pdf');
    await app.session.waitFor('return /\\$ *$/m.test(window.orvexline.getScreen())');
    await app.session.execute('window.orvexline.exec("cat ~/listing.txt")');
    await app.session.waitFor('return !!document.querySelector("#image-list .media-card .pdf-tag")', { timeout: 20000 });
    const src = await app.session.execute('return document.querySelector("#image-list .media-card").dataset.src');
    expect(src).toBe(`/api/localfile?path=${encodeURIComponent(pdf)}`);
    const loaded = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       fetch(arguments[0]).then(async (r) => done([r.status, r.headers.get('content-type'), (await r.text()).slice(0, 8)]),
         (e) => done(String(e)));`,
      [src],
    );
    expect(loaded).toEqual([200, 'application/pdf', '%PDF-1.4']);
    // The first visit's splash leaves within a few seconds.
    await app.session.waitFor('return document.getElementById("splash") === null', { timeout: 12000 });
    await saveViewShot(app.session, 'desktop-media-card.png');
  });

  it('makes cards of ~/ and ./ paths that load, a hovered image through the window\'s file scheme', async () => {
    const homePdf = path.join(home, 'docs', 'home-notes.pdf');
    const herePdf = path.join(home, 'docs', 'here.pdf');
    const png = path.join(home, 'docs', 'shot.png');
    fs.writeFileSync(homePdf, '%PDF-1.4\n%home\n');
    fs.writeFileSync(herePdf, '%PDF-1.4\n%here\n');
    fs.copyFileSync(path.resolve('web/assets/orvexarena.png'), png);
    fs.writeFileSync(path.join(home, 'relative.txt'), 'doc ~/docs/home-notes.pdf\ndoc ./here.pdf\npic ./shot.png\nrelative-end\n');
    // The folder counts as the shell is in it when the screen is read: the test leaves it after.
    await app.session.execute('window.orvexline.exec("clear; cd ~/docs && cat ~/relative.txt")');
    await app.session.waitFor('return /^relative-end/m.test(window.orvexline.getScreen())');
    const srcs = () => app.session.execute('return Array.from(document.querySelectorAll("#image-list .media-card"), (c) => c.dataset.src)');
    const wanted = [herePdf, homePdf].map((f) => `/api/localfile?path=${encodeURIComponent(f)}`);
    await app.session.waitFor(`return ${JSON.stringify(wanted)}.every((s) => Array.from(document.querySelectorAll("#image-list .media-card"), (c) => c.dataset.src).includes(s))`, { timeout: 20000 }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await srcs())}`);
    });
    // The pointer comes to the image path's row from the row below, so the terminal asks for its links.
    const at = await app.session.execute(`
      const lines = window.orvexline.getScreen().split('\\n');
      const row = lines.findIndex((l) => l.startsWith('pic ./shot.png'));
      const box = document.querySelector('#terminal-container .xterm-screen').getBoundingClientRect();
      const w = box.width / window.orvexline.cols, h = box.height / window.orvexline.rows;
      return { x: Math.round(box.left + 7 * w), y: Math.round(box.top + (row + 0.5) * h), h: Math.round(h) };`);
    const shown = `const img = document.querySelector('#image-list .image-card img');
      return !!img && img.getAttribute('src') === arguments[0] && img.complete && img.naturalWidth > 0;`;
    const assetSrc = 'asset://localhost/' + encodeURIComponent(png);
    await waitUntil(
      async () => {
        await app.session.actions([
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y + at.h, duration: 0 },
              { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y, duration: 0 },
            ],
          },
        ]);
        return app.session.execute(shown, [assetSrc]);
      },
      { interval: 300, what: 'the hovered image card to load through the file scheme' },
    );
    await saveViewShot(app.session, 'desktop-media-relative-paths.png');
    await app.session.releaseActions();
    await app.session.execute('window.orvexline.exec("cd ~")');
  });
});
