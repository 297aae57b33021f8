// Test helpers: the real companion server as a child process on a free loopback
// port, in a temporary HOME with a quiet bash, and a real WebSocket client.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const serverEntry = path.join(repoRoot, 'server.js');

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// A temporary HOME whose bash prints a plain "$ " prompt and keeps no history.
export function makeTempHome(prefix = 'orvex-home-') {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.writeFileSync(
    path.join(home, '.bashrc'),
    "PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\nbind 'set enable-bracketed-paste off' 2>/dev/null\n",
  );
  return home;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it gives a truthy value (the generous default is for
// loaded two-core machines); `detail()` adds what was last seen
// to the timeout's message. An exception from `check` ends the wait at once.
export async function waitFor(check, { timeout = 10000, interval = 25, what = 'condition', detail } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${detail ? `: ${detail()}` : ''}`);
    }
    await sleep(interval);
  }
}

const REQUEST_TIMEOUT_MS = 5000;

// The launch secret of every companion server these helpers start; requests
// and connections carry it unless a test asks for `token: null` (or another).
export const testSecret = crypto.randomBytes(32).toString('hex');
const withToken = (headers, token) => (token ? { cookie: `orvex_token=${token}`, ...headers } : headers);

export function httpRequest(port, { method = 'GET', path: urlPath = '/', headers = {}, body, timeout = REQUEST_TIMEOUT_MS, token = testSecret } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers: withToken(headers, token) }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.setTimeout(timeout, () => req.destroy(new Error(`no answer to ${method} ${urlPath} within ${timeout} ms`)));
    req.on('error', reject);
    req.end(body);
  });
}

// The package registry and the catalogue sources the server may ask point at a
// closed loopback port, so no test reaches off the machine by accident.
export const offMachineSources = {
  npm_config_registry: 'http://127.0.0.1:9/',
  npm_config_fetch_retries: '0',
  ORVEX_FORGE_REGISTRY_URL: 'http://127.0.0.1:9',
  ORVEX_FORGE_GITHUB_URL: 'http://127.0.0.1:9',
};

// The native transcript reader, which the host names to the server it starts.
export const transcriptReader = path.join(repoRoot, process.env.BUILD || 'build', 'bin', 'orvex-transcripts');

// Starts `node server.js` with `testSecret` as its launch secret (an env of
// `ORVEX_SECRET: undefined` starts it without one, as the browser road does);
// the parent it watches defaults to this test process. `nodeArgs` go to Node.js
// before the script (a benchmark's profiler).
export async function startCompanion({ parentPid = process.pid, env = {}, nodeArgs = [] } = {}) {
  // A free port can be taken by another file's server before ours binds it:
  // ours then ends at once, and a port of our own choosing is chosen again.
  for (let attempt = 1; ; attempt += 1) {
    const port = env.PORT ? Number(env.PORT) : await freePort();
    const { server, error, portTaken } = await launchCompanion(port, parentPid, env, nodeArgs);
    if (server) return server;
    if (!portTaken || env.PORT || attempt === 3) throw error;
  }
}

async function launchCompanion(port, parentPid, env, nodeArgs) {
  const home = makeTempHome();
  const child = spawn(process.execPath, [...nodeArgs, serverEntry], {
    cwd: repoRoot,
    env: {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: home,
      SHELL: '/bin/bash',
      HOST: '127.0.0.1',
      PORT: String(port),
      ORVEX_SIDECAR: '1',
      ORVEX_PARENT_PID: String(parentPid),
      ORVEX_SECRET: testSecret,
      ...(fs.existsSync(transcriptReader) ? { ORVEX_TRANSCRIPT_READER: transcriptReader } : {}),
      ...offMachineSources,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    await waitFor(
      async () => {
        if (child.exitCode !== null || child.signalCode !== null) throw new Error(`companion server exited early:\n${log}`);
        try {
          // Only our own child counts: the port may be another server's.
          const hello = await httpRequest(port, { path: '/api/sidecar/hello', headers: { host: `127.0.0.1:${port}` } });
          return hello.status === 200 && JSON.parse(hello.body.toString()).pid === child.pid;
        } catch {
          return false;
        }
      },
      { timeout: 10000, what: 'the companion server to answer' },
    );
  } catch (error) {
    child.kill('SIGKILL');
    await exited;
    fs.rmSync(home, { recursive: true, force: true });
    return { error, portTaken: log.includes('EADDRINUSE') };
  }
  return {
    server: {
      port,
      home,
      secret: 'ORVEX_SECRET' in env ? env.ORVEX_SECRET : testSecret,
      pid: child.pid,
      child,
      exited,
      log: () => log,
      async stop() {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
        fs.rmSync(home, { recursive: true, force: true });
      },
    },
  };
}

// A WebSocket client that keeps every message it got and can wait for one.
export async function connect(port, { origin = `http://127.0.0.1:${port}`, token = testSecret } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`, {
    origin,
    headers: token ? { 'X-Orvex-Token': token } : {},
    maxPayload: 256 * 1024 * 1024,
    handshakeTimeout: 5000,
  });
  const messages = [];
  const waiters = new Set();
  ws.on('message', (raw) => {
    const msg = JSON.parse(raw.toString());
    messages.push(msg);
    for (const waiter of [...waiters]) waiter();
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const client = {
    ws,
    messages,
    send: (msg) => ws.send(typeof msg === 'string' || Buffer.isBuffer(msg) ? msg : JSON.stringify(msg)),
    // Resolves with the first message from index `from` on that matches.
    next(match, { from = 0, timeout = 5000 } = {}) {
      return new Promise((resolve, reject) => {
        const look = () => {
          for (let i = from; i < messages.length; i += 1) {
            if (match(messages[i])) {
              waiters.delete(look);
              clearTimeout(timer);
              resolve(messages[i]);
              return;
            }
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(look);
          reject(new Error(`timed out; got: ${JSON.stringify(messages.slice(-8)).slice(0, 2000)}`));
        }, timeout);
        waiters.add(look);
        look();
      });
    },
    // Output of one session so far, joined.
    outputOf(sessionId) {
      return messages
        .filter((m) => (m.type === 'output' || m.type === 'scrollback') && m.sessionId === sessionId)
        .map((m) => m.data)
        .join('');
    },
    async waitOutput(sessionId, pattern, timeout = 5000) {
      await waitFor(() => pattern.test(client.outputOf(sessionId)), { timeout, what: `output ${pattern}` }).catch((err) => {
        throw new Error(`${err.message}; output was: ${JSON.stringify(client.outputOf(sessionId).slice(-500))}`);
      });
    },
    async createTab(fields = {}) {
      const from = messages.length;
      client.send({ type: 'create-tab', cols: 80, rows: 24, title: 'Test', ...fields });
      const created = await client.next((m) => m.type === 'tab-created' || m.type === 'error', { from });
      if (created.type === 'error') throw new Error(created.message);
      await client.waitOutput(created.sessionId, /\$ $/);
      return created.sessionId;
    },
    close() {
      ws.close();
      return new Promise((resolve) => (ws.readyState === WebSocket.CLOSED ? resolve() : ws.once('close', resolve)));
    },
  };
  // The server's greeting opens every connection; tests start after it.
  await client.next((m) => m.type === 'server-hello').catch(async (err) => {
    await client.close();
    throw err;
  });
  return client;
}

// A raw upgrade request, so Host and Origin can be anything; resolves with the status.
export function tryUpgrade(port, headers, { token = testSecret } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port,
      path: '/',
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        'Sec-WebSocket-Version': '13',
        ...withToken(headers, token),
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.on('response', (res) => {
      res.resume();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.setTimeout(REQUEST_TIMEOUT_MS, () => req.destroy(new Error(`no answer to the upgrade within ${REQUEST_TIMEOUT_MS} ms`)));
    req.on('error', reject);
    req.end();
  });
}

// Live (not zombie) processes and their parents, by /proc.
function liveParents() {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readStat(Number(entry));
    if (stat && stat.state !== 'Z') parents.set(Number(entry), stat.ppid);
  }
  return parents;
}

// Live processes whose ancestry leads to `rootPid`, the root included.
export function processTree(rootPid) {
  const parents = liveParents();
  const tree = new Set(parents.has(rootPid) ? [rootPid] : []);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parents) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

export function childrenOf(pid) {
  return [...liveParents()].filter(([, ppid]) => ppid === pid).map(([child]) => child);
}

export function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// Kills a process and everything below it, synchronously, so it also serves in
// an 'exit' handler when a test run ends without its clean-up.
export function killTree(rootPid) {
  for (const pid of processTree(rootPid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

export function isAlive(pid) {
  if (!Number.isInteger(pid) || pid <= 0) return false;
  const stat = readStat(pid);
  return stat !== null && stat.state !== 'Z';
}

function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]) };
  } catch {
    return null;
  }
}
