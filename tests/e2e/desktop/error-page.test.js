// Without a companion server the window shows the built-in error page, and
// that page gets no bridge.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { BINARY, invokeInPage, screenshotDisplay, startApp, stopApp } from './harness.js';

let app;
let outside;

beforeAll(async () => {
  // A copy of the program outside the source tree finds no server.js above it.
  outside = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-bin-'));
  const binary = path.join(outside, 'orvexline');
  fs.copyFileSync(BINARY, binary);
  fs.chmodSync(binary, 0o755);
  app = await startApp({
    binary,
    cwd: outside,
    env: { ORVEX_SERVER_JS: path.join(outside, 'missing', 'server.js'), APP_RESOURCE_DIR: undefined },
  });
});

afterAll(async () => {
  await stopApp(app);
  if (outside) fs.rmSync(outside, { recursive: true, force: true });
});

it('shows the error page with its texts', async () => {
  const url = await app.session.url();
  expect(url.startsWith('data:text/html;base64,')).toBe(true);
  expect(url.length - 'data:text/html;base64,'.length).toBe(1284);
  expect(await app.session.title()).toBe('OrvexLine');
  const lines = await app.session.execute(
    'return Array.from(document.querySelectorAll("body div div")).map((d) => d.textContent)',
  );
  expect(lines).toEqual([
    'OrvexLine',
    'Local services failed to start.',
    'Node.js 22+ is required. Check ~/.orvex/sidecar.log for details, install Node from nodejs.org or brew install node, then relaunch.',
  ]);
  const codes = await app.session.execute('return Array.from(document.querySelectorAll("code")).map((c) => c.textContent)');
  expect(codes).toEqual(['~/.orvex/sidecar.log', 'nodejs.org', 'brew install node']);
  // The driver's own screenshot does not answer for data: pages; the display's serves.
  await screenshotDisplay('desktop-error-window.png');
});

it('gives the error page no bridge and refuses its calls', async () => {
  expect(await app.session.execute('return typeof window.__ORVEX__')).toBe('undefined');
  // The window's message handler serves every page it shows, this one too:
  // a call without the bridge's key, or with a guessed one, is refused.
  const answers = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvex;
     if (!handler) { done('no handler'); return; }
     const ask = (message) => handler.postMessage(message).then((r) => JSON.parse(r), (e) => 'rejected ' + e);
     Promise.all([
       ask({ cmd: 'orvex_sidecar_port' }),
       ask({ cmd: 'orvex_sidecar_port', key: 'guessed', view: 'main' }),
     ]).then(done);`,
  );
  const refused = { ok: false, error: 'the page bridge refused the call' };
  expect(answers).toEqual([refused, refused]);
});

it('answers port 0 and not ready to a page of its own assets', async () => {
  await app.session.navigate('orvex://app/');
  await app.session.waitFor('return document.readyState === "complete" && !!window.__ORVEX__');
  expect(await invokeInPage(app.session, 'orvex_sidecar_port', {})).toEqual({ ok: true, value: 0 });
  expect(await invokeInPage(app.session, 'orvex_sidecar_ready', {})).toEqual({ ok: true, value: false });
});
