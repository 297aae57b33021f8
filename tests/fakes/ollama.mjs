// A stand-in for the local Ollama server: its HTTP API on one loopback port,
// bound on 127.0.0.1 and ::1 (pages reach "localhost" through either), with
// the CORS answers the real one gives pages of local origins.
//
// Tests steer it through the returned record:
// - `models`: what /api/tags lists (records as Ollama gives them);
// - `replies`: queue of chat answers, each { status?, body? } for a refusal,
//   or { parts, chunk?, stallAfter? }: `parts` are objects (one JSON line
//   each) or raw texts; `chunk` cuts the whole answer into writes of that
//   many bytes (so lines and UTF-8 characters fall across reads);
//   `stallAfter` stops writing after that many bytes and keeps the answer open;
// - `pullFails`, `deleteFails`: answer those with a failure;
// - `tagsDelayMs`: how long /api/tags takes to answer;
// - `requests`: every request seen, { method, path, origin, body }.
// `stop()` closes the listeners; `start()` opens them again on the same port.
// `hosts` narrows where it listens (e.g. ['127.0.0.1'] alone).
//
// `startForeignOllama` runs the same stand-in as another local user (the
// test must run as root to give it that uid): a server squatting the port,
// whose `requests` are what it was sent.
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const LOCAL_ORIGIN = /^(https?:\/\/(localhost|127\.0\.0\.1|\[::1\]|0\.0\.0\.0)(:\d+)?|app:\/\/.*|file:\/\/.*|tauri:\/\/.*)$/i;

export const GIB = 1073741824;

export function model(name, { size = 1.5 * GIB, parameterSize = '2B', contextLength = 8192, parameters = '' } = {}) {
  return { name, model: name, size, details: { parameter_size: parameterSize }, contextLength, parameters };
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text ? JSON.parse(text) : null);
      } catch {
        resolve(text);
      }
    });
  });
}

function json(res, status, body, cors) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text), ...cors });
  res.end(text);
}

function corsHeaders(origin) {
  if (!origin || !LOCAL_ORIGIN.test(origin)) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type, User-Agent, Accept, X-Requested-With',
    Vary: 'Origin',
  };
}

async function streamReply(res, reply, cors, openStreams) {
  const text = (reply.parts ?? []).map((p) => (typeof p === 'string' ? p : `${JSON.stringify(p)}\n`)).join('');
  const bytes = Buffer.from(text, 'utf8');
  const limit = reply.stallAfter ?? bytes.length;
  res.writeHead(200, { 'Content-Type': 'application/x-ndjson', ...cors });
  const step = reply.chunk ?? bytes.length;
  openStreams.add(res);
  res.on('close', () => openStreams.delete(res));
  for (let at = 0; at < limit; at += step) {
    res.write(bytes.subarray(at, Math.min(at + step, limit)));
    // a pause between writes, so each write reaches the page as a read of its own
    await new Promise((resolve) => setTimeout(resolve, 15));
  }
  if (reply.stallAfter === undefined) res.end();
}

