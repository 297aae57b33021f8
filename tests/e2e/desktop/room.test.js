// The chat room's pop-out inside the real desktop app: a second window of the
// program showing the room, whose posts reach the main window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { screenshotDisplay, startApp, stopApp, waitUntil } from './harness.js';

let app;
beforeAll(async () => {
  app = await startApp();
  await app.session.waitFor('return document.getElementById("status-text")?.textContent === "Connected"');
  // A first visit plays the splash over the page; it leaves within seconds.
  await app.session.waitFor('return document.getElementById("splash") === null', { timeout: 15000 });
});
afterAll(async () => {
  await stopApp(app);
});

const shownTexts = 'return Array.from(document.querySelectorAll("#swarm-room-messages .room-msg-body"), (e) => e.textContent.trim())';

describe('chat room pop-out in the desktop app', () => {
  it('opens the detached room as a second window of the app, which can post', async () => {
    const { session } = app;
    const main = await session.call('GET', '/window');
    await session.click(await session.find('#btn-swarm-room'));
    await session.waitFor('return document.getElementById("swarm-room").classList.contains("open")');
    await session.click(await session.find('#btn-swarm-room-detach'));
    const handles = await waitUntil(async () => {
      const list = await session.call('GET', '/window/handles');
      return list.length === 2 && list;
    }, { what: 'a second window' });
    const popup = handles.find((h) => h !== main);
    await session.call('POST', '/window', { handle: popup });
    try {
      await session.waitFor('return document.readyState === "complete" && location.search === "?detach=1&room=main"');
      await session.waitFor('return document.body.classList.contains("swarm-room-detached") && document.getElementById("swarm-room").classList.contains("open")');
      await session.waitFor('return document.getElementById("status-text")?.textContent === "Connected"');
      const input = await session.find('#swarm-room-input');
      await session.sendKeys(input, 'posted from the pop-out');
      await session.click(await session.find('#btn-swarm-room-send'));
      await session.waitFor(`${shownTexts}.includes("posted from the pop-out")`);
      await screenshotDisplay('desktop-room-popout.png');
    } finally {
      await session.execute('window.close()');
      await session.call('POST', '/window', { handle: main });
    }
    // The main window closed its panel on popping out; opened again, it shows the post.
    await session.click(await session.find('#btn-swarm-room'));
    await session.waitFor(`${shownTexts}.includes("posted from the pop-out")`);
    expect(await session.execute(shownTexts)).toEqual(['posted from the pop-out']);
  });
});
