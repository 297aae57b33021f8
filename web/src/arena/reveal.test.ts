import { describe, expect, it } from 'vitest';
import { buildCaption, PLATFORM_HASHTAGS, prettyModelName, repoInfo, REVEAL_SETTINGS, type CaptionContest } from './reveal-captions';
import {
  FORMATS, TEMPLATES, ease, easeOut, frameCount, pickFormat, pickTemplate, rankContestants, revealWinner, sceneAt, sceneList, secondsSince,
  tokenText, totalDuration,
} from './reveal-timing';

const letters = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(65 + i));

describe('scene timing', () => {
  it.each([
    [2, 30.6],
    [3, 33.6],
    [4, 36.6],
    [5, 39.6],
    [6, 42.6],
  ])('%i contestants: %f s', (n, total) => {
    const scenes = sceneList(letters(n));
    expect(totalDuration(scenes)).toBe(total);
    expect(frameCount(total)).toBe(Math.round(total * 30));
    expect(scenes.map((s) => s.name)).toEqual([
      'intro', 'vs', 'prompt', ...letters(n).map((l) => `spotlight-${l}`), 'which', 'wait', 'winner', 'labels', 'stats', 'subscribe',
    ]);
    expect(scenes.map((s) => s.duration)).toEqual([3.2, 3, 2.4, ...letters(n).map(() => 3), 2.2, 1.8, 3, 2.4, 3.4, 3.2]);
  });

  it.each([
    [0, 'intro', 0],
    [3.19, 'intro', 3.19],
    [3.2, 'vs', 0],
    [8.6, 'spotlight-A', 0],
    [11.7, 'spotlight-B', 0.1],
    [14.6, 'which', 0],
    [27.4, 'subscribe', 0],
    [30.59, 'subscribe', 3.19],
  ])('at %f s of a two-way clip: %s, %f s in', (elapsed, name, local) => {
    const at = sceneAt(sceneList(['A', 'B']), elapsed);
    expect(at?.scene.name).toBe(name);
    expect(at?.local).toBeCloseTo(local, 6);
  });

  it('has no scene past the end or before the start', () => {
    const scenes = sceneList(['A', 'B']);
    expect(sceneAt(scenes, 30.6)).toBeNull();
    expect(sceneAt(scenes, -0.1)).toBeNull();
    expect(sceneAt(scenes, Number.NaN)).toBeNull();
  });
});

describe('easing', () => {
  it.each([
    [0, 0, 0],
    [0.25, 0.125, 0.578125],
    [0.5, 0.5, 0.875],
    [0.75, 0.875, 0.984375],
    [1, 1, 1],
  ])('t = %f: ease %f, easeOut %f', (t, e, out) => {
    expect(ease(t)).toBeCloseTo(e, 10);
    expect(easeOut(t)).toBeCloseTo(out, 10);
  });
});

describe('formats and styles', () => {
  it.each([
    ['portrait', 1080, 1920],
    ['square', 1080, 1080],
    ['landscape', 1920, 1080],
    ['vertical', 1080, 1920],
    [undefined, 1080, 1920],
    ['__proto__', 1080, 1920],
  ])('format %s is %i × %i', (name, width, height) => {
    expect(pickFormat(name)).toMatchObject({ width, height });
  });

  it.each([
    ['trailer', 'Trailer', true],
    ['neon', 'Synthwave', false],
    ['minimal', 'Editorial', true],
    ['gold', 'Luxury', true],
    ['disco', 'Trailer', true],
    [undefined, 'Trailer', true],
  ])('style %s: %s, letterbox %s', (key, label, letterbox) => {
    expect(pickTemplate(key)).toMatchObject({ label, letterbox });
  });

  it('keeps the tables of the three formats and four styles', () => {
    expect(Object.keys(FORMATS)).toEqual(['portrait', 'square', 'landscape']);
    expect(Object.values(TEMPLATES).map((t) => [t.key, t.bg1, t.bg2])).toEqual([
      ['trailer', '#0a0d14', '#141826'],
      ['neon', '#1a0b2e', '#0b1535'],
      ['minimal', '#0f0f0f', '#1a1a1a'],
      ['gold', '#0a0806', '#1a1208'],
    ]);
  });
});

describe('winner and ranking', () => {
  const list = [
    { letter: 'A', score: 8, winner: false },
    { letter: 'B', score: 8, winner: false },
    { letter: 'C', score: 3, winner: true },
    { letter: 'D', score: 9, winner: false },
  ];

  it('ranks the winner first, then by score, ties in letter order', () => {
    expect(rankContestants(list).map((c) => c.letter)).toEqual(['C', 'D', 'A', 'B']);
  });

  it('takes the marked winner, else the first contestant', () => {
    expect(revealWinner(list)?.letter).toBe('C');
    expect(revealWinner(list.map((c) => ({ ...c, winner: false })))?.letter).toBe('A');
    expect(revealWinner([])).toBeNull();
  });

  it.each([
    [1000, 2234, '1.2s'],
    [1000, 43000, '42.0s'],
    [1000, null, '—'],
    [null, 5000, '—'],
    [5000, 1000, '—'],
  ])('seconds from %s to %s: %s', (start, at, text) => expect(secondsSince(start, at)).toBe(text));

  it.each([
    [0, '—'],
    [null, '—'],
    [812, '812'],
    [1000, '1.0k'],
    [12345, '12.3k'],
  ])('tokens %s: %s', (tokens, text) => expect(tokenText(tokens)).toBe(text));
});

