import { afterEach, describe, expect, it } from 'vitest';
import { applyModelsAnswer, findBestMatch, formatContext, formatCost, modelCapabilities, modelGroups, modelMatchesQuery, splitQuickCompare } from './models';
import { ARENA_MODEL_META, ARENA_VENDORS } from './vendors';

const builtIn = ARENA_VENDORS.map((v) => [...v.models]);
afterEach(() => {
  ARENA_VENDORS.forEach((v, i) => (v.models = [...builtIn[i]]));
  for (const key of Object.keys(ARENA_MODEL_META)) delete ARENA_MODEL_META[key];
});

describe('quick-compare parser', () => {
  it.each([
    ['opus 4.7 vs gpt-5.4', ['opus 4.7', 'gpt-5.4']],
    ['opus VS sonnet v gemini v. o3', ['opus', 'sonnet', 'gemini', 'o3']],
    ['opus → gpt-5 -> gemini', ['opus', 'gpt-5', 'gemini']],
    ['kimi k2 | nothing-like-this', ['kimi k2', 'nothing-like-this']],
    ['a|b|  |c', ['a', 'b', 'c']],
    ['  solo-model  ', ['solo-model']],
    // Words that merely contain "v" or "vs" are not separators.
    ['vsonnet devstral', ['vsonnet devstral']],
    ['', []],
  ])('%j → %j', (text, parts) => expect(splitQuickCompare(text)).toEqual(parts));
});

describe('best match over the model lists', () => {
  it.each([
    ['opus 4.7', { id: 'claude-opus-4-7', vendor: 'claude' }],
    ['gpt-5.4', { id: 'gpt-5.4', vendor: 'codex' }],
    // The whole-query bonus prefers an id containing the query as one piece.
    ['sonnet', { id: 'claude-sonnet-4-6', vendor: 'claude' }],
    ['big pickle', { id: 'opencode/big-pickle', vendor: 'opencode' }],
    ['qwen3', { id: 'qwen3:8b', vendor: 'ollama' }],
    ['GEMINI_2.5/PRO', { id: 'gemini-2.5-pro', vendor: 'gemini' }],
    // Shorter ids win among equal scores.
    ['gpt 5', { id: 'gpt-5', vendor: 'codex' }],
  ])('%j → %j', (query, expected) => expect(findBestMatch(query)).toMatchObject(expected));

  it.each(['', '   ', 'kimi k2', 'nothing-like-this'])('%j has no match', (query) => expect(findBestMatch(query)).toBeNull());

  it('keeps the earlier id on a tie', () => {
    ARENA_VENDORS[0].models = ['same-a', 'same-b'];
    expect(findBestMatch('same')?.id).toBe('same-a');
  });
});

describe('live model lists', () => {
  it('replace a vendor list, put its default first, count the records, and leave empty lists alone', () => {
    const total = applyModelsAnswer({
      ok: true,
      vendors: {
        ollama: { models: [{ id: 'llama3:8b' }, { id: 'qwen3:8b' }], default: 'qwen3:8b' },
        codex: { models: [] },
        stranger: { models: [{ id: 'x' }] },
      },
    });
    expect(total).toBe(2);
    expect(ARENA_VENDORS.find((v) => v.key === 'ollama')?.models).toEqual(['qwen3:8b', 'llama3:8b']);
    expect(ARENA_VENDORS.find((v) => v.key === 'codex')?.models).toEqual(builtIn[1]);
    expect(ARENA_MODEL_META.ollama).toHaveLength(2);
  });

  it.each([null, { ok: false, vendors: {} }, 'text'])('ignore an unusable answer %j', (answer) => {
    expect(applyModelsAnswer(answer)).toBeNull();
    expect(ARENA_VENDORS[0].models).toEqual(builtIn[0]);
  });
});

describe('capabilities and chips', () => {
  it.each([
    [{ id: 'deepseek/deepseek-r1:free' }, ['free']],
    [{ id: 'x', cost: { input: 0, output: '0' } }, ['free']],
    [{ id: 'x', cost: { input: 0 } }, []],
    [{ id: 'x:freestyle' }, []],
    [{ id: 'x', reasoning: true, tools: true }, ['reasoning', 'tools']],
    [{ id: 'x', modalities: { input: ['text', 'image'] }, multimodal: false }, ['multimodal']],
    [{ id: 'x', modalities: { input: ['text'] }, multimodal: true }, []],
    [{ id: 'x', multimodal: true }, ['multimodal']],
    [{ id: 'x', context: 200_000 }, ['long_context']],
    [{ id: 'x', context: 199_999 }, []],
  ])('%j → %j', (meta, caps) => expect(modelCapabilities(meta)).toEqual(caps));

  it.each([
    [undefined, '—'],
    [0, '—'],
    [512, '512'],
    [128_000, '128k'],
    [1_048_576, '1.0M'],
    [2_500_000, '2.5M'],
    [10_000_000, '10M'],
  ])('context %j → %j', (context, text) => expect(formatContext(context)).toBe(text));

  it.each([
    [{ input: 3, output: 15 }, '$3.00 / $15.00/M'],
    [{ input: 0.5 }, '$0.50/M'],
    [{ input: 0, output: 2 }, null],
    [undefined, null],
  ])('cost %j → %j', (cost, text) => expect(formatCost(cost)).toBe(text));

  it('search needs every piece in id, label or vendor', () => {
    expect(modelMatchesQuery('gpt 5.4', { id: 'openai/gpt-5.4', vendor: 'opencode' })).toBe(true);
    expect(modelMatchesQuery('gpt 5.4', { id: 'gpt-5', vendor: 'codex' })).toBe(false);
    expect(modelMatchesQuery('codex o3', { id: 'o3', vendor: 'codex' })).toBe(true);
    expect(modelMatchesQuery('', { id: 'o3', vendor: 'codex' })).toBe(true);
  });

  it('groups OpenCode models by provider, others in one group', () => {
    expect(modelGroups('opencode', ['a/x', 'b/y', 'a/z', 'plain'])).toEqual([
      { name: 'a', ids: ['a/x', 'a/z'] },
      { name: 'b', ids: ['b/y'] },
      { name: '', ids: ['plain'] },
    ]);
    expect(modelGroups('codex', ['a/x', 'b'])).toEqual([{ name: '', ids: ['a/x', 'b'] }]);
  });
});
