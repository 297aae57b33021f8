import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadArtifactImage } from './reveal-render';
import { buildCaption, PLATFORM_HASHTAGS, prettyModelName, repoInfo, REVEAL_SETTINGS, type CaptionContest } from './reveal-captions';
import {
  FORMATS, TEMPLATES, ease, easeOut, frameCount, pickFormat, pickTemplate, rankContestants, revealWinner, sceneAt, sceneList, secondsSince,
  tokenText, totalDuration,
} from './reveal-timing';
import { drawRevealFrame, type RevealStage } from './reveal-scenes';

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

// A 2D context that draws nothing and remembers every filled rectangle with its colour.
function recordingContext() {
  const fills: { style: unknown; rect: number[] }[] = [];
  const state: Record<string, unknown> = { font: '10px sans-serif' };
  const gradient = { addColorStop() {} };
  const methods: Record<string, (...args: never[]) => unknown> = {
    createLinearGradient: () => gradient,
    createRadialGradient: () => gradient,
    measureText: (s: string) => ({ width: s.length * (Number(/(\d+(?:\.\d+)?)px/.exec(String(state.font))?.[1]) || 10) * 0.55 }),
    fillRect: (...rect: number[]) => fills.push({ style: state.fillStyle, rect }),
  };
  const ctx = new Proxy(state, {
    get: (target, key: string) => (key in methods ? methods[key] : key in target ? target[key] : () => {}),
    set: (target, key: string, value) => ((target[key] = value), true),
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, fills };
}

function stageFor(template: string, format = 'portrait'): RevealStage {
  const { width: W, height: H } = pickFormat(format);
  const entrant = (letter: string, vendor: string, winner: boolean) => ({
    letter, vendor, model: `${vendor}-model`, effort: 'high', score: 7, winner, firstByteAt: 1500, doneAt: 9000, tokens: 1200, artifactUrl: null, image: null,
  });
  const entrants = [entrant('A', 'claude', false), entrant('B', 'codex', true), entrant('C', 'ollama', false)];
  return {
    W, H, template: pickTemplate(template), entrants, ranked: rankContestants(entrants), winner: entrants[1], prompt: 'Draw a fox. '.repeat(30),
    startedAt: 1000, channel: '@orvexline', videoAddress: 'orvexline.dev', images: { skull: null, brand: null, logo: null, vendors: {} }, random: Math.random,
  };
}

describe('scene drawing', () => {
  const scenes = sceneList(['A', 'B', 'C']);

  it.each(['portrait', 'square', 'landscape'])('draws every frame of a %s clip', (format) => {
    const { ctx } = recordingContext();
    const stage = stageFor('trailer', format);
    const seen = new Set<string | null>();
    for (let frame = 0; frame <= frameCount(totalDuration(scenes)); frame += 1) seen.add(drawRevealFrame(ctx, stage, scenes, frame / 30));
    expect([...seen]).toEqual([...scenes.map((s) => s.name), null]);
  });

  it.each([
    ['trailer', true],
    ['neon', false],
    ['minimal', true],
    ['gold', true],
  ])('style %s: letterbox bars in the spotlight and stats scenes: %s', (template, bars) => {
    for (const elapsed of [8.6 + 1, 24.6 + 3 * 3 - 3.2 - 3.4 + 1]) {
      const { ctx, fills } = recordingContext();
      const stage = stageFor(template);
      expect(drawRevealFrame(ctx, stage, scenes, elapsed)).toMatch(/^(spotlight-A|stats)$/);
      const bar = fills.some((f) => f.style === '#000' && f.rect[0] === 0 && f.rect[1] === 0 && f.rect[2] === stage.W && Math.abs(f.rect[3] - stage.H * 0.08) < 1);
      expect(bar).toBe(bars);
    }
  });
});

describe('deliverable pictures', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['a Markdown delivery', 200, 'text/markdown; charset=utf-8'],
    ['a missing delivery', 404, 'application/json'],
    ['a plain file', 200, 'application/octet-stream'],
  ])('%s gives no picture, so the spotlight shows 📄', async (_what, status, type) => {
    const fetchMock = vi.fn(async () => new Response('# notes', { status, headers: { 'content-type': type } }));
    vi.stubGlobal('fetch', fetchMock);
    expect(await loadArtifactImage('/api/arena/arena-x/artifacts/A/notes.md')).toBeNull();
    expect(fetchMock).toHaveBeenCalledWith('/api/arena/arena-x/artifacts/A/notes.md', undefined);
  });

  it('asks for nothing without an address', async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    expect(await loadArtifactImage(null)).toBeNull();
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
