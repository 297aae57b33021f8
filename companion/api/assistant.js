// The local assistant's side of the server: what the machine is (for the
// model's system prompt and the setup guide's model sizes), whether the local
// Ollama runs, whose it is, and deleting one of its models. The page talks to
// Ollama directly for everything else, once this server has said whose it is.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';
import { socketOwner } from '../socket-owner.js';

const DEFAULT_OLLAMA = 'http://127.0.0.1:11434';
const STATUS_TIMEOUT_MS = 2000;
const DELETE_TIMEOUT_MS = 30000;
const GPU_PROBE_TIMEOUT_MS = 3000;

// Ollama's model names: an optional namespace path, a name and an optional
// tag, each part plain letters, digits, ".", "_" and "-".
const MODEL_NAME = /^(?:[A-Za-z0-9][A-Za-z0-9._-]{0,79}\/){0,2}[A-Za-z0-9][A-Za-z0-9._-]{0,79}(?::[A-Za-z0-9_][A-Za-z0-9._-]{0,79})?$/;

export function isModelName(name) {
  return typeof name === 'string' && MODEL_NAME.test(name);
}

// "localhost" is taken as the IPv4 literal: the name resolves to ::1 as well,
// which clients try first, and a server there need not be the one on 127.0.0.1.
const LOOPBACK_LITERALS = new Map([
  ['127.0.0.1', '127.0.0.1'],
  ['localhost', '127.0.0.1'],
  ['[::1]', '[::1]'],
]);

/**
 * The local Ollama's one base address: OLLAMA_HOST as Ollama itself reads it
 * ("host:port" or a URL) when it names this machine, else the default. A
 * remote host is never taken: these requests go to the local Ollama only.
 */
export function ollamaBase(value = process.env.OLLAMA_HOST) {
  if (!value) return DEFAULT_OLLAMA;
  try {
    const url = new URL(/^https?:\/\//i.test(value) ? value : `http://${value}`);
    const host = LOOPBACK_LITERALS.get(url.hostname);
    if (!host) return DEFAULT_OLLAMA;
    return `${url.protocol}//${host}:${url.port || '11434'}`;
  } catch {
    return DEFAULT_OLLAMA;
  }
}

/**
 * Whether the server at the base address may be sent anything: "ready" when
 * the user, root or a system account runs it, "offline" when nothing listens,
 * "foreign" (with the panel's notice) when another user does.
 */
export function ollamaEndpoint(base, owner = socketOwner) {
  const url = new URL(base);
  const verdict = owner(url.hostname, Number(url.port));
  if (verdict.state === 'foreign') return { url: base, state: 'foreign', notice: `Ollama at ${url.host} is served by another user: not used` };
  return { url: base, state: verdict.state === 'trusted' ? 'ready' : 'offline' };
}

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

export function parseMeminfo(text) {
  const kib = (key) => {
    const m = new RegExp(`^${key}:\\s+(\\d+)\\s*kB`, 'm').exec(text);
    return m ? Number(m[1]) * 1024 : null;
  };
  const total = kib('MemTotal');
  if (total === null) return null;
  return { total, free: kib('MemAvailable') ?? kib('MemFree') ?? 0 };
}

export function parseOsRelease(text) {
  const m = /^PRETTY_NAME=(?:"([^"]*)"|(.*))$/m.exec(text);
  return m ? (m[1] ?? m[2]).trim() : '';
}

// "name, memory.total" lines of nvidia-smi; the first GPU is described.
export function parseNvidiaSmi(text) {
  const line = String(text).split('\n').map((l) => l.trim()).find(Boolean);
  if (!line) return null;
  const at = line.lastIndexOf(',');
  if (at < 0) return null;
  const vramTotal = Number(line.slice(at + 1).trim());
  const name = line.slice(0, at).trim();
  return name && Number.isFinite(vramTotal) ? { name, vramTotal } : null;
}

function probeGpu() {
  return new Promise((resolve) => {
    execFile(
      'nvidia-smi',
      ['--query-gpu=name,memory.total', '--format=csv,noheader,nounits'],
      { timeout: GPU_PROBE_TIMEOUT_MS, windowsHide: true },
      (err, stdout) => resolve(err ? null : parseNvidiaSmi(stdout)),
    );
  });
}

