// The native transcript reader against the server's own: on lines of every
// form the engine's parser takes or refuses, both must find the same records.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTranscriptTree } from '../../tests/fakes/transcripts.mjs';
import { readWithProgram } from '../api/usage/transcript-program.js';
import { createTranscriptScanner, readTranscriptSync } from '../api/usage/transcripts.js';
import { transcriptReader } from './support.js';

const record = (over = {}, message = {}, usage = {}) =>
  JSON.stringify({
    type: 'assistant',
    requestId: 'req_1',
    timestamp: '2026-03-02T10:11:12.345Z',
    ...over,
    message: { id: 'msg_1', model: 'claude-opus-4-7', content: [{ type: 'text', text: 'hi' }], ...message, usage: { input_tokens: 3, output_tokens: 4, cache_read_input_tokens: 5, cache_creation_input_tokens: 6, ...usage } },
  });
const plain = record();
const deep = '['.repeat(100000) + ']'.repeat(100000);

// Each case is one file; `engine` marks the files the native reader must hand back.
const cases = [
  ['a plain record', [plain]],
  ['the same message thrice, the fullest reading kept', [record({}, {}, { output_tokens: 1 }), record({}, {}, { output_tokens: 9 }), record({}, {}, { output_tokens: 9, input_tokens: 1 })]],
  ['messages without a key, or with one id only', [record({ requestId: undefined }, { id: undefined }), record({ requestId: undefined }, { id: undefined }), record({ requestId: 'r' }, { id: undefined }), record({ requestId: 7 }, { id: 'm' }), record({ requestId: '' }, { id: '' })]],
  ['a model that is empty, absent or no string', [record({}, { model: '' }), record({}, { model: undefined }), record({ requestId: 'b' }, { model: 5 })]],
  ['counts of every kind', [record({}, {}, { input_tokens: -3, output_tokens: 0, cache_read_input_tokens: 1.5, cache_creation_input_tokens: '7' }), '{"type":"assistant","message":{"id":"n","usage":{"input_tokens":1e400,"output_tokens":1E2,"cache_read_input_tokens":-0,"cache_creation_input_tokens":1e-400}}}', '{"type":"assistant","message":{"id":"o","usage":{"input_tokens":12345678901234567890,"output_tokens":0.1e1,"cache_read_input_tokens":true,"cache_creation_input_tokens":null}}}']],
  ['keys given twice, the last one holding', ['{"type":"assistant","type":"user","message":{"usage":{}}}', '{"type":"user","type":"assistant","message":{"id":"a","usage":{"input_tokens":1},"usage":{"input_tokens":2}}}', '{"type":"assistant","message":{"id":"b","usage":{}},"message":"gone"}', '{"type":"assistant","message":{"id":"c","usage":{"input_tokens":1},"usage":null}}', '{"type":"assistant","message":{"id":"d","usage":{"input_tokens":1,"input_tokens":"x"}}}']],
  ['usage or message of other kinds', ['{"type":"assistant","message":{"id":"e","usage":[]}}', '{"type":"assistant","message":{"id":"f","usage":[1,{"input_tokens":5}]}}', '{"type":"assistant","message":{"usage":"big"}}', '{"type":"assistant","message":{"usage":0}}', '{"type":"assistant","message":[{"usage":{}}]}', '[{"type":"assistant","message":{"usage":{}}}]', '"usage"']],
  ['escaped member names', ['{"\\u0074ype":"assist\\u0061nt","message":{"id":"g","usage":{"input\\u005ftokens":8}}}', '{"type":"assistant","message":{"id":"h","\\u0075sage":{"input_tokens":8}},"x":"usage"}']],
  ['lines that are no JSON', ['{"type":"assistant","message":{"usage":{"input_tokens":5', '{"type":"assistant","message":{"usage":{}}},', '{"type":"assistant","message":{"usage":{}}} x', '\ufeff' + plain, "{'type':'assistant','message':{'usage':{}}}", '{"type":"assistant","message":{"usage":{"input_tokens":01}}}', '{"type":"assistant","message":{"usage":{"input_tokens":1.}}}', '{"type":"assistant","message":{"usage":{"input_tokens":-}}}', '{"type":"assistant","message":{"usage":{"input_tokens":.5}}}', '{"type":"assistant","message":{"usage":{"input_tokens":+1}}}', '{"type":"assistant","message":{"usage":{"input_tokens":NaN}}}', '{"type":"assistant","message":{"usage":{"a":"\\x"}}}', '{"type":"assistant","message":{"usage":{"a":"\\u12G4"}}}', '{"type":"assistant","message":{"usage":{"a":"tab\there"}}}', '{"type":"assistant","message":{"usage":{"a":tru}}}', '{"type":"assistant","message":{"usage":{}}}\f', '{"type":"assistant" "message":{"usage":{}}}', '{"type":"assistant",,"message":{"usage":{}}}', '{"type":"assistant","message":{"usage":{"a":[1,]}}}', 'not json at all "usage"', '']],
  ['space the parser allows', [` \t${plain}\r`, plain.replaceAll(',', ' ,\t').replaceAll(':', '\r:  ')]],
  ['deep nesting beside the usage', [record({ nest: 'x' }).replace('"x"', deep), `{"type":"assistant","message":{"usage":{}},"x":${'['.repeat(1000)}]}`]],
  ['text outside ASCII inside strings', [record({}, { content: 'Grüße 日本 😀' })]],
  // Bytes that are no UTF-8 read as U+FFFD to the server: the line is still JSON.
  ['broken bytes inside a string', ['{"type":"assistant","message":{"id":"z","content":"\u00ff\u00c3","usage":{"input_tokens":2}}}'], { encoding: 'latin1' }],
  ['a byte outside ASCII outside any string', [plain.replace('{"type"', '{\u00e9"type"')]],
  // "msg\u005f1" is "msg_1": the same message as the plain line after it.
  ['an id with an escape', [plain.replace('"msg_1"', '"msg\\u005f1"'), plain], { engine: true }],
  ['an id outside ASCII', [record({}, { id: 'msg_é' })], { engine: true }],
  ['a model with an escape', [record({}, { model: 'claude\nx' })], { engine: true }],
  ['a time without milliseconds', [record({ timestamp: '2026-03-02T10:11:12Z' })], { engine: true }],
  ['a time as a number', [record({ timestamp: 1772446272000 })], { engine: true }],
  ['an impossible day', [record({ timestamp: '2026-02-30T10:11:12.345Z' })], { engine: true }],
  ['a time that is no time, or none', [record({ timestamp: 'soon' }), record({ timestamp: undefined })], { engine: true }],
  ['times across the years', [record({ timestamp: '1969-12-31T23:59:59.999Z' }), record({ timestamp: '2024-02-29T00:00:00.000Z' }, { id: 'x' }), record({ timestamp: '0001-01-01T00:00:00.000Z' }, { id: 'y' })]],
  ['a usage line in a user line only, or in text', ['{"type":"user","message":{"usage":{"input_tokens":5}}}', '{"type":"assistant","message":{"content":"the \\"usage\\": field"}}']],
  ['lines around and past the 4 MiB pieces, the last without a line end', [plain, `{"type":"user","x":"${'z'.repeat(5 * 1024 * 1024)}"}`, record({}, { id: 'big', content: 'q'.repeat(4 * 1024 * 1024) }), record({}, { id: 'last' })], { end: '' }],
];

