import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { httpRequest, startCompanion } from './support.js';
import { isModelName, ollamaBase, parseMeminfo, parseNvidiaSmi, parseOsRelease } from '../api/assistant.js';
import { listenersFor, parseSocketTable, socketOwner, isTrustedOwner } from '../socket-owner.js';
import { FOREIGN_UID, model, startFakeOllama, startForeignOllama } from '../../tests/fakes/ollama.mjs';

const gpuBin = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tests/fakes/gpu/bin');

let ollama;
let server;
let gpuServer;
beforeAll(async () => {
  ollama = await startFakeOllama({ models: [model('gemma4:e2b'), model('library/qwen3:8b')] });
  [server, gpuServer] = await Promise.all([
    startCompanion({ env: { OLLAMA_HOST: `127.0.0.1:${ollama.port}` } }),
    startCompanion({ env: { OLLAMA_HOST: `http://localhost:${ollama.port}`, PATH: `${gpuBin}:${process.env.PATH}` } }),
  ]);
});
afterAll(async () => {
  await Promise.all([server?.stop(), gpuServer?.stop()]);
  await ollama?.stop();
});

const request = (s, method, urlPath, headers = {}) =>
  httpRequest(s.port, { method, path: urlPath, headers: { host: `127.0.0.1:${s.port}`, ...headers } }).then((r) => ({
    status: r.status,
    json: r.headers['content-type']?.includes('json') ? JSON.parse(r.body.toString()) : r.body.toString(),
  }));

describe('the machine description', () => {
  it('has the fields the assistant reads, from this machine', async () => {
    const { status, json } = await request(server, 'GET', '/api/info');
    expect(status).toBe(200);
    const meminfo = parseMeminfo(fs.readFileSync('/proc/meminfo', 'utf8'));
    expect(json).toMatchObject({ platform: 'linux', isWSL: expect.any(Boolean), kernel: os.release(), shell: '/bin/bash', home: server.home, cpus: os.cpus().length, hostname: os.hostname() });
    expect(json.ram.total).toBe(meminfo.total);
    expect(json.ram.free).toBeGreaterThan(0);
    expect(json.osVersion).not.toBe('');
    expect(json.ollamaUrl).toBe(`http://127.0.0.1:${ollama.port}`);
    // this machine has no GPU tool unless one is installed
    if (!fs.existsSync('/usr/bin/nvidia-smi')) expect(json.gpu).toBeNull();
  });

  it('describes the GPU that nvidia-smi reports', async () => {
    const { json } = await request(gpuServer, 'GET', '/api/info');
    expect(json.gpu).toEqual({ name: 'NVIDIA GeForce RTX 3060', vramTotal: 12288 });
  });

  it.each([
    ['MemTotal:       16318504 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n', { total: 16318504 * 1024, free: 8000000 * 1024 }],
    ['MemTotal: 2048 kB\nMemFree: 1024 kB\n', { total: 2048 * 1024, free: 1024 * 1024 }],
    ['garbage', null],
  ])('reads /proc/meminfo %#', (text, ram) => {
    expect(parseMeminfo(text)).toEqual(ram);
  });
  it.each([
    ['NVIDIA A100-SXM4-40GB, 40960\nNVIDIA A100, 40960\n', { name: 'NVIDIA A100-SXM4-40GB', vramTotal: 40960 }],
    ['', null],
    ['No devices were found', null],
  ])('reads nvidia-smi %#', (text, gpu) => {
    expect(parseNvidiaSmi(text)).toEqual(gpu);
  });
  it('reads the distribution name', () => {
    expect(parseOsRelease('NAME="Debian GNU/Linux"\nPRETTY_NAME="Debian GNU/Linux 13 (trixie)"\n')).toBe('Debian GNU/Linux 13 (trixie)');
  });
});

