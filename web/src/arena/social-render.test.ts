import { describe, expect, it } from 'vitest';
import type { Contestant } from './contestants';
import { drawSocialCard, type SocialContest } from './social-render';
import { ARENA_SOCIAL_FORMATS, arenaSocialDurationMs } from './social-layout';

interface Drawn {
  text: string;
  x: number;
  y: number;
  font: string;
  fill: string;
  align: string;
}

// A 2D context that records what is written and outlined, with a face where
// every character is half the font size wide.
function recordingContext() {
  const texts: Drawn[] = [];
  const strokes: { style: string; width: number }[] = [];
  const fills: string[] = [];
  const stops: [number, string][] = [];
  const state = { fillStyle: '' as unknown, strokeStyle: '', lineWidth: 1, font: '10px mono', textAlign: 'start', textBaseline: 'alphabetic' };
  const stack: (typeof state)[] = [];
  const ctx = {
    ...state,
    save() {
      stack.push({ ...this, ...pick(this) });
    },
    restore() {
      Object.assign(this, stack.pop());
    },
    createLinearGradient: () => ({ addColorStop: (at: number, color: string) => stops.push([at, color]) }),
    fillRect() {},
    beginPath() {},
    moveTo() {},
    lineTo() {},
    arcTo() {},
    closePath() {},
    fill() {
      fills.push(String(this.fillStyle));
    },
    stroke() {
      strokes.push({ style: this.strokeStyle, width: this.lineWidth });
    },
    fillText(text: string, x: number, y: number) {
      texts.push({ text, x, y, font: this.font, fill: String(this.fillStyle), align: this.textAlign });
    },
    measureText(text: string) {
      const px = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
      return { width: [...text].length * px * 0.5 };
    },
  };
  function pick(c: typeof ctx) {
    return { fillStyle: c.fillStyle, strokeStyle: c.strokeStyle, lineWidth: c.lineWidth, font: c.font, textAlign: c.textAlign, textBaseline: c.textBaseline };
  }
  return { ctx: ctx as unknown as CanvasRenderingContext2D, texts, strokes, fills, stops };
}

const contestant = (letter: string, vendor: string, model: string, effort: string, score: number, extra: Partial<Contestant> = {}): Contestant => ({
  letter, vendor, model, effort, score, thumbs: null, notes: '', winner: false, ...extra,
});

const three = (reveal: string): SocialContest => ({
  reveal,
  prompt: '  Create a single self-contained HTML file with inline SVG of a fox illustration.  ',
  contestants: [
    contestant('A', 'claude', 'claude-opus-4-7', 'high', 7, { blindAlias: 3 }),
    contestant('B', 'codex', 'gpt-5.4', '', 4, { blindAlias: 1, winner: true }),
    contestant('C', 'gemini', 'gemini-2.5-pro', 'low', 9, { blindAlias: 2 }),
  ],
});

function frame(contest: SocialContest, ms: number, ratio: keyof typeof ARENA_SOCIAL_FORMATS = '16x9') {
  const rec = recordingContext();
  drawSocialCard(rec.ctx, ARENA_SOCIAL_FORMATS[ratio], ms, contest, '"Test Mono", monospace');
  const words = rec.texts.map((t) => t.text);
  return { ...rec, words };
}

