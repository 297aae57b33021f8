// A small W3C WebDriver client over fetch, enough to drive the real window
// through WebKitWebDriver: sessions, scripts, navigation, keys, screenshots.
import { spawn } from 'node:child_process';
import { freePort, waitFor } from '../../../companion/tests/support.js';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// Longer than any script timeout a test sets, so a command that fails is
// reported by the driver, and one the driver never answers fails here.
const REQUEST_TIMEOUT_MS = 60000;

async function request(base, method, path, body) {
  let res;
  let text;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
    text = await res.text();
  } catch (err) {
    if (err.name === 'TimeoutError') throw new Error(`${method} ${path}: no answer within ${REQUEST_TIMEOUT_MS} ms`);
    throw err;
  }
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: HTTP ${res.status}: ${text.slice(0, 300)}`);
  }
  const value = data.value;
  if (!res.ok) {
    const err = new Error(`${method} ${path}: ${value?.error}: ${value?.message}`);
    err.webdriver = value?.error;
    throw err;
  }
  return value;
}

// Starts WebKitWebDriver on a free loopback port with the given environment;
// the browser it launches (our executable) inherits that environment.
export async function startDriver(env, cwd) {
  const port = await freePort();
  const child = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let failure = null;
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  child.on('error', (err) => (failure = err.message));
  child.on('exit', (code, signal) => (failure ??= `exited (${signal ?? code})`));
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(
      async () => {
        if (failure) throw new Error(`WebKitWebDriver ${failure}: ${output}`);
        try {
          return (await request(base, 'GET', '/status')).ready;
        } catch {
          return false;
        }
      },
      { timeout: 10000, interval: 100, what: 'WebKitWebDriver to start', detail: () => output },
    );
  } catch (err) {
    child.kill('SIGKILL');
    throw err;
  }
  return {
    base,
    child,
    output: () => output,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
        setTimeout(() => child.kill('SIGKILL'), 3000).unref();
      }),
  };
}

export async function newSession(driver, binary) {
  const value = await request(driver.base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } },
    },
  });
  return sessionClient(driver.base, value.sessionId);
}

function sessionClient(base, id) {
  const call = (method, path, body) => request(base, method, `/session/${id}${path}`, body);
  // `script` is a function body; `args` are passed as arguments[0..].
  const execute = (script, args = []) => call('POST', '/execute/sync', { script, args });
  return {
    id,
    call,
    execute,
    url: () => call('GET', '/url'),
    title: () => call('GET', '/title'),
    navigate: (url) => call('POST', '/url', { url }),
    // The body's last argument is the callback that ends the script.
    executeAsync: (script, args = []) => call('POST', '/execute/async', { script, args }),
    find: async (css) => (await call('POST', '/element', { using: 'css selector', value: css }))[ELEMENT],
    click: (element) => call('POST', `/element/${element}/click`, {}),
    sendKeys: (element, text) => call('POST', `/element/${element}/value`, { text }),
    actions: (actions) => call('POST', '/actions', { actions }),
    releaseActions: () => call('DELETE', '/actions'),
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    setTimeouts: (timeouts) => call('POST', '/timeouts', timeouts),
    waitFor(script, { timeout = 20000, args = [] } = {}) {
      let last;
      return waitFor(
        async () => {
          try {
            last = await execute(script, args);
          } catch (err) {
            last = err;
            return false;
          }
          return last;
        },
        { timeout, interval: 200, what: script, detail: () => String(last) },
      );
    },
    async delete() {
      try {
        await request(base, 'DELETE', `/session/${id}`);
      } catch {
        // the window may already be gone
      }
    },
  };
}