describe('the local Ollama', () => {
  it('reports running with its models, and not running once it stopped', async () => {
    expect((await request(server, 'GET', '/api/ai/status')).json).toEqual({ running: true, models: [{ name: 'gemma4:e2b' }, { name: 'library/qwen3:8b' }] });
    await ollama.stop();
    try {
      expect((await request(server, 'GET', '/api/ai/status')).json).toEqual({ running: false, models: [] });
    } finally {
      await ollama.start();
    }
  });

  it('deletes a model through Ollama', async () => {
    ollama.models.push(model('tiny:1b'));
    const { status } = await request(server, 'DELETE', `/api/ai/model/${encodeURIComponent('tiny:1b')}`, { origin: `http://127.0.0.1:${server.port}` });
    expect(status).toBe(200);
    expect(ollama.models.map((m) => m.name)).not.toContain('tiny:1b');
    expect(ollama.requests.at(-1)).toMatchObject({ method: 'DELETE', path: '/api/delete', body: { model: 'tiny:1b' } });
  });

  it('passes on a model Ollama does not know as a failure', async () => {
    const { status, json } = await request(server, 'DELETE', '/api/ai/model/absent%3Alatest');
    expect(status).toBe(404);
    expect(json.error).toContain('not found');
  });

  it.each(['..%2F..%2Fetc', '%20gemma', 'a%3Ab%3Ac', 'x%0Ay', '%E0%A4%A', '-rf', 'a'.repeat(81)])('refuses the model name %s before asking Ollama', async (name) => {
    const before = ollama.requests.length;
    const { status } = await request(server, 'DELETE', `/api/ai/model/${name}`);
    expect(status).toBe(400);
    expect(ollama.requests.length).toBe(before);
  });

  it.each(['/api/info', '/api/ai/status'])('refuses %s to a foreign page', async (urlPath) => {
    const { status } = await request(server, 'GET', urlPath, { origin: 'http://evil.example' });
    expect(status).toBe(403);
  });

  it('refuses a deletion from a foreign page', async () => {
    const before = ollama.requests.length;
    const { status } = await request(server, 'DELETE', '/api/ai/model/gemma4%3Ae2b', { origin: 'http://evil.example' });
    expect(status).toBe(403);
    expect(ollama.requests.length).toBe(before);
    expect(ollama.models.map((m) => m.name)).toContain('gemma4:e2b');
  });

  it.each([
    [undefined, 'http://127.0.0.1:11434'],
    ['127.0.0.1:9999', 'http://127.0.0.1:9999'],
    ['http://localhost', 'http://127.0.0.1:11434'],
    ['localhost:9999', 'http://127.0.0.1:9999'],
    ['[::1]:9999', 'http://[::1]:9999'],
    ['0.0.0.0', 'http://127.0.0.1:11434'],
    ['https://ollama.example.com:443', 'http://127.0.0.1:11434'],
  ])('OLLAMA_HOST %j means %s', (value, base) => {
    expect(ollamaBase(value)).toBe(base);
  });
  it.each([['gemma4:e2b', true], ['hf.co/org/model:Q4_K_M', true], ['llama3', true], ['a/b/c/d', false], ['../x', false], ['x y', false], ['', false]])('model name %j valid: %s', (name, ok) => {
    expect(isModelName(name)).toBe(ok);
  });
});

// Lines as the kernel writes them on this (little-endian) machine.
const TCP = `  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:2CAA 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 74485 1 0 100 0 0 10 0
   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5186 1 0 100 0 0 10 0
   2: 0100007F:2CAA 0100007F:CF72 01 00000000:00000000 00:00000000 00000000  4242        0 78434 1 0 20 4 28 18 -1
`;
const TCP6 = `  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 00000000000000000000000001000000:2CAA 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        0 1 1 0 100 0 0 10 0
   1: 00000000000000000000000000000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   998        0 2 1 0 100 0 0 10 0
   2: 0000000000000000FFFF00000100007F:0051 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  5000        0 3 1 0 100 0 0 10 0
`;

