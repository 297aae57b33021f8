import { describe, expect, it } from 'vitest';
import { createLineSplitter, failureText, finalAnswer, isNetworkFailure, parseLine, readChatObject, type ToolCall } from './stream';

const enc = (s: string) => new TextEncoder().encode(s);

function readAll(reads: Uint8Array[]) {
  const split = createLineSplitter();
  const lines = reads.flatMap((r) => split.push(r)).concat(split.end());
  const calls: ToolCall[] = [];
  const pieces = lines.map((l) => parseLine(l)).filter((o) => o !== null).map((o) => readChatObject(o!, calls));
  return { lines, calls, content: pieces.map((p) => p.content).join(''), thinking: pieces.map((p) => p.thinking).join(''), errors: pieces.map((p) => p.error).filter(Boolean) };
}

// Cuts the bytes of a text at the given offsets.
function cut(text: string, offsets: number[]): Uint8Array[] {
  const bytes = enc(text);
  const at = [0, ...offsets, bytes.length];
  return at.slice(1).map((end, i) => bytes.subarray(at[i], end));
}

const line = (o: unknown) => `${JSON.stringify(o)}\n`;
const content = (c: string) => line({ message: { content: c } });

describe('reading the chat stream', () => {
  const text = content('Grüße ') + content('👋 done');
  const bytes = enc(text);
  const offsets = Array.from({ length: bytes.length - 1 }, (_, i) => i + 1);
  it.each([
    ['in one read', []],
    ['a line cut in two', [10]],
    ['inside the two bytes of ü', [enc(`{"message":{"content":"Gr`).length + 1]],
    ['inside the four bytes of the emoji', [enc(content('Grüße ') + '{"message":{"content":"').length + 2]],
    ['every byte a read of its own', offsets],
  ])('%s gives the whole text', (_name, at) => {
    expect(readAll(cut(text, at as number[])).content).toBe('Grüße 👋 done');
  });

  it('skips blank lines and lines that do not parse, keeps the last line without a line feed', () => {
    const r = readAll([enc('\n\nnot json\n' + content('a') + '   \n' + JSON.stringify({ message: { content: 'b' } }))]);
    expect(r.content).toBe('ab');
  });

  it.each([
    ['arguments as an object', { command: ' ls -la ', reason: 'lists' }, [{ command: 'ls -la', reason: 'lists' }]],
    ['arguments as a JSON text', JSON.stringify({ command: 'df -h' }), [{ command: 'df -h', reason: '' }]],
    ['an unparsable text', '{command: df', []],
    ['an empty command', { command: '   ' }, []],
    ['no command', { reason: 'x' }, []],
  ])('tool call with %s', (_name, args, expected) => {
    const r = readAll([enc(line({ message: { content: '', tool_calls: [{ function: { name: 'exec', arguments: args } }] } }))]);
    expect(r.calls).toEqual(expected);
  });

  it('keeps each command once per answer and ignores other tools', () => {
    const call = (name: string, command: string) => ({ function: { name, arguments: { command } } });
    const r = readAll([
      enc(line({ message: { tool_calls: [call('exec', 'ls'), call('exec', 'ls'), call('browse', 'x')] } })),
      enc(line({ message: { tool_calls: [call('exec', 'ls'), call('exec', 'pwd')] } })),
    ]);
    expect(r.calls.map((c) => c.command)).toEqual(['ls', 'pwd']);
  });

  it('reads thinking apart from the text and errors mid-stream', () => {
    const r = readAll([enc(line({ message: { content: '', thinking: 'hmm ' } }) + line({ message: { content: 'Hi' } }) + line({ error: 'model crashed' }))]);
    expect(r.thinking).toBe('hmm ');
    expect(r.content).toBe('Hi');
    expect(r.errors).toEqual(['model crashed']);
  });

  it.each([
    ['text alone', 'Hello', [], 'Hello'],
    ['tool calls alone', '', ['ls -la'], '<exec>ls -la</exec>'],
    ['both', 'Look:', ['ls', 'pwd'], 'Look:\n<exec>ls</exec>\n<exec>pwd</exec>'],
  ])('the kept answer of %s', (_n, text, cmds, expected) => {
    expect(finalAnswer(text as string, (cmds as string[]).map((command) => ({ command, reason: '' })))).toBe(expected);
  });
});

describe('network failures', () => {
  it.each([
    ['Failed to fetch', true],
    ['NetworkError when attempting to fetch resource.', true],
    ['Load failed', true],
    ['model "x" not found, try pulling it first', false],
    ['Ollama error', false],
  ])('%j offers the download: %s', (message, offered) => {
    expect(isNetworkFailure(message)).toBe(offered);
  });
});

describe('the text of a refused chat', () => {
  it.each([
    ['{"error":"\\"gemma3:1b\\" does not support thinking"}', '"gemma3:1b" does not support thinking'],
    ['{"error":"model \\"nope\\" not found, try pulling it first"}\n', 'model "nope" not found, try pulling it first'],
    ['{"status":"x"}', '{"status":"x"}'],
    ['{"error":""}', '{"error":""}'],
    ['upstream busy', 'upstream busy'],
    ['', 'Ollama error'],
  ])('%j reads %j', (body, shown) => {
    expect(failureText(body)).toBe(shown);
  });
});
