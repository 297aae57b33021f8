// The window and its companion server of this launch: the secret reaches the
// page as a cookie it cannot read, and a server that ends is replaced (on
// another port when its own was taken meanwhile) without the window ever
// talking to what took the old port.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { childrenOf, processTree } from '../../../companion/tests/support.js';
import { companionOf, makeHome, processAlive, startApp, stopApp, waitUntil } from './harness.js';

const CONNECTED = 'return document.readyState === "complete" && document.getElementById("status-text")?.textContent === "Connected"';

let app;
beforeAll(async () => {
  const home = makeHome();
  app = await startApp({ home, env: { SHELL: '/bin/bash' } });
  await app.session.waitFor(CONNECTED);
});
afterAll(() => stopApp(app));

const variableOf = (pid, name) =>
  fs
    .readFileSync(`/proc/${pid}/environ`, 'utf8')
    .split('\0')
    .find((entry) => entry.startsWith(`${name}=`))
    ?.slice(name.length + 1);
const secretOf = (pid) => variableOf(pid, 'ORVEX_SECRET');
const commOf = (pid) => fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

it('reaches the API and the WebSocket with a cookie its scripts cannot read', async () => {
  const result = await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     fetch('/api/nowhere').then((r) => done({ status: r.status, cookie: document.cookie }), (e) => done(String(e)));`,
  );
  // Past the secret check: the route is simply unknown.
  expect(result).toEqual({ status: 404, cookie: '' });
  const secret = secretOf(companionOf(app.pid));
  expect(secret).toMatch(/^[0-9a-f]{64}$/);
});

it("gives the engine's web process its collection setting, and the user's programs none of it", async () => {
  const web = processTree(app.pid).find((pid) => commOf(pid).startsWith('WebKitWeb'));
  expect(web).toBeDefined();
  expect(variableOf(web, 'JSC_gcMaxHeapSize')).toBe('50331648');
  const companion = companionOf(app.pid);
  const shell = await waitUntil(() => childrenOf(companion).find((pid) => commOf(pid) === 'bash'), { what: "the tab's shell" });
  for (const pid of [companion, shell]) expect(variableOf(pid, 'JSC_gcMaxHeapSize')).toBeUndefined();
});

it('replaces a companion server that ends, and never talks to what took its port', async () => {
  const oldUrl = new URL(await app.session.url());
  const oldCompanion = companionOf(app.pid);
  const oldSecret = secretOf(oldCompanion);
  // Another program takes the port the moment the server is gone.
  const received = [];
  const squatter = net.createServer((socket) => {
    socket.on('data', (chunk) => received.push(chunk.toString('latin1')));
    socket.on('error', () => {});
  });
  process.kill(oldCompanion, 'SIGKILL');
  await waitUntil(
    () =>
      new Promise((resolve) => {
        squatter.once('error', () => resolve(false));
        squatter.listen(Number(oldUrl.port), '127.0.0.1', () => resolve(true));
      }),
    { what: 'the old port', interval: 5 },
  );
  try {
    await waitUntil(async () => {
      const url = await app.session.url().catch(() => '');
      return url.startsWith('http://127.0.0.1:') && new URL(url).port !== oldUrl.port;
    }, { what: 'the window on the new server' });
    await app.session.waitFor(CONNECTED);
    const newCompanion = companionOf(app.pid);
    expect(newCompanion).not.toBe(oldCompanion);
    expect(processAlive(oldCompanion)).toBe(false);
    const newSecret = secretOf(newCompanion);
    expect(newSecret).not.toBe(oldSecret);
    expect(Number(new URL(await app.session.url()).port)).toBeGreaterThanOrEqual(3030);
    expect(await app.session.execute('return typeof window.__ORVEX__')).toBe('object');
    // The squatter got at most the page's tries to reconnect with the dead
    // server's cookie: no keystroke, no message, and never the new secret.
    const all = received.join('');
    expect(all).not.toContain(newSecret);
    expect(all).not.toMatch(/"type"/);
    const input = await app.session.find('.xterm-helper-textarea');
    await app.session.sendKeys(input, 'echo after-$((6*7))\n');
    await app.session.waitFor(
      'return Array.from(document.querySelectorAll(".xterm-rows > div"), (r) => r.textContent).some((t) => /^after-42 *$/.test(t))',
    );
    expect(received.join('')).not.toContain('after-');
  } finally {
    await new Promise((resolve) => squatter.close(resolve));
  }
});