describe('the native transcript reader', () => {
  let dir;
  let files;
  beforeAll(() => {
    expect(fs.existsSync(transcriptReader), `${transcriptReader} is built with the native code`).toBe(true);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-program-'));
    files = cases.map(([name, lines, { end = '\n', encoding = 'utf8' } = {}], n) => {
      const file = path.join(dir, `${n}.jsonl`);
      fs.writeFileSync(file, Buffer.from(lines.join('\n') + end, encoding));
      return { file, size: fs.statSync(file).size, name };
    });
  });
  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

  it('finds what the server finds in every file, and hands back exactly those only the engine decodes', async () => {
    const found = new Map();
    const left = await readWithProgram(transcriptReader, files, (entry) => found.set(entry.file, entry));
    expect(left.map((f) => f.name).sort()).toEqual(cases.filter(([, , o]) => o?.engine).map(([name]) => name).sort());
    for (const f of files.filter((x) => !left.includes(x))) {
      expect(found.get(f.file)?.readings, f.name).toEqual(readTranscriptSync(f.file));
      expect(found.get(f.file).bytes, f.name).toBe(f.size);
    }
    // The cases hold records: the comparison is not of empty readings alone.
    expect([...found.values()].reduce((n, e) => n + e.readings.count, 0)).toBeGreaterThan(20);
  });

  it('answers an unreadable file as unreadable, and leaves every file to the server when it cannot start', async () => {
    const missing = { file: path.join(dir, 'gone.jsonl'), size: 0 };
    const found = [];
    expect(await readWithProgram(transcriptReader, [missing], (e) => found.push(e))).toEqual([]);
    expect(found).toEqual([{ file: missing.file, readings: null, bytes: 0 }]);
    expect(await readWithProgram(path.join(dir, 'no-such-program'), files, () => found.push('called'))).toEqual(files);
    expect(found).toHaveLength(1);
  });

  it('gives a scanner the totals the server alone gives, on a generated tree', async () => {
    const root = path.join(dir, 'projects');
    const tree = makeTranscriptTree(root, { projects: 4, sessions: 6, turns: 5, hugeBytes: 5 * 1024 * 1024 });
    const { today, all } = await createTranscriptScanner(root, { program: transcriptReader }).scan();
    expect({ today, all }).toEqual(tree.expected);
  });
});
