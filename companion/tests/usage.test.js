import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { opencodeStats } from '../../tests/fakes/agents/vendors.mjs';
import { makeTranscriptTree } from '../../tests/fakes/transcripts.mjs';
import { aggregate, createTranscriptScanner, fromMessage, readTranscript, readTranscriptSync, toMessage, unpackRecords } from '../api/usage/transcripts.js';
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

describe('the transcript scanner', () => {
  let home;
  let root;
  let tree;
  beforeAll(() => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-scanner-'));
    root = path.join(home, 'projects');
  });
  afterAll(() => fs.rmSync(home, { recursive: true, force: true }));
  const fresh = () => fs.rmSync(root, { recursive: true, force: true });
  // Enough files that the first scan reads them on worker threads.
  const makeTree = () => makeTranscriptTree(root, { projects: 4, sessions: 6, turns: 5 });
  const totalsOf = ({ today, all }) => ({ today, all });
  const readAfresh = async () => totalsOf(await createTranscriptScanner(root).scan());

  // After each change, the scanner that kept what it read answers what a new one reading everything answers.
  it.each([
    ['a new session file', () => fs.cpSync(tree.files[1], path.join(root, 'new-project', 'copy.jsonl'))],
    ['a file that grew', () => fs.appendFileSync(tree.files[2], fs.readFileSync(tree.files[3]))],
    ['a file removed', () => fs.rmSync(tree.files[4])],
    // Session 2 of a project resumes session 1: its copies of those messages are all that is left of them.
    ['a resumed session\'s original removed', () => fs.rmSync(tree.files[1])],
    ['a file that became unreadable', () => fs.writeFileSync(tree.files[5], '{"type":"assistant","message":{"usage":')],
  ])('answers after %s as a scan from nothing does', async (_name, change) => {
    fresh();
    tree = makeTree();
    const scanner = createTranscriptScanner(root);
    expect(totalsOf(await scanner.scan())).toEqual(tree.expected);
    change();
    const after = await scanner.scan();
    expect(totalsOf(after)).toEqual(await readAfresh());
    expect(after.scanned.read).toBeLessThanOrEqual(1);
  });

  it('counts today afresh on a new day, without reading a file again', async () => {
    fresh();
    tree = makeTree();
    let now = Date.now();
    const scanner = createTranscriptScanner(root, { now: () => now });
    expect((await scanner.scan()).today.totals.messages).toBeGreaterThan(0);
    now += 86_400_000;
    const tomorrow = await scanner.scan();
    expect(tomorrow.scanned.read).toBe(0);
    expect(tomorrow.today.totals).toMatchObject({ messages: 0, files: 0 });
    expect(totalsOf(tomorrow)).toEqual(totalsOf(await createTranscriptScanner(root, { now: () => now }).scan()));
  });

  it.each([
    ['the first', async () => {}],
    ['one that reads a changed file', async (scanner) => {
      await scanner.scan();
      fs.appendFileSync(tree.files[0], '\n');
    }],
  ])('reads every file again for a fresh scan asked while %s runs, and both answer the whole tree', async (_name, before) => {
    fresh();
    tree = makeTree();
    const scanner = createTranscriptScanner(root);
    await before(scanner);
    const running = scanner.scan();
    // The second request comes once the first has started reading.
    await new Promise((resolve) => setImmediate(resolve));
    const again = scanner.scanAfresh();
    expect(scanner.scan()).toBe(again);
    const [a, b] = await Promise.all([running, again]);
    expect(totalsOf(a)).toEqual(tree.expected);
    expect(totalsOf(b)).toEqual(tree.expected);
    expect(b.scanned.read).toBe(tree.files.length);
    expect((await scanner.scan()).scanned.read).toBe(0);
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
      const readings = await readTranscript(file);
      expect(unpackRecords(readings).map((r) => r.input)).toEqual([1, 2, 3, 4]);
      expect(readTranscriptSync(file)).toEqual(readings);
      const { all } = aggregate([[file, readings], [`${file}.copy`, readings]], 0, 1);
      expect(all.totals).toMatchObject({ messages: 4, input: 10, files: 2 });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('keeps the fullest reading of a message, and counts the file on every day any reading was on', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-transcripts-'));
    try {
      const file = path.join(dir, 'a.jsonl');
      const reading = (output, timestamp) => JSON.stringify({ type: 'assistant', requestId: 'r1', timestamp, message: { id: 'm1', model: 'claude-opus-4-7', usage: { input_tokens: 3, output_tokens: output } } });
      fs.writeFileSync(file, [reading(1, '2026-03-02T10:00:00.000Z'), reading(5, '2026-03-01T23:59:59.000Z'), reading(5, '2026-03-02T00:00:01.000Z')].join('\n'));
      const readings = readTranscriptSync(file);
      expect(unpackRecords(readings)).toEqual([expect.objectContaining({ key: 'm1:r1', output: 5, at: Date.parse('2026-03-01T23:59:59.000Z') })]);
      const day = [Date.parse('2026-03-02T00:00:00.000Z'), Date.parse('2026-03-03T00:00:00.000Z')];
      const { all, today } = aggregate([[file, readings]], ...day);
      expect(all.totals).toMatchObject({ messages: 1, output: 5, files: 1 });
      expect(today.totals).toMatchObject({ messages: 0, files: 1 });
      expect(today.perModel).toEqual({});
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  // One message read in two files: the fuller reading counts, in the scope of its own time.
  it.each([
    ['a fuller reading in a later file', [[1, 'today'], [5, 'yesterday']], { all: 5, today: 0 }],
    ['a fuller reading in an earlier file', [[5, 'yesterday'], [1, 'today']], { all: 5, today: 0 }],
    ['the same reading twice (the first counts)', [[5, 'today'], [5, 'yesterday']], { all: 5, today: 1 }],
    ['a later file whose reading is fuller still', [[1, 'yesterday'], [3, 'today'], [5, 'yesterday']], { all: 5, today: 0 }],
  ])('counts a message once across files: %s', (_name, readings, expected) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-transcripts-'));
    try {
      const day = [Date.parse('2026-03-02T00:00:00.000Z'), Date.parse('2026-03-03T00:00:00.000Z')];
      const times = { today: '2026-03-02T10:00:00.000Z', yesterday: '2026-03-01T10:00:00.000Z' };
      const files = readings.map(([output, when], n) => {
        const file = path.join(dir, `${n}.jsonl`);
        fs.writeFileSync(file, JSON.stringify({ type: 'assistant', requestId: 'r1', timestamp: times[when], message: { id: 'm1', model: 'claude-opus-4-7', usage: { input_tokens: 2, output_tokens: output } } }));
        return [file, readTranscriptSync(file)];
      });
      const { all, today } = aggregate(files, ...day);
      expect(all.totals).toMatchObject({ messages: 1, input: 2, output: expected.all, files: readings.length });
      expect(today.totals).toMatchObject({ messages: expected.today, files: readings.filter(([, when]) => when === 'today').length });
      expect(Object.keys(today.perModel)).toEqual(expected.today ? ['claude-opus-4-7'] : []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it.each([
    ['plain keys', ['m1:r1', 'm2:']],
    ['a key holding a line end', ['m\n1:r1', 'm2:r2']],
    ['a key that starts with a quote', ['"m1":r1', '""']],
    ['a message without a key', ['', 'm1:r1', '']],
  ])('hands readings from a worker unchanged: %s', (_name, keys) => {
    const nums = Float64Array.from(keys.flatMap((_, n) => [0, n, 1, 2, 3, 4]));
    const readings = { count: keys.length, keys, models: ['claude-opus-4-7'], nums, times: Float64Array.of(1, 2) };
    const copy = structuredClone({ ...readings, nums: nums.slice() });
    const moved = toMessage(readings);
    expect(fromMessage(structuredClone(moved, { transfer: [moved.nums.buffer] }))).toEqual(copy);
  });

  it('reads the OpenCode stats table', () => {
    const table = opencodeStats();
    expect(parseStats(table)).toEqual({ sessions: '12', messages: '340', days: '5', total_cost: '$4.20', avg_day: '$0.84', input: '1.2M', output: '98.0K', cache_read: '3.4M', cache_write: '0' });
    expect(parseStats('nothing here')).toBeNull();
  });
});
