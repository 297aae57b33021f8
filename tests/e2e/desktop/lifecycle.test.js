// One instance per user, and the orderly exit on SIGTERM or when the display
// goes away: the companion server is gone and the lock file deleted.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { afterAll, expect, it } from 'vitest';
import { BINARY, appEnv, companionOf, lockPath, makeHome, processAlive, waitUntil } from './harness.js';

const started = [];
const homes = [];

function launch(home, extra = {}) {
  const env = appEnv(home, extra);
  delete env.ORVEX_AUTOMATION;
  const child = spawn(BINARY, [], { env, stdio: 'ignore' });
  started.push(child);
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

afterAll(() => {
  for (const child of started) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

it('starts over a stale lock, turns a second start away, and exits cleanly on SIGTERM', async () => {
  const home = makeHome('orvex-life-');
  homes.push(home);
  fs.mkdirSync(`${home}/.orvex`, { recursive: true });
  // A lock naming a process that no longer runs does not stop the start.
  const stale = spawn('/bin/true');
  await new Promise((r) => stale.on('exit', r));
  fs.writeFileSync(lockPath(home), String(stale.pid));

  const first = launch(home);
  await waitUntil(() => fs.existsSync(lockPath(home)) && fs.readFileSync(lockPath(home), 'utf8') === String(first.pid), {
    what: 'the first instance to take the lock',
  });
  const companion = await waitUntil(() => companionOf(first.pid), { what: 'the companion server' });

  const second = launch(home);
  const secondEnd = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r('still running'), 5000))]);
  expect(secondEnd).toEqual({ code: 0, signal: null });
  expect(fs.readFileSync(lockPath(home), 'utf8')).toBe(String(first.pid));
  expect(processAlive(first.pid)).toBe(true);

  first.kill('SIGTERM');
  expect(await first.exited).toEqual({ code: 0, signal: null });
  expect(processAlive(companion)).toBe(false);
  expect(fs.existsSync(lockPath(home))).toBe(false);
});

// A display of its own, so that ending it leaves the suite's display alone.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    started.push(server);
    server.exited = new Promise((r) => server.on('exit', r));
    server.on('error', reject);
    server.stdout.once('data', (d) => resolve({ server, display: `:${String(d).trim()}` }));
  });
}

it('deletes the lock file and ends the companion server when the display goes away', async () => {
  const home = makeHome('orvex-life-');
  homes.push(home);
  const { server, display } = await startDisplay();
  const app = launch(home, { DISPLAY: display });
  await waitUntil(() => fs.existsSync(lockPath(home)) && fs.readFileSync(lockPath(home), 'utf8') === String(app.pid), {
    what: 'the instance to take the lock',
  });
  const companion = await waitUntil(() => companionOf(app.pid), { what: 'the companion server' });
  // The main window is up: the run loop owns the display. The toolkit makes
  // and drops windows of its own meanwhile, and a search that meets one as it
  // goes fails: it is asked again.
  await waitUntil(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', '^OrvexLine$'], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] }).length > 0;
    } catch {
      return false;
    }
  }, { what: 'the main window' });

  server.kill('SIGKILL');
  await server.exited;
  const end = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]);
  expect(end).not.toBe('still running');
  expect(processAlive(companion)).toBe(false);
  expect(fs.existsSync(lockPath(home))).toBe(false);
});
