// The capture tools inside the real desktop window: a file dropped from
// another program, a recording saved through the native command and opened in
// the log viewer, and the screenshot button on this platform.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ROOT, saveViewShot, startApp, stopApp } from './harness.js';

let app;
let source;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const SCREEN = 'return Array.from(document.querySelectorAll(".xterm-rows > div"), (r) => r.textContent).join("\\n")';

beforeAll(async () => {
  app = await startApp({ env: { SHELL: '/bin/bash' } });
  await app.session
    .waitFor('return document.getElementById("status-text")?.textContent === "Connected"', { timeout: 45000 })
    .catch(async (err) => {
      const where = await app.session.execute('return location.href + " " + document.title + " " + (document.getElementById("status-text")?.textContent ?? "")');
      throw new Error(`${err.message.slice(0, 120)}; page: ${where}`);
    });
  await waitScreen((s) => /\$ *$/m.test(s), 'the prompt');
  // The first-run splash covers the window until it has faded out.
  await app.session.waitFor('return !document.getElementById("splash")', { timeout: 10000 });
});

afterAll(async () => {
  source?.kill();
  await stopApp(app);
});

async function waitScreen(check, what) {
  let last = '';
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    last = await app.session.execute(SCREEN);
    if (check(last)) return last;
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}; screen:\n${last}`);
}

async function type(text) {
  await app.session.sendKeys(await app.session.find('.xterm-helper-textarea'), text);
}

const toast = () => app.session.execute('return document.getElementById("toast").textContent');
async function waitToast(pattern) {
  let last = '';
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    last = await toast();
    if (pattern.test(last)) return last;
    await sleep(100);
  }
  throw new Error(`no notice ${pattern}; last: ${last}`);
}

it('types the quoted path of a file dropped on the window once', async () => {
  const file = path.join(app.home, "shot one's.png");
  fs.writeFileSync(file, 'x');
  await type("printf '<%s>\\n' ");
  await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__drops = [];
     window.__ORVEX__.webview.onDragDropEvent((e) => window.__drops.push(e.payload)).then(() => done());`,
  );
  source = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/fakes/drag-source.py'), '1260', '100', file], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HOME: app.home },
  });
  await new Promise((resolve) => readline.createInterface({ input: source.stdout }).once('line', resolve));
  const pointer = (...args) => execFileSync('xdotool', args.map(String));
  pointer('mousemove', 1340, 160);
  pointer('mousedown', 1);
  for (let step = 1; step <= 20; step++) {
    pointer('mousemove', 1340 - step * 50, 160 + step * 10);
    await sleep(30);
  }
  await sleep(300);
  pointer('mouseup', 1);
  const drops = await app.session.waitFor('return window.__drops.some((d) => d.type === "drop") && window.__drops').catch(async (err) => {
    throw new Error(`${err.message}; drops: ${JSON.stringify(await app.session.execute('return window.__drops'))}`);
  });
  expect(drops.find((d) => d.type === 'drop').paths).toEqual([file]);
  source.kill();
  source = null;
  await app.session.waitFor('return !document.getElementById("drop-overlay").classList.contains("active")');
  await waitScreen((s) => s.includes(`printf '<%s>\\n' '${file.replace(/'/g, `'\\''`)}'`), 'the typed path');
  await type('\n');
  const screen = await waitScreen((s) => s.includes(`<${file}>`), 'the printed path');
  expect(screen.split(`<${file}>`).length - 1).toBe(1);
  // An image becomes a card whose picture loads through the converted file address.
  const src = await app.session.execute('return document.querySelector("#image-list .image-card img")?.getAttribute("src")');
  expect(src).toBe(await app.session.execute('return window.__ORVEX__.core.convertFileSrc(arguments[0])', [file]));
});

it('saves a recording through the native command and opens it in the viewer from its file address', async () => {
  const record = await app.session.find('#btn-record-session');
  await app.session.click(record);
  await waitToast(/^Session recording started$/);
  await type('echo desk-recorded\n');
  await waitScreen((s) => /^desk-recorded *$/m.test(s), 'the echo');
  await app.session.click(record);
  const saved = await waitToast(/^Saved to ~\/\.orvexline\/sessions\/session-\d{13}\.log$/);
  const name = saved.slice(saved.lastIndexOf('/') + 1);
  const dir = path.join(app.home, '.orvexline', 'sessions');
  const log = fs.readFileSync(path.join(dir, name), 'utf8');
  expect(log).toMatch(/^# OrvexLine session log\n# started: .+Z\n# ended:   .+Z\n# tab:     [0-9a-f-]{36}\n\n/);
  expect(log).toContain('desk-recorded');
  expect(fs.existsSync(path.join(dir, name.replace(/\.log$/, '.raw.log')))).toBe(true);

  const card = '#image-list .media-card[data-filter-type="log"]';
  const src = await app.session.execute(`return document.querySelector('${card}').dataset.src`);
  expect(src).toBe(await app.session.execute('return window.__ORVEX__.core.convertFileSrc(arguments[0])', [path.join(dir, name)]));
  expect(src).toMatch(/^asset:\/\/localhost\//);
  await app.session.click(await app.session.find(`${card} .media-thumb`));
  const body = await app.session.waitFor(
    'const b = document.querySelector("#log-viewer-modal .log-body"); return b && b.textContent.includes("desk-recorded") && b.textContent',
  );
  expect(body).toBe(log);
  await saveViewShot(app.session, 'capture-desktop-log-viewer.png');
  await app.session.click(await app.session.find('#log-viewer-modal button[title="Close"]'));
});

it('shows the platform\'s failure text for the screenshot button', async () => {
  await app.session.click(await app.session.find('#btn-screenshot'));
  await waitToast(/^Screenshot failed: interactive screenshot is macOS-only for now$/);
  expect(await app.session.execute('return document.getElementById("btn-screenshot").classList.contains("loading")')).toBe(false);
});
