// Files dragged onto the window from another program arrive as the shell's
// own drop events with their paths; the page's own drop handling does not see
// them and the window does not navigate to the file.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { ROOT, startApp, stopApp } from './harness.js';

let app;
let source;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

beforeAll(async () => {
  app = await startApp();
});

afterAll(async () => {
  source?.kill();
  await stopApp(app);
});

it('delivers enter and drop with the dropped paths, and nothing to the page itself', async () => {
  const files = [path.join(app.home, 'shot one.png'), path.join(app.home, 'notes.txt')];
  for (const file of files) fs.writeFileSync(file, 'x');
  const before = await app.session.url();
  await app.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__drops = [];
     window.__pageDrops = 0;
     document.addEventListener('drop', () => window.__pageDrops++, true);
     window.__ORVEX__.webview.onDragDropEvent((e) => window.__drops.push(e.payload)).then(() => done());`,
  );
  // A source window beside the app's (the display is 1440 wide, the window 1200).
  source = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/fakes/drag-source.py'), '1260', '100', ...files], {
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
  const drops = await app.session.waitFor('return window.__drops.some((d) => d.type === "drop") && window.__drops');
  expect(drops.map((d) => d.type)).toEqual(['enter', 'drop']);
  expect(drops[1].paths).toEqual(files);
  expect(drops[1].position).toEqual({ x: expect.any(Number), y: expect.any(Number) });
  expect(await app.session.execute('return window.__pageDrops')).toBe(0);
  expect(await app.session.url()).toBe(before);
});
