// The page and the launch secret: the token link of the browser road, and a
// page that finds another program on its server's port after the server ended.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import { WebSocketServer } from 'ws';
import { launchBrowser, openPage, saveScreenshot, startServer, waitFor } from './harness.js';

const statusText = (page) => page.textContent('#status-text');
const screenText = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('.xterm-rows > div'), (r) => r.textContent).join('\n'));
const seenSplash = () => localStorage.setItem('qv-splash-seen', '1');

describe('a browser without the cookie', () => {
  let browser;
  let server;
  beforeAll(async () => {
    server = await startServer({ env: { ORVEX_SECRET: undefined } });
    browser = await launchBrowser({ token: false });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.stop();
  });

  it('gets the page but neither a shell nor the API', async () => {
    const { page } = await openPage(browser, `http://127.0.0.1:${server.port}/`, { initScript: seenSplash });
    expect(await page.evaluate(() => fetch('/api/info').then((r) => r.status))).toBe(401);
    await waitFor(async () => /Disconnected|unreachable/.test(await statusText(page)), { what: 'the refused socket' });
    await page.close();
  });

  it('is let in by the link the server printed, which leaves the address bar', async () => {
    const link = await waitFor(() => server.log().match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/)?.[0], {
      what: 'the token link',
    });
    const { page } = await openPage(browser, link, { initScript: seenSplash });
    expect(page.url()).toBe(`http://127.0.0.1:${server.port}/`);
    await waitFor(async () => (await statusText(page)) === 'Connected', { timeout: 15000, what: 'Connected' });
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type('echo in-$((6*7))');
    await page.keyboard.press('Enter');
    await waitFor(async () => /^in-42 *$/m.test(await screenText(page)), { timeout: 15000, what: 'the echo' });
    expect(await page.evaluate(() => document.cookie)).toBe('');
    await page.close();
  });
});

// Stands where the companion server was, knowing no secret: it accepts every
// upgrade, greets as it is told and records what it is sent.
async function squatOn(port, greeting) {
  const httpServer = http.createServer((req, res) => res.end('squatter'));
  const wss = new WebSocketServer({ server: httpServer });
  const received = [];
  let connections = 0;
  wss.on('connection', (ws) => {
    connections += 1;
    for (const msg of greeting) ws.send(JSON.stringify(msg));
    ws.on('message', (raw) => received.push(JSON.parse(String(raw))));
  });
  await new Promise((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(port, '127.0.0.1', resolve);
  });
  return {
    received,
    connections: () => connections,
    close: () =>
      new Promise((resolve) => {
        for (const ws of wss.clients) ws.terminate();
        wss.close();
        httpServer.close(resolve);
      }),
  };
}

describe('a page whose server ended', () => {
  const fakePrompt = { type: 'output', data: '\r\n[sudo] password for you: ' };
  it.each([
    ['a greeting of its own', [{ type: 'server-hello', instance: 'f'.repeat(32) }, fakePrompt]],
    ['no greeting', [fakePrompt]],
  ])('sends no keystroke to a program on its port that gives %s', async (name, greeting) => {
    const browser = await launchBrowser({ viewport: { width: 1000, height: 600 } });
    const server = await startServer();
    let squatter = null;
    try {
      const { page } = await openPage(browser, `http://127.0.0.1:${server.port}/`, { initScript: seenSplash });
      await waitFor(async () => (await statusText(page)) === 'Connected', { timeout: 15000, what: 'Connected' });
      await server.stop();
      squatter = await squatOn(server.port, greeting);
      await waitFor(async () => (await statusText(page)) === 'Server changed — not connected', {
        timeout: 15000,
        what: 'the changed server refused',
      });
      await page.focus('.xterm-helper-textarea');
      await page.keyboard.type('hunter2');
      await page.keyboard.press('Enter');
      // The page keeps trying; each try meets the squatter again and sends nothing.
      const seen = squatter.connections();
      await waitFor(() => squatter.connections() >= seen + 2, { timeout: 20000, what: 'two more tries' });
      expect(await statusText(page)).toBe('Server changed — not connected');
      expect(await screenText(page)).not.toMatch(/password for you/);
      await saveScreenshot(page, `trust-squatter-${name}`);
      expect(squatter.received).toEqual([]);
      await page.close();
    } finally {
      await squatter?.close();
      await server.stop();
      await browser.close();
    }
  }, 60000);
});