describe('social card: a named contest', () => {
  const final = frame(three('named'), arenaSocialDurationMs(3));

  it('draws the header, the ranked cards and the brand word', () => {
    expect(final.words).toEqual([
      'ORVEXLINE ARENA BATTLE',
      'AI Battle Results',
      'Create a single self-contained HTML file with inline SVG of a fox illustration.',
      'B', '4/10', 'WINNER?', 'codex', 'gpt-5.4',
      'C', '9/10', '#2', 'gemini', 'gemini-2.5-pro · low',
      'A', '7/10', '#3', 'claude', 'claude-opus-4-7 · high',
      '💀 FINISH',
      'OrvexLine',
    ]);
  });

  it('ranks the cards as the scoreboard does: the winner, then by score, ties in letter order', () => {
    const tied: SocialContest = {
      reveal: 'named',
      prompt: 'x',
      contestants: [
        contestant('A', 'claude', 'm', '', 8),
        contestant('B', 'codex', 'm', '', 3, { winner: true }),
        contestant('C', 'gemini', 'm', '', 10),
        contestant('D', 'opencode', 'm', '', 8),
      ],
    };
    const badges = frame(tied, 99999).texts.filter((t) => t.font.startsWith('900') && /^[A-D]$/.test(t.text)).map((t) => t.text);
    expect(badges).toEqual(['B', 'C', 'A', 'D']);
  });

  it('uses the violet accent, the colours, weights and sizes of the card', () => {
    const by = (text: string) => final.texts.find((t) => t.text === text)!;
    expect(by('ORVEXLINE ARENA BATTLE')).toMatchObject({ fill: '#7c6cf2', font: '800 35px "Test Mono", monospace' });
    expect(by('AI Battle Results')).toMatchObject({ fill: '#f5f5ff', font: '800 81px "Test Mono", monospace' });
    expect(by('gpt-5.4')).toMatchObject({ fill: '#9d97b8' });
    expect(by('4/10')).toMatchObject({ fill: '#fff4d6', align: 'right', font: '900 54px "Test Mono", monospace' });
    expect(by('OrvexLine')).toMatchObject({ fill: 'rgba(255,255,255,0.82)', align: 'right', x: 1920 - 64, font: '700 28px "Test Mono", monospace' });
    expect(final.stops).toEqual([[0, '#0b0b14'], [0.55, '#171626'], [1, '#231123']]);
    // Vendor colours fill the badges: the winner (codex) first.
    expect(final.fills.slice(0, 6)).toEqual(['#131423', '#10a37f', '#131423', '#4285f4', '#131423', '#d97757']);
  });

  it('outlines the first card in gold and the others in violet', () => {
    const outlines = final.strokes.filter((s) => s.style !== 'rgba(255,255,255,0.08)').map((s) => s.style);
    expect(outlines).toEqual(['rgba(250,204,21,0.22)', 'rgba(124,108,242,0.14)', 'rgba(124,108,242,0.14)']);
  });

  it('shows "⚔ VS ⚔" only in the intro, the FINISH badge only in the winner phase', () => {
    const corner = (ms: number) => frame(three('named'), ms).words.filter((w) => w === '⚔ VS ⚔' || w === '💀 FINISH');
    expect(corner(0)).toEqual(['⚔ VS ⚔']);
    expect(corner(1799)).toEqual(['⚔ VS ⚔']);
    expect(corner(1800)).toEqual([]);
    expect(corner(6299)).toEqual([]);
    expect(corner(6300)).toEqual(['💀 FINISH']);
    const vs = frame(three('named'), 0).texts.find((t) => t.text === '⚔ VS ⚔')!;
    expect(vs).toMatchObject({ fill: '#facc15', font: '900 65px "Test Mono", monospace' });
  });

  it('wraps a long prompt into two lines, four in portrait', () => {
    const long = { ...three('named'), prompt: 'word '.repeat(400) };
    const promptLines = (ratio: keyof typeof ARENA_SOCIAL_FORMATS) =>
      frame(long, 9000, ratio).texts.filter((t) => t.fill === '#bcb7d9').map((t) => t.text);
    expect(promptLines('16x9')).toHaveLength(2);
    expect(promptLines('1x1')).toHaveLength(2);
    expect(promptLines('9x16')).toHaveLength(4);
    expect(promptLines('9x16').at(-1)!.endsWith('…')).toBe(true);
  });
});

describe('social card: a blind contest', () => {
  const cards = (ms: number) => {
    const words = frame(three('blind'), ms).words;
    return words.slice(3, 3 + 15);
  };
  const hidden = (alias: number, rank: string) => ['?', expect.stringMatching(/\/10$/), rank, `Anonymous ${alias}`, 'hidden until reveal'];

  it('hides every card before 3.3 s, under the yellow accent and the blind headline', () => {
    const first = frame(three('blind'), 0);
    expect(first.words.slice(0, 2)).toEqual(['ORVEXLINE ARENA BATTLE', 'Blind AI Battle']);
    expect(first.texts[0].fill).toBe('#facc15');
    expect(cards(3299)).toEqual([...hidden(1, 'WINNER?'), ...hidden(2, '#2'), ...hidden(3, '#3')]);
    expect(first.fills.slice(0, 6)).toEqual(['#131423', '#6b7280', '#131423', '#6b7280', '#131423', '#6b7280']);
  });

  it('reveals one card per second in ranked order', () => {
    expect(cards(3300)).toEqual(['B', '4/10', 'WINNER?', 'codex', 'gpt-5.4', ...hidden(2, '#2'), ...hidden(3, '#3')]);
    expect(cards(4300).slice(5, 10)).toEqual(['C', '9/10', '#2', 'gemini', 'gemini-2.5-pro · low']);
    expect(cards(4300).slice(10)).toEqual(hidden(3, '#3'));
    expect(cards(arenaSocialDurationMs(3))).toEqual([
      'B', '4/10', 'WINNER?', 'codex', 'gpt-5.4',
      'C', '9/10', '#2', 'gemini', 'gemini-2.5-pro · low',
      'A', '7/10', '#3', 'claude', 'claude-opus-4-7 · high',
    ]);
  });

  it('a contestant without an alias is named by its letter while hidden', () => {
    const contest = { ...three('blind'), contestants: [contestant('A', 'claude', 'm', '', 5)] };
    expect(frame(contest, 0).words).toContain('Anonymous A');
  });
});

describe('social card: text stays on the card', () => {
  it.each(['16x9', '9x16', '1x1'] as const)('%s: nothing runs past the margins', (ratio) => {
    const contest: SocialContest = {
      reveal: 'named',
      prompt: 'Design a premium desktop health analytics workspace as a single self-contained HTML file. '.repeat(5),
      contestants: [
        contestant('A', 'opencode', 'anthropic/claude-sonnet-4-6-with-a-very-long-model-name-indeed', 'xhigh', 10, { winner: true }),
        contestant('B', 'ollama', 'qwen3:8b', '', 1),
      ],
    };
    const { width } = ARENA_SOCIAL_FORMATS[ratio];
    const pad = Math.floor(Math.min(width, ARENA_SOCIAL_FORMATS[ratio].height) * 0.06);
    for (const t of frame(contest, 20000, ratio).texts) {
      if (t.align !== 'left') continue;
      const px = Number(/(\d+)px/.exec(t.font)![1]);
      expect(t.x + [...t.text].length * px * 0.5, t.text).toBeLessThanOrEqual(width - pad + 0.5);
    }
  });
});
