// Media cards in the real desktop window: a local document printed in the
// terminal becomes a card whose source the window can load.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { makeHome, saveViewShot, startApp, stopApp } from './harness.js';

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
});
