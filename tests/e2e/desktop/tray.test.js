// The usage tray of the real window: the page's own payload rebuilds the tray
// menu, and the menu's "Refresh now" reaches the page. A stand-in tray host
// on the private session bus reads the indicator back as a desktop would.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, startApp, stopApp, waitUntil } from './harness.js';

let app;
let host;

// The tray host answers one JSON line per command, in order.
function startTrayHost() {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/fakes/tray-watcher.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
    child.on('error', reject);
    const lines = readline.createInterface({ input: child.stdout });
    const waiting = [];
    lines.once('line', (line) => {
      if (line !== 'ready') return reject(new Error(line));
      lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
      resolve({
        child,
        ask: (command) =>
          new Promise((res) => {
            waiting.push(res);
            child.stdin.write(`${command}\n`);
          }),
      });
    });
  });
}

beforeAll(async () => {
  // The host is there before the app, as a desktop's tray is.
  host = await startTrayHost();
  app = await startApp();
  await waitUntil(async () => (await host.ask(`label ${app.pid}`)) !== null, { what: 'the indicator to register' });
});
afterAll(async () => {
  await stopApp(app);
  host?.child.kill();
});

const menuLabels = async () => (await host.ask(`menu ${app.pid}`)).map((r) => r.label);

describe('usage tray', () => {
  it('is rebuilt from the payload the page sends when a tracker is switched on', async () => {
    await waitUntil(() => app.session.execute('return !!window.__usageTrackers'), { what: 'the usage feature' });
    // The tool counts as signed out, so switching on sends the reading as it
    // stands and no fetch replaces it meanwhile.
    await app.session.execute(`
      window.__orvexCliStatus = { claude: { status: 'needs_auth' }, codex: { status: 'needs_auth' } };
      const t = window.__usageTrackers.claude;
      t.latest = { credits: null, buckets: [
        { id: 'five_hour', name: '5-hour session', pct: 42.4, reset_iso: new Date(Date.now() + 2 * 3600e3 + 30e3).toISOString(), window_seconds: null },
        { id: 'seven_day', name: 'Weekly · all models', pct: 91, reset_iso: null, window_seconds: null } ] };
      t.setEnabled(true);`);
    // The title carries the highest share.
    await waitUntil(async () => (await host.ask(`label ${app.pid}`)) === 'CL 91%', { what: 'the tray title' });
    expect(await menuLabels()).toEqual([
      'Claude',
      '  ○ 5-hour session — 42%  ·  resets 2h 0m',
      '  ● Weekly · all models — 91%',
      '---',
      'Refresh now',
      'Show OrvexLine',
      'Usage settings…',
      '---',
      'Quit OrvexLine',
    ]);
  });

  it('"Refresh now" reaches the page as cu-tray-refresh and the trackers fetch', async () => {
    await app.session.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__trayRefreshes = 0;
      window.__ORVEX__.event.listen('cu-tray-refresh', () => { window.__trayRefreshes += 1; }).then(() => done(true));`);
    expect(await host.ask(`click ${app.pid} Refresh now`)).toBe(true);
    await waitUntil(() => app.session.execute('return window.__trayRefreshes === 1'), { what: 'the event in the page' });
    // The refresh is a user's fetch, made even though the tool is not ready;
    // without credentials in this home it fails, and the tray says so.
    await waitUntil(async () => (await menuLabels()).some((l) => l.startsWith('  ⚠ ')), { what: 'the fetch\'s outcome in the tray' });
    expect(await host.ask(`label ${app.pid}`)).toMatch(/^C: /);
  });
});
