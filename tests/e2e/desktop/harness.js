// The real executable in a temporary home, driven through WebKitWebDriver.
// Every app started here is ended (and its companion server with it) by stopApp.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { childrenOf, commandLine, isAlive, killTree, makeTempHome, offMachineSources, waitFor } from '../../../companion/tests/support.js';
import { newSession, startDriver } from './webdriver.js';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD = path.resolve(ROOT, process.env.BUILD || 'build');
export const BINARY = path.join(BUILD, 'bin', 'orvexline');
export const SCREENSHOTS = path.join(BUILD, 'screenshots');

export const makeHome = (prefix = 'orvex-desktop-') => makeTempHome(prefix);
export const processAlive = isAlive;

export function lockPath(home) {
  return path.join(home, '.orvex', 'orvexline.lock');
}

// The companion server started by the app: its `node … server.js` child.
export function companionOf(appPid) {
  return childrenOf(appPid).find((pid) => commandLine(pid).some((arg) => arg.endsWith('server.js')));
}

// The app takes seconds to show its page, so waits here are longer and coarser.
export const waitUntil = (check, options = {}) => waitFor(check, { timeout: 20000, interval: 100, ...options });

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
    ...offMachineSources,
    ...extra,
  };
  for (const key of Object.keys(env)) if (env[key] === undefined) delete env[key];
  return env;
}

// Starts the app through WebKitWebDriver; resolves once the main window's
// page is loaded.
export async function startApp({ home = makeHome(), binary = BINARY, env = {}, cwd = ROOT } = {}) {
  const driver = await startDriver(appEnv(home, env), cwd);
  const app = { driver, session: null, home, pid: null };
  try {
    app.session = await newSession(driver, binary);
    await app.session.setTimeouts({ script: 30000 });
    // The window's first page waits for the companion server's cookie; the
    // blank document before it does not count.
    await app.session.waitFor('return document.readyState === "complete" && location.href !== "about:blank"');
    app.pid = Number(
      await waitUntil(() => fs.existsSync(lockPath(home)) && fs.readFileSync(lockPath(home), 'utf8'), {
        what: 'the lock file',
      }),
    );
    return app;
  } catch (err) {
    await stopApp(app);
    throw err;
  }
}

// Ends the window (and its companion server) the orderly way, and whatever
// is left of it the hard way, then removes the temporary home.
export async function stopApp(app) {
  if (!app) return;
  const companion = app.pid ? companionOf(app.pid) : undefined;
  await app.session?.delete();
  if (app.pid) {
    await waitUntil(() => !processAlive(app.pid), { timeout: 10000, what: 'the app to end' }).catch(() => killTree(app.pid));
  }
  if (companion) killTree(companion);
  for (const pid of childrenOf(app.driver.child.pid)) killTree(pid);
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
// ImageMagick gets a home of its own, so it reads no configuration of the user's.
export async function screenshotDisplay(file) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  const home = makeTempHome('orvex-import-');
  try {
    await new Promise((resolve, reject) => {
      const child = spawn('import', ['-window', 'root', path.join(SCREENSHOTS, file)], {
        stdio: 'ignore',
        env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
      });
      child.on('error', reject);
      child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`import exited ${code}`))));
    });
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

export async function saveViewShot(session, file) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  fs.writeFileSync(path.join(SCREENSHOTS, file), await session.screenshot());
}
