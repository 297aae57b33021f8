// The real executable in a temporary home, driven through WebKitWebDriver.
// Every app started here is ended (and its companion server with it) by stopApp.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { newSession, startDriver } from './webdriver.js';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD = path.resolve(ROOT, process.env.BUILD || 'build');
export const BINARY = path.join(BUILD, 'bin', 'orvexline');
export const SCREENSHOTS = path.join(BUILD, 'screenshots');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function makeHome(prefix = 'orvex-desktop-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function lockPath(home) {
  return path.join(home, '.orvex', 'orvexline.lock');
}

export function processAlive(pid) {
  return pid > 0 && fs.existsSync(`/proc/${pid}`) && !isZombie(pid);
}

function isZombie(pid) {
  try {
    return /\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// The children of a process, by /proc.
export function childrenOf(pid) {
  const kids = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) kids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return kids;
}

export function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The companion server started by the app: its `node … server.js` child.
export function companionOf(appPid) {
  return childrenOf(appPid).find((pid) => commandLine(pid).some((arg) => arg.endsWith('server.js')));
}

export async function waitUntil(check, { timeout = 20000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The environment of the app; a key given as undefined is left out.
export function appEnv(home, extra = {}) {
  const env = {
    ...process.env,
    HOME: home,
    ORVEX_AUTOMATION: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    ...extra,
  };
  for (const key of Object.keys(env)) if (env[key] === undefined) delete env[key];
  return env;
}

// Starts the app through WebKitWebDriver; resolves once the main window's
// page is loaded.
export async function startApp({ home = makeHome(), binary = BINARY, env = {}, cwd = ROOT } = {}) {
  const driver = await startDriver(appEnv(home, env), cwd);
  let session;
  try {
    session = await newSession(driver, binary);
  } catch (err) {
    await driver.stop();
    throw err;
  }
  await session.setTimeouts({ script: 30000 });
  await session.waitFor('return document.readyState === "complete"');
  const pid = Number(await waitUntil(() => fs.existsSync(lockPath(home)) && fs.readFileSync(lockPath(home), 'utf8'), {
    what: 'the lock file',
  }));
  return { driver, session, home, pid };
}

export async function stopApp(app) {
  if (!app) return;
  const companion = companionOf(app.pid);
  await app.session.delete();
  await waitUntil(() => !processAlive(app.pid), { timeout: 10000, what: 'the app to end' }).catch(() => {
    process.kill(app.pid, 'SIGKILL');
  });
  if (companion && processAlive(companion)) process.kill(companion, 'SIGKILL');
  await app.driver.stop();
  fs.rmSync(app.home, { recursive: true, force: true });
}

// Calls a bridge command from the page; resolves {ok, value} or {ok: false, error}.
export function invokeInPage(session, name, args) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__ORVEX__.core.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    [name, args],
  );
}

// The whole virtual display (window frame and menu bar included) as PNG.
export function screenshotDisplay(file) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  return new Promise((resolve, reject) => {
    const child = spawn('import', ['-window', 'root', path.join(SCREENSHOTS, file)], { stdio: 'ignore' });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`import exited ${code}`))));
  });
}

export async function saveViewShot(session, file) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  fs.writeFileSync(path.join(SCREENSHOTS, file), await session.screenshot());
}