describe('captions', () => {
  it.each([
    ['claude', 'claude-opus-4-7', 'Claude Opus 4.7'],
    ['claude', 'claude-haiku-4-5-20251001', 'Claude Haiku 4.5'],
    ['claude', 'claude-sonnet-4-6', 'Claude Sonnet 4.6'],
    ['opencode', 'anthropic/claude-opus-4-7', 'Claude Opus 4.7'],
    ['codex', 'gpt-5.4', 'GPT-5.4'],
    ['codex', 'o3', 'o3'],
    ['gemini', 'gemini-3-flash-preview', 'Gemini 3 flash preview'],
    ['gemini', 'gemini-2.5-pro', 'Gemini 2.5 pro'],
    ['opencode', 'minimax-m2', 'MiniMax m2'],
    ['opencode', 'glm-4.6', 'GLM 4.6'],
    ['opencode', 'opencode/big-pickle', 'Big pickle'],
    ['ollama', '', 'Ollama'],
  ])('%s %s reads «%s»', (vendor, model, pretty) => expect(prettyModelName(vendor, model)).toBe(pretty));

  it.each([
    ['', { label: '', kind: 'scratch' }],
    ['https://github.com/owner/repo.git', { label: 'owner/repo', kind: 'github' }],
    ['git@github.com:owner/repo.git', { label: 'owner/repo', kind: 'github' }],
    ['https://git.example.org/group/sub/project/', { label: 'sub/project', kind: 'git' }],
    ['~/projects/myapp', { label: 'myapp', kind: 'local' }],
    ['C:\\work\\shop\\', { label: 'shop', kind: 'local' }],
  ])('starting point %j', (source, info) => expect(repoInfo(source)).toEqual(info));

  const scratch: CaptionContest = {
    contestants: [
      { vendor: 'claude', model: 'claude-opus-4-7', winner: true, doneAt: 1_000 + 42_000 },
      { vendor: 'codex', model: 'gpt-5.4', winner: false, doneAt: 1_000 + 50_000 },
    ],
    prompt: 'Build   a\n landing page',
    startedAt: 1_000,
    workspaceSource: '',
  };

  it('x: a scratch contest whose winner delivered after 42 s', () => {
    expect(buildCaption(scratch, PLATFORM_HASHTAGS.x, 'x').split('\n')).toEqual([
      'Claude Opus 4.7 vs GPT-5.4 building from scratch.',
      'Same prompt, different agents. Winner shipped in 42s.',
      REVEAL_SETTINGS.captionAddress,
    ]);
  });

  it('x: a repository contest, a winner without a delivery time, and no winner', () => {
    const repo = { ...scratch, workspaceSource: 'https://github.com/acme/shop.git' };
    const untimed = { ...repo, contestants: repo.contestants.map((c) => ({ ...c, doneAt: null })) };
    expect(buildCaption(untimed, PLATFORM_HASHTAGS.x, 'x').split('\n').slice(0, 2)).toEqual([
      'Claude Opus 4.7 vs GPT-5.4 on a real open acme/shop issue.',
      'Same repo, same prompt, different agents. Winner: Claude Opus 4.7.',
    ]);
    const noWinner = { ...repo, workspaceSource: '~/src/shop', contestants: repo.contestants.map((c) => ({ ...c, winner: false })) };
    expect(buildCaption(noWinner, PLATFORM_HASHTAGS.x, 'x').split('\n').slice(0, 2)).toEqual([
      'Claude Opus 4.7 vs GPT-5.4 on a real shop codebase.',
      'Same repo, same prompt, different agents.',
    ]);
  });

  it('other platforms: every name, the task, the winner line, the product line, the address and the hashtags', () => {
    const three = { ...scratch, contestants: [...scratch.contestants, { vendor: 'gemini', model: 'gemini-2.5-pro', winner: false }] };
    expect(buildCaption(three, PLATFORM_HASHTAGS.tiktok, 'tiktok').split('\n')).toEqual([
      'Claude Opus 4.7 vs GPT-5.4 vs Gemini 2.5 pro',
      'task: Build a landing page',
      '🏆 Claude Opus 4.7 shipped in 42s',
      'built in OrvexLine — the multi-agent AI terminal.',
      REVEAL_SETTINGS.captionAddress,
      '#AI #Claude #Codex #Gemini #CodingBattle #OrvexArena',
    ]);
  });

  it('a contest without a winner prints no winner line, and no prompt no task line', () => {
    const noWinner = { ...scratch, prompt: '', workspaceSource: '~/projects/myapp', contestants: scratch.contestants.map((c) => ({ ...c, winner: false })) };
    expect(buildCaption(noWinner, PLATFORM_HASHTAGS.youtube, 'youtube').split('\n')).toEqual([
      'Claude Opus 4.7 vs GPT-5.4 · real myapp issue',
      'built in OrvexLine — the multi-agent AI terminal.',
      REVEAL_SETTINGS.captionAddress,
      '#shorts #AI #codingAI #claude #codex #OrvexArena',
    ]);
  });
});
