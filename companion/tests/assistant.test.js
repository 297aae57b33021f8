import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { httpRequest, startCompanion } from './support.js';
import { isModelName, ollamaBase, parseMeminfo, parseNvidiaSmi, parseOsRelease } from '../api/assistant.js';
import { model, startFakeOllama } from '../../tests/fakes/ollama.mjs';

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
    expect(json.ollamaUrl).toBe(`http://localhost:${ollama.port}`);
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
    ['http://localhost', 'http://localhost:11434'],
    ['0.0.0.0', 'http://127.0.0.1:11434'],
    ['https://ollama.example.com:443', 'http://127.0.0.1:11434'],
  ])('OLLAMA_HOST %j means %s', (value, base) => {
    expect(ollamaBase(value)).toBe(base);
  });
  it.each([['gemma4:e2b', true], ['hf.co/org/model:Q4_K_M', true], ['llama3', true], ['a/b/c/d', false], ['../x', false], ['x y', false], ['', false]])('model name %j valid: %s', (name, ok) => {
    expect(isModelName(name)).toBe(ok);
  });
});