describe('whose the local model server is', () => {
  const listeners = [...parseSocketTable(TCP, true), ...parseSocketTable(TCP6, true)];

  it('reads the listening sockets of the kernel tables, not the connections', () => {
    expect(listeners.map((l) => [l.bytes.join('.'), l.port, l.uid])).toEqual([
      ['127.0.0.1', 11434, 1000],
      ['0.0.0.0', 8080, 0],
      [[...Array(15).fill(0), 1].join('.'), 11434, 4242],
      [Array(16).fill(0).join('.'), 80, 998],
      [[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 127, 0, 0, 1].join('.'), 81, 5000],
    ]);
  });

  it.each([
    ['127.0.0.1', 11434, [1000]],
    ['[::1]', 11434, [4242]],
    ['::1', 11434, [4242]],
    ['127.0.0.1', 8080, [0]],
    ['::1', 8080, []],
    ['127.0.0.1', 80, [998]],
    ['127.0.0.1', 81, [5000]],
    ['127.0.0.1', 9, []],
  ])('a connection to %s port %i reaches the sockets of %j', (host, port, uids) => {
    expect(listenersFor(host, port, listeners).map((l) => l.uid)).toEqual(uids);
  });

  it.each([
    [1000, true],
    [0, true],
    [998, true],
    [4242, false],
    [1001, false],
  ])('a server of uid %i is trusted by user 1000: %s', (uid, trusted) => {
    expect(isTrustedOwner(uid, { ownUid: 1000, firstOrdinary: 1000 })).toBe(trusted);
  });

  it.each([
    ['127.0.0.1', 11434, { state: 'trusted' }],
    ['[::1]', 11434, { state: 'foreign', uid: 4242 }],
    ['127.0.0.1', 81, { state: 'foreign', uid: 5000 }],
    ['127.0.0.1', 9, { state: 'none' }],
  ])('%s:%i is %j', (host, port, verdict) => {
    expect(socketOwner(host, port, { listeners, ownUid: 1000, firstOrdinary: 1000 })).toEqual(verdict);
  });

  it("passes the page its own Ollama's one address", async () => {
    const local = await startCompanion({ env: { OLLAMA_HOST: `localhost:${ollama.port}` } });
    try {
      const { json } = await request(local, 'GET', '/api/ai/endpoint');
      expect(json).toEqual({ url: `http://127.0.0.1:${ollama.port}`, state: 'ready' });
    } finally {
      await local.stop();
    }
  });

  it.skipIf(process.getuid() !== 0)("sends nothing to another user's server on the port, and says so", async () => {
    const squatter = await startForeignOllama({ host: '127.0.0.1' });
    const squatted = await startCompanion({ env: { OLLAMA_HOST: `127.0.0.1:${squatter.port}` } });
    try {
      const notice = `Ollama at 127.0.0.1:${squatter.port} is served by another user: not used`;
      expect((await request(squatted, 'GET', '/api/ai/endpoint')).json).toEqual({ url: `http://127.0.0.1:${squatter.port}`, state: 'foreign', notice });
      expect((await request(squatted, 'GET', '/api/ai/status')).json).toEqual({ running: false, models: [] });
      const deletion = await request(squatted, 'DELETE', '/api/ai/model/gemma4%3Ae2b', { origin: `http://127.0.0.1:${squatted.port}` });
      expect(deletion).toEqual({ status: 502, json: { error: notice } });
      expect(socketOwner('127.0.0.1', squatter.port)).toEqual({ state: 'foreign', uid: FOREIGN_UID });
      expect(squatter.requests).toEqual([]);
    } finally {
      await Promise.all([squatted.stop(), squatter.stop()]);
    }
  });

  it('finds nothing to use where nothing listens', async () => {
    await ollama.stop();
    try {
      expect((await request(server, 'GET', '/api/ai/endpoint')).json).toEqual({ url: `http://127.0.0.1:${ollama.port}`, state: 'offline' });
    } finally {
      await ollama.start();
    }
  });
});