function isWsl() {
  return Boolean(process.env.WSL_DISTRO_NAME) || /microsoft|wsl/i.test(readText('/proc/sys/kernel/osrelease'));
}

export async function machineInfo({ home, gpu }) {
  const ram = parseMeminfo(readText('/proc/meminfo'));
  let user = '';
  try {
    user = os.userInfo().username;
  } catch {
    user = process.env.USER ?? '';
  }
  return {
    platform: process.platform,
    isWSL: isWsl(),
    osVersion: parseOsRelease(readText('/etc/os-release')) || `${os.type()} ${os.release()}`,
    kernel: os.release(),
    arch: os.arch(),
    shell: process.env.SHELL || '/bin/sh',
    user,
    hostname: os.hostname(),
    home,
    cpus: os.cpus().length,
    ram: ram ?? { total: os.totalmem(), free: os.freemem() },
    gpu: await gpu(),
  };
}

async function ollamaRequest(base, path, { method = 'GET', body, timeout }) {
  const response = await fetch(base + path, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : undefined,
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(timeout),
  });
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { status: response.status, ok: response.ok, json, text };
}

export async function aiStatus(base) {
  if (ollamaEndpoint(base).state !== 'ready') return { running: false, models: [] };
  try {
    const answer = await ollamaRequest(base, '/api/tags', { timeout: STATUS_TIMEOUT_MS });
    if (!answer.ok) return { running: false, models: [] };
    const models = Array.isArray(answer.json?.models) ? answer.json.models : [];
    return { running: true, models: models.filter((m) => m && typeof m.name === 'string').map((m) => ({ name: m.name })) };
  } catch {
    return { running: false, models: [] };
  }
}

async function deleteModel(res, base, encoded) {
  let name;
  try {
    name = decodeURIComponent(encoded);
  } catch {
    name = null;
  }
  if (!isModelName(name)) return sendJson(res, 400, { error: 'Invalid model name' });
  const endpoint = ollamaEndpoint(base);
  if (endpoint.state === 'foreign') return sendJson(res, 502, { error: endpoint.notice });
  if (endpoint.state !== 'ready') return sendJson(res, 502, { error: 'Ollama not running' });
  try {
    const answer = await ollamaRequest(base, '/api/delete', { method: 'DELETE', body: { model: name }, timeout: DELETE_TIMEOUT_MS });
    if (answer.ok) return sendJson(res, 200, { ok: true, name });
    return sendJson(res, answer.status === 404 ? 404 : 502, { error: answer.json?.error ?? (answer.text || 'Ollama error') });
  } catch {
    return sendJson(res, 502, { error: 'Ollama not running' });
  }
}

export function assistantFeature(ctx) {
  const base = ollamaBase();
  // One probe of the GPU per server life: nvidia-smi is slow to start.
  let gpuProbe = null;
  const gpu = () => (gpuProbe ??= probeGpu());
  return {
    apiRoutes(req, res, pathname) {
      if (!pathname.startsWith('/api/ai/') && pathname !== '/api/info') return false;
      // The description names the user, the home folder and the hardware:
      // no other page gets it, not even as a read.
      if (!isAllowedOrigin(req.headers.origin, ctx.getPort())) {
        sendJson(res, 403, { error: 'Forbidden origin' });
        return true;
      }
      if (req.method === 'GET' && pathname === '/api/info') {
        void machineInfo({ home: ctx.home, gpu }).then(
          (info) => sendJson(res, 200, { ...info, ollamaUrl: base }),
          () => sendJson(res, 500, { error: 'Machine description unavailable' }),
        );
        return true;
      }
      // Asked before each of the page's requests to Ollama: the server on the
      // port can stop and another take its place at any time.
      if (req.method === 'GET' && pathname === '/api/ai/endpoint') {
        sendJson(res, 200, ollamaEndpoint(base));
        return true;
      }
      if (req.method === 'GET' && pathname === '/api/ai/status') {
        void aiStatus(base).then((status) => sendJson(res, 200, status));
        return true;
      }
      const model = /^\/api\/ai\/model\/(.+)$/.exec(pathname);
      if (model && req.method === 'DELETE') {
        void deleteModel(res, base, model[1]);
        return true;
      }
      return false;
    },
  };
}
