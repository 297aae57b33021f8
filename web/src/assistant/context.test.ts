import { describe, expect, it } from 'vitest';
import { contextCounter, contextSizeFromShow, estimateTokens, modelSizeText } from './context';
import { storeHistory, shownQuestion } from './history';
import { machineOf, modelChoices } from './setup-models';

describe('context counting', () => {
  it('counts four characters a token, rounded up, over the system prompt and every message', () => {
    expect(estimateTokens('abcde', [{ role: 'user', content: 'abc', images: ['x'.repeat(999)] }, { role: 'assistant', content: '' }])).toBe(2);
  });
  it.each([
    [0, 8192, '0 / 8K', 'ai-ctx'],
    [999, 8192, '999 / 8K', 'ai-ctx'],
    [4096, 8192, '4.1K / 8K', 'ai-ctx'],
    [4200, 8192, '4.2K / 8K', 'ai-ctx warn'],
    [6600, 8192, '6.6K / 8K', 'ai-ctx full'],
    [100, 512, '100 / 512', 'ai-ctx'],
    [1000, 131072, '1.0K / 131K', 'ai-ctx'],
  ])('%i of %i shows %s with %s', (tokens, size, text, className) => {
    const c = contextCounter(tokens, size);
    expect([c.text, c.className]).toEqual([text, className]);
    expect(c.title).toBe(`~${tokens} tokens used of ${size} context window`);
  });
  it.each([
    [{ model_info: { 'general.x': 1, 'gemma3.context_length': 131072, 'b.context_length': 5 } }, 131072],
    [{ model_info: {}, parameters: 'stop "<end>"\nnum_ctx     32768' }, 32768],
    [{ model_info: { 'a.context_length': 'n/a' }, parameters: 'num_ctx 4096' }, 4096],
    [{ error: 'not found' }, 8192],
    [null, 8192],
  ])('context size of %j is %i', (answer, size) => {
    expect(contextSizeFromShow(answer)).toBe(size);
  });
  it.each([[1610612736, '1.5GB'], [0, ''], [undefined, '']])('a model of %j bytes shows %j', (bytes, text) => {
    expect(modelSizeText(bytes)).toBe(text);
  });
});

describe('model suggestions by memory', () => {
  const gib = 1073741824;
  const choose = (ramGB: number, gpu?: { name: string; vramTotal: number }) =>
    modelChoices(machineOf({ ram: { total: ramGB * gib, free: 1 }, gpu })).map((c) => `${c.name}${c.fits ? '' : ' ✗'}${c.badge ? ` (${c.badge})` : ''}`);
  it.each([
    [8, undefined, ['gemma4:e2b (recommended)', 'gemma4:e4b', 'qwen3:4b', 'qwen3:8b ✗ (may be slow)', 'llama3:8b ✗ (may be slow)', 'gemma4:27b ✗ (may be slow)']],
    [4, undefined, ['gemma4:e2b (recommended)', 'gemma4:e4b ✗ (may be slow)', 'qwen3:4b ✗ (may be slow)', 'qwen3:8b ✗ (may be slow)', 'llama3:8b ✗ (may be slow)', 'gemma4:27b ✗ (may be slow)']],
    [32, undefined, ['gemma4:e2b', 'gemma4:e4b', 'qwen3:4b', 'qwen3:8b', 'llama3:8b', 'gemma4:27b']],
    [16, { name: 'RTX', vramTotal: 6144 }, ['gemma4:e2b', 'gemma4:e4b (recommended)', 'qwen3:4b', 'qwen3:8b', 'llama3:8b', 'gemma4:27b ✗ (may be slow)']],
    [16, { name: 'small', vramTotal: 2048 }, ['gemma4:e2b', 'gemma4:e4b', 'qwen3:4b', 'qwen3:8b', 'llama3:8b', 'gemma4:27b ✗ (may be slow)']],
  ])('%i GB with GPU %j', (ram, gpu, expected) => {
    expect(choose(ram, gpu)).toEqual(expected);
  });
  it('defaults without a machine description: 8 GB, 4 GB free, no GPU, Linux', () => {
    expect(machineOf({})).toEqual({ ramGB: 8, freeGB: 4, hasGpu: false, vramGB: 0, platform: 'linux' });
    expect(machineOf({ platform: 'win32', isWSL: true }).platform).toBe('wsl');
    expect(machineOf({ platform: 'win32' }).platform).toBe('windows');
    expect(machineOf({ platform: 'darwin' }).platform).toBe('macos');
  });
});

describe('stored history', () => {
  const msg = (i: number, images?: string[]) => ({ role: (i % 2 ? 'assistant' : 'user') as 'user' | 'assistant', content: `m${i}`, ...(images ? { images } : {}) });
  it('keeps the last 20 messages', () => {
    let written = '';
    storeHistory(Array.from({ length: 50 }, (_, i) => msg(i)), (t) => ((written = t), true));
    const kept = JSON.parse(written);
    expect(kept).toHaveLength(20);
    expect(kept[0].content).toBe('m30');
  });
  it('too large for storage: drops the oldest images first, then the oldest messages', () => {
    const conversation = [msg(0, ['A'.repeat(100)]), msg(1), msg(2, ['B'.repeat(100)]), msg(3)];
    const limit = (max: number) => (t: string) => t.length <= max;
    const withoutFirstImage = JSON.stringify([msg(0), msg(1), msg(2, ['B'.repeat(100)]), msg(3)]).length;
    expect(storeHistory(conversation, limit(withoutFirstImage))).toEqual([msg(0), msg(1), msg(2, ['B'.repeat(100)]), msg(3)]);
    expect(storeHistory(conversation, limit(JSON.stringify([msg(2), msg(3)]).length))).toEqual([msg(2), msg(3)]);
    expect(storeHistory(conversation, () => false)).toEqual([]);
    expect(conversation[0].images).toHaveLength(1);
  });
  it.each([
    ['[Terminal context]\n$ ls\n\nfile\n\n\nwhat is this?', 'what is this?'],
    ['plain question', 'plain question'],
  ])('a stored question %j shows as %j', (content, shown) => {
    expect(shownQuestion(content)).toBe(shown);
  });
});
