// Browser test harness: the real companion server (node server.js) on a free
// loopback port in a temporary HOME with a quiet bash, Debian's Chromium driven
// by playwright-core with a fresh profile, console errors collected, screenshots
// saved under build/screenshots, and everything torn down afterwards.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startCompanion, testSecret, waitFor } from '../../../companion/tests/support.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const screenshotDir = path.resolve(repoRoot, process.env.BUILD ?? 'build', 'screenshots');

const chromiumPath = '/usr/bin/chromium';
const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
  // Nothing but loopback resolves, so no test can reach another host.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
];

export { startCompanion as startServer, waitFor };

function isLoopbackUrl(url) {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true;
    return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
  } catch {
    return false;
  }
}

// A Chromium with a profile of its own; requests off the machine are refused.
// `hasTouch` and `isMobile` emulate a touch screen; `token: false` leaves the
// launch secret's cookie out, as in a browser that has not opened the token link.
export async function launchBrowser({ viewport = { width: 1280, height: 800 }, deviceScaleFactor, hasTouch = false, isMobile = false, token = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-chromium-'));
  const userDataDir = path.join(root, 'profile');
  const home = path.join(root, 'home');
  fs.mkdirSync(home);
  // Chromium's crash reporter and caches follow HOME/XDG: keep them out of the user's.
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') };
  let context;
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumPath,
      headless: true,
      args: chromiumArgs,
      viewport,
      deviceScaleFactor,
      hasTouch,
      isMobile,
      env,
      timeout: 30000,
    });
  } catch (err) {
    fs.rmSync(root, { recursive: true, force: true });
    throw err;
  }
  // The launch secret of the harness's companion servers, as the token link
  // "/?token=" leaves it (cookies name no port, so one serves them all).
  if (token) await context.addCookies(
    ['127.0.0.1', 'localhost'].map((domain) => ({
      name: 'orvex_token',
      value: testSecret,
      domain,
      path: '/',
      httpOnly: true,
      sameSite: 'Strict',
    })),
  );
  const blocked = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isLoopbackUrl(url)) return route.continue();
    blocked.push(url);
    return route.abort('blockedbyclient');
  });
  return {
    context,
    blocked,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// The assistant asks the local Ollama for its models every 30 s and shows
// "Ollama offline" when nothing answers: a refusal there is the page working,
// as a console line and as a failed request alike.
function isOllamaProbeRefused(errorText, url) {
  return /net::ERR_CONNECTION_REFUSED/.test(errorText) && /^http:\/\/(localhost|127\.0\.0\.1):\d+\/api\/tags$/.test(url ?? '');
}

// Opens a page and records its console errors, uncaught exceptions and failed
// loopback requests. Errors about refused off-machine requests are kept apart
// in `blocked`.
// `beforeLoad(page)` runs before the page is loaded (to route its WebSocket, say).
export async function openPage(browser, url, { initScript, beforeLoad } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const source = msg.location()?.url ?? '';
    if (!isLoopbackUrl(source) && source !== '' && browser.blocked.includes(source)) return;
    if (/net::ERR_BLOCKED_BY_CLIENT/.test(msg.text()) || browser.blocked.some((u) => msg.text().includes(u))) return;
    if (isOllamaProbeRefused(msg.text(), msg.location()?.url)) return;
    errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(`uncaught: ${err.stack ?? err.message}`));
  // Loopback requests the server could not answer: a missing asset shows here.
  const failedRequests = [];
  page.on('response', (response) => {
    if (response.status() >= 400 && isLoopbackUrl(response.url())) failedRequests.push(`${response.status()} ${response.url()}`);
  });
  page.on('requestfailed', (request) => {
    // A blob is the page's own object: a video element or a download that lets
    // go of it before the end aborts its read, which is no failure of the server.
    if (request.url().startsWith('blob:') && request.failure()?.errorText === 'net::ERR_ABORTED') return;
    if (isOllamaProbeRefused(request.failure()?.errorText, request.url())) return;
    if (isLoopbackUrl(request.url())) failedRequests.push(`${request.failure()?.errorText} ${request.url()}`);
  });
  if (initScript) await page.addInitScript(initScript);
  if (beforeLoad) await beforeLoad(page);
  const response = url ? await page.goto(url, { waitUntil: 'load' }) : null;
  return { page, errors, failedRequests, response };
}

// The pixels of a PNG (a screenshot), decoded by the page: { width, height, data } with RGBA bytes.
export async function decodePng(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { width: img.width, height: img.height, data: Array.from(ctx.getImageData(0, 0, img.width, img.height).data) };
  }, png.toString('base64'));
}

/** The terminal's visible rows as text, as the DOM renderer draws them. */
export const screenRows = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('.xterm-rows > div'), (r) => r.textContent).join('\n'));

/** The active terminal's screen as the page's automation object reads it. */
export const automationScreen = (page) => page.evaluate(() => window.orvexline.getScreen());

/** Waits until the screen matches `pattern`; a time-out says what the screen was. */
export async function waitScreen(page, pattern, { timeout = 15000, read = screenRows } = {}) {
  try {
    await waitFor(async () => pattern.test(await read(page)), { timeout, what: String(pattern) });
  } catch (err) {
    throw new Error(`${err.message}; screen was:\n${await read(page)}`);
  }
}

export async function saveScreenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name.replace(/[^\w.-]+/g, '-')}.png`);
  await page.screenshot({ path: file });
  return file;
}

// Everything a front-end test needs: server, browser and one page on "/".
// `stop()` ends the browser, the server and its shells, and removes the temp folders.
export async function startApp({ path: pagePath = '/', initScript, serverEnv, viewport, deviceScaleFactor, hasTouch, isMobile } = {}) {
  const server = await startCompanion({ env: serverEnv });
  let browser;
  try {
    browser = await launchBrowser({ viewport, deviceScaleFactor, hasTouch, isMobile });
    const baseUrl = `http://127.0.0.1:${server.port}`;
    const opened = await openPage(browser, `${baseUrl}${pagePath}`, { initScript });
    return {
      server,
      baseUrl,
      browser,
      context: browser.context,
      ...opened,
      screenshot: (name) => saveScreenshot(opened.page, name),
      newPage: (url = `${baseUrl}/`, options) => openPage(browser, url, options),
      async stop() {
        await browser.close();
        await server.stop();
      },
    };
  } catch (err) {
    await browser?.close();
    await server.stop();
    throw err;
  }
}
