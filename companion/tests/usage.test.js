import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { opencodeStats } from '../../tests/fakes/agents/vendors.mjs';
import { makeTranscriptTree } from '../../tests/fakes/transcripts.mjs';
import { aggregate, readTranscript } from '../api/usage/transcripts.js';
import { parseStats } from '../api/usage/opencode.js';
import { httpRequest, startCompanion } from './support.js';

const json = (res) => JSON.parse(res.body.toString());

describe('GET /api/usage over a transcript tree', () => {
  let srv;
  let tree;
  const get = (urlPath, headers = {}) => httpRequest(srv.port, { path: urlPath, headers });

  beforeAll(async () => {
    srv = await startCompanion({ env: { PATH: `/nonexistent:${process.env.PATH}` } });
    tree = makeTranscriptTree(path.join(srv.home, '.claude', 'projects'), { projects: 4, sessions: 5, turns: 6, hugeBytes: 9 * 1024 * 1024 });
  });
  afterAll(() => srv?.stop());

  it('totals each model for today and all time, each message once, broken lines skipped', async () => {
    const body = json(await get('/api/usage'));
    expect(body.claude.all).toEqual(tree.expected.all);
    expect(body.claude.today).toEqual(tree.expected.today);
    expect(body.claude.today.totals.messages).toBeGreaterThan(0);
    expect(body.claude.all.totals.messages).toBeGreaterThan(body.claude.today.totals.messages);
    expect(body.scanned).toEqual({ files: tree.files.length, read: tree.files.length, bytes: tree.bytes });
    expect(Date.parse(body.generatedAt)).toBeGreaterThan(0);
  });

  it('never sends message texts, only counts', async () => {
    const text = (await get('/api/usage')).body.toString();
    expect(text).not.toMatch(/Thinking about it|tool_result|xxxx/);
  });

  it('reads no file on a poll with nothing changed, the changed file alone after a change, all again with ?fresh=1', async () => {
    await get('/api/usage');
    expect(json(await get('/api/usage')).scanned.read).toBe(0);
    const file = tree.files[3];
    const later = makeTranscriptTree(path.join(srv.home, 'extra'), { projects: 1, sessions: 1, turns: 1, seed: 99 });
    fs.appendFileSync(file, fs.readFileSync(later.files[0]));
    const after = json(await get('/api/usage'));
    expect(after.scanned.read).toBe(1);
    expect(after.claude.all.totals.messages).toBe(tree.expected.all.totals.messages + 1);
    expect(json(await get('/api/usage?fresh=1')).scanned.read).toBe(tree.files.length);
  });

  it.each([
    ['a foreign page', { origin: 'http://evil.test' }, 403],
    ['a page on another local port', { origin: 'http://127.0.0.1:1' }, 403],
    ['another host name', { host: 'evil.test' }, 403],
  ])('refuses %s', async (_name, headers, status) => {
    const res = await get('/api/usage', headers);
    expect(res.status).toBe(status);
    expect(res.body.toString()).not.toContain('perModel');
  });

  it('answers our own page', async () => {
    expect((await get('/api/usage', { origin: `http://127.0.0.1:${srv.port}` })).status).toBe(200);
  });
});

const fakeBin = path.resolve(import.meta.dirname, '../../tests/fakes/agents/bin');

describe('GET /api/usage without transcripts', () => {
  it('answers without a claude part, with the OpenCode totals when its CLI is on PATH', async () => {
    const srv = await startCompanion({ env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_DELAY_MS: '0' } });
    try {
      const body = json(await httpRequest(srv.port, { path: '/api/usage' }));
      expect(body.claude).toBeUndefined();
      expect(body.scanned.files).toBe(0);
      expect(body.opencode).toMatchObject({ sessions: '12', total_cost: '$4.20', cache_write: '0' });
    } finally {
      await srv.stop();
    }
  });
});

describe('transcript reading', () => {
  it('finds the same records whatever the line lengths around the piece boundaries', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-transcripts-'));
    try {
      const file = path.join(dir, 'a.jsonl');
      const usageLine = (i) => JSON.stringify({ type: 'assistant', requestId: `r${i}`, timestamp: '2026-01-01T00:00:00Z', message: { id: `m${i}`, model: 'claude-sonnet-4-6', usage: { input_tokens: i, output_tokens: 1 } } });
      // Lines that straddle the 4 MiB pieces, one of them longer than a piece, the last without a line end.
      const lines = [usageLine(1), 'y'.repeat(4 * 1024 * 1024 - 30), usageLine(2), `{"type":"user","x":"${'z'.repeat(5 * 1024 * 1024)}"}`, usageLine(3), usageLine(4)];
      fs.writeFileSync(file, lines.join('\n'));
      const records = await readTranscript(file);
      expect(records.map((r) => r.input)).toEqual([1, 2, 3, 4]);
      const { all } = aggregate([[file, [...records, ...records]]], 0, 1);
      expect(all.totals).toMatchObject({ messages: 4, input: 10, files: 1 });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('reads the OpenCode stats table', () => {
    const table = opencodeStats();
    expect(parseStats(table)).toEqual({ sessions: '12', messages: '340', days: '5', total_cost: '$4.20', avg_day: '$0.84', input: '1.2M', output: '98.0K', cache_read: '3.4M', cache_write: '0' });
    expect(parseStats('nothing here')).toBeNull();
  });
});