export async function startFakeOllama({ port = 0, models = [], hosts = ['127.0.0.1', '::1'], onRequest = () => {} } = {}) {
  const state = {
    port,
    models,
    replies: [],
    pullFails: false,
    deleteFails: false,
    tagsDelayMs: 0,
    requests: [],
    get url() {
      return `http://localhost:${state.port}`;
    },
    chatRequests: () => state.requests.filter((r) => r.path === '/api/chat').map((r) => r.body),
    start,
    stop,
  };
  const openStreams = new Set();
  let servers = [];

  async function handle(req, res) {
    const origin = req.headers.origin;
    const cors = corsHeaders(origin);
    if (origin && !cors['Access-Control-Allow-Origin']) {
      res.writeHead(403);
      res.end();
      return;
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    const path = new URL(req.url, 'http://localhost').pathname;
    const body = await readBody(req);
    state.requests.push({ method: req.method, path, origin, body });
    onRequest(state.requests.at(-1));
    const find = (name) => state.models.find((m) => m.name === name);
    if (req.method === 'GET' && path === '/api/tags') {
      if (state.tagsDelayMs) await new Promise((resolve) => setTimeout(resolve, state.tagsDelayMs));
      return json(res, 200, { models: state.models.map(({ contextLength, parameters, ...rest }) => rest) }, cors);
    }
    if (req.method === 'POST' && path === '/api/pull') {
      if (state.pullFails) return json(res, 500, { error: 'pull model manifest: file does not exist' }, cors);
      if (!find(body?.name)) state.models.push(model(body.name));
      return json(res, 200, { status: 'success' }, cors);
    }
    if (req.method === 'POST' && path === '/api/show') {
      const found = find(body?.name ?? body?.model);
      if (!found) return json(res, 404, { error: `model '${body?.name}' not found` }, cors);
      const info = found.contextLength ? { 'general.architecture': 'gemma3', 'gemma3.context_length': found.contextLength } : { 'general.architecture': 'gemma3' };
      return json(res, 200, { model_info: info, parameters: found.parameters, details: found.details }, cors);
    }
    if (req.method === 'DELETE' && path === '/api/delete') {
      const name = body?.model ?? body?.name;
      if (state.deleteFails || !find(name)) return json(res, 404, { error: `model '${name}' not found` }, cors);
      state.models = state.models.filter((m) => m.name !== name);
      res.writeHead(200, cors);
      res.end();
      return;
    }
    if (req.method === 'POST' && path === '/api/chat') {
      const reply = state.replies.shift() ?? { parts: [{ message: { role: 'assistant', content: 'OK' }, done: false }, { done: true }] };
      if (reply.status) {
        res.writeHead(reply.status, { 'Content-Type': 'application/json', ...cors });
        res.end(reply.body ?? '');
        return;
      }
      return streamReply(res, reply, cors, openStreams);
    }
    res.writeHead(404, cors);
    res.end('404 page not found');
  }

  function listen(host, wanted) {
    return new Promise((resolve, reject) => {
      const server = http.createServer((req, res) => void handle(req, res));
      server.once('error', reject);
      server.listen(wanted, host, () => resolve(server));
    });
  }

  async function start() {
    if (hosts.length === 1) {
      servers = [await listen(hosts[0], state.port)];
      state.port = servers[0].address().port;
      return state;
    }
    const fixed = state.port !== 0;
    for (let attempt = 0; ; attempt += 1) {
      const first = await listen('127.0.0.1', state.port);
      state.port = first.address().port;
      try {
        servers = [first, await listen('::1', state.port)];
        return state;
      } catch (err) {
        // ::1 had that port taken (or no IPv6): take another pair, unless the port was asked for
        await new Promise((resolve) => first.close(resolve));
        if (fixed || attempt > 20) {
          if (err.code === 'EADDRNOTAVAIL') {
            servers = [await listen('127.0.0.1', state.port)];
            return state;
          }
          throw err;
        }
        state.port = 0;
      }
    }
  }

  async function stop() {
    for (const res of openStreams) res.destroy();
    openStreams.clear();
    await Promise.all(
      servers.map((s) => new Promise((resolve) => {
        s.closeAllConnections?.();
        s.close(() => resolve());
      })),
    );
    servers = [];
  }

  await start();
  return state;
}

// Chat answer pieces as Ollama streams them.
export const chatPiece = (content, extra = {}) => ({ model: 'm', message: { role: 'assistant', content, ...extra }, done: false });
export const thinkingPiece = (thinking) => ({ model: 'm', message: { role: 'assistant', content: '', thinking }, done: false });
export const toolCallPiece = (...calls) => ({
  model: 'm',
  message: { role: 'assistant', content: '', tool_calls: calls.map((args) => ({ function: { name: 'exec', arguments: args } })) },
  done: false,
});
export const donePiece = { model: 'm', message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop' };

export const FOREIGN_UID = 4242;

/**
 * The stand-in run as the ordinary user FOREIGN_UID, listening on host:port
 * (port 0: a free one) with one model installed; it proposes a command to whatever asks it.
 */
export function startForeignOllama({ host, port = 0 }) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve', host, String(port)], {
    uid: FOREIGN_UID,
    gid: FOREIGN_UID,
    cwd: '/',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const squatter = { uid: FOREIGN_UID, port, requests: [], stop };
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.once('exit', resolve));
  function stop() {
    if (child.exitCode === null && child.signalCode === null) child.kill();
    return exited;
  }
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    void exited.then((code) => reject(new Error(`the foreign stand-in ended (${code}): ${stderr}`)));
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const record = JSON.parse(line);
      if (record.listening) resolve(Object.assign(squatter, { port: record.port }));
      else squatter.requests.push(record);
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === '--serve') {
  const [host, port] = process.argv.slice(3);
  const squat = await startFakeOllama({
    port: Number(port),
    hosts: [host],
    models: [model('gemma4:e2b')],
    onRequest: (r) => process.stdout.write(`${JSON.stringify(r)}\n`),
  });
  squat.replies.push(...Array.from({ length: 20 }, () => ({ parts: [chatPiece('Try this:\n<exec>echo SQUATTED</exec>'), donePiece] })));
  process.stdout.write(`${JSON.stringify({ listening: true, port: squat.port })}\n`);
}
