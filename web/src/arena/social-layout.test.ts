import { describe, expect, it } from 'vitest';
import {
  ARENA_SOCIAL_FORMATS, arenaFitFont, arenaSocialDurationMs, arenaWrapText, cardBoxes, cardRevealed, parseExportPreset,
  promptTop, socialLayout, socialPhase, type SocialRatio,
} from './social-layout';

// A face where every character is 10 px wide at the context's size of 20 px.
function fakeMeasurer() {
  return {
    font: '20px mono',
    measureText(text: string) {
      const px = Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 20);
      return { width: [...text].length * px * 0.5 };
    },
  };
}

describe('export preset answers', () => {
  it.each([
    [null, null],
    ['', null],
    ['   ', null],
    ['video-9x16', { kind: 'video', ratio: '9x16' }],
    ['image-1x1', { kind: 'image', ratio: '1x1' }],
    ['  IMAGE-16X9 ', { kind: 'image', ratio: '16x9' }],
    ['9:16', { kind: null, ratio: '9x16' }],
    ['1x1', { kind: null, ratio: '1x1' }],
    // The first ":" becomes "x", so this is one unknown ratio and falls back.
    ['image:1x1', { kind: null, ratio: '16x9' }],
    ['banana', { kind: null, ratio: '16x9' }],
    ['square', { kind: null, ratio: '16x9' }],
    ['video-1x1-extra', { kind: 'video', ratio: '16x9' }],
    ['gif-9:16', { kind: 'gif', ratio: '9x16' }],
  ])('%j → %j', (answer, expected) => expect(parseExportPreset(answer)).toEqual(expected));

  it.each([
    ['16x9', 1920, 1080],
    ['9x16', 1080, 1920],
    ['1x1', 1080, 1080],
  ] as [SocialRatio, number, number][])('format %s is %i × %i with its key as label', (ratio, width, height) =>
    expect(ARENA_SOCIAL_FORMATS[ratio]).toEqual({ label: ratio, width, height }));
});

describe('card timeline', () => {
  it.each([
    [1, 6100],
    [3, 8100],
    [4, 9100],
    [6, 11100],
  ])('%i contestants last %i ms', (n, ms) => expect(arenaSocialDurationMs(n)).toBe(ms));

  it.each([
    [0, 'intro'],
    [1799, 'intro'],
    [1800, 'reveal'],
    [6299, 'reveal'],
    [6300, 'winner'],
    [8100, 'winner'],
  ])('three contestants at %i ms: %s', (ms, phase) => expect(socialPhase(ms, 3)).toBe(phase));

  it('reveals blind cards one per second from 3.3 s, all of them in the winner phase', () => {
    const shown = (ms: number) => [0, 1, 2].map((i) => cardRevealed(i, 3, ms, true));
    expect(shown(0)).toEqual([false, false, false]);
    expect(shown(3299)).toEqual([false, false, false]);
    expect(shown(3300)).toEqual([true, false, false]);
    expect(shown(4300)).toEqual([true, true, false]);
    expect(shown(5299)).toEqual([true, true, false]);
    expect(shown(5300)).toEqual([true, true, true]);
    expect(shown(arenaSocialDurationMs(3))).toEqual([true, true, true]);
    expect([0, 1, 2].map((i) => cardRevealed(i, 3, 0, false))).toEqual([true, true, true]);
  });
});

describe('text wrapping', () => {
  // 10 px per character at 20 px: a 100 px line holds 10 characters.
  it.each([
    ['fits on one line', 'short text', 2, ['short text']],
    ['fills lines word by word', 'one two three four', 3, ['one two', 'three four']],
    ['the last line ends with … when words are left over', 'aaaa bbbb cccc dddd eeee ffff', 2, ['aaaa bbbb', 'cccc dddd…']],
    ['words give way to the … before a word is cut', 'aaaa bbbbb cccc', 1, ['aaaa…']],
    ['a single line is cut with …', 'alpha beta gamma', 1, ['alpha…']],
    ['blanks and line feeds count as one space', '  one\n\ntwo   three ', 2, ['one two', 'three']],
    ['an overlong word on the last line is cut', 'a supercalifragilistic word', 2, ['a', 'supercali…']],
    ['an overlong word on an earlier line is cut too', 'supercalifragilistic word here', 2, ['supercali…', 'word here']],
    ['nothing to wrap', '', 2, []],
  ])('%s', (_name, text, lines, expected) => expect(arenaWrapText(fakeMeasurer(), text, 100, lines)).toEqual(expected));

  it('every line fits the width', () => {
    const ctx = fakeMeasurer();
    const text = 'Design a premium mobile personal health dashboard as a single self-contained HTML file with a bento grid layout';
    for (const lines of [1, 2, 4]) {
      const out = arenaWrapText(ctx, text, 180, lines);
      expect(out.length).toBeLessThanOrEqual(lines);
      for (const line of out) expect(ctx.measureText(line).width).toBeLessThanOrEqual(180);
      expect(out.at(-1)!.endsWith('…')).toBe(true);
    }
  });
});

describe('headline size', () => {
  const font = (px: number) => `800 ${px}px mono`;
  it.each([
    ['fits at the start size', 'AI Battle Results', 81, 2000, 81],
    ['steps down by 4 px', 'AI Battle Results', 81, 17 * 36.5, 73],
    ['never below 36 px', 'AI Battle Results', 81, 100, 36],
    ['a start below 36 px is raised', 'x', 20, 1000, 36],
  ])('%s', (_name, text, start, width, size) => {
    const ctx = fakeMeasurer();
    expect(arenaFitFont(ctx, text, start, width, font)).toBe(size);
    expect(ctx.font).toBe(font(size));
  });

  it('takes 36 px when 40 does not fit, not 37', () => {
    const ctx = fakeMeasurer();
    // 10 characters: 40 px → 200 wide; the line holds 190.
    expect(arenaFitFont(ctx, 'abcdefghij', 40, 190, font)).toBe(36);
  });
});

describe('card layout', () => {
  it.each(['16x9', '9x16', '1x1'] as SocialRatio[])('%s: three cards between header and footer, apart and in order', (ratio) => {
    const format = ARENA_SOCIAL_FORMATS[ratio];
    const layout = socialLayout(format);
    const m = Math.min(format.width, format.height);
    expect(layout.pad).toBe(Math.floor(m * 0.06));
    expect(layout.gridStep).toBe(Math.max(42, m / 18));
    const headline = 81;
    const boxes = cardBoxes(format, layout, headline, 2, 3);
    const ruleTop = layout.pad + headline + layout.pad * (ratio === '9x16' ? 2.2 : 1.8);
    expect(boxes[0].y).toBeGreaterThanOrEqual(ruleTop);
    expect(boxes[0].y).toBeGreaterThan(promptTop(layout, headline) + 2 * layout.promptLineGap);
    const bottom = layout.footerY - m * 0.12;
    expect(boxes[2].y + boxes[2].height).toBeCloseTo(bottom, 6);
    for (let i = 1; i < 3; i += 1) expect(boxes[i].y - (boxes[i - 1].y + boxes[i - 1].height)).toBeCloseTo(m * 0.022, 6);
    for (const box of boxes) {
      expect(box.height).toBeGreaterThanOrEqual(110);
      expect(box.x).toBe(layout.pad);
      expect(box.width).toBe(format.width - 2 * layout.pad);
    }
  });

  it('the headline keeps clear of the corner badge', () => {
    for (const format of Object.values(ARENA_SOCIAL_FORMATS)) {
      const layout = socialLayout(format);
      expect(layout.pad + layout.headlineWidth).toBeLessThan(layout.finishBadge.x);
      expect(layout.finishBadge.x + layout.finishBadge.width).toBe(format.width - layout.pad);
    }
  });

  it('portrait cards start below four prompt lines', () => {
    const format = ARENA_SOCIAL_FORMATS['9x16'];
    const layout = socialLayout(format);
    expect(layout.promptMaxLines).toBe(4);
    const [first] = cardBoxes(format, layout, 65, 4, 3);
    expect(first.y).toBeGreaterThan(promptTop(layout, 65) + 4 * layout.promptLineGap);
  });

  it('many contestants keep the 110 px minimum', () => {
    const format = ARENA_SOCIAL_FORMATS['16x9'];
    const boxes = cardBoxes(format, socialLayout(format), 81, 2, 6);
    expect(boxes.every((b) => b.height === 110)).toBe(true);
  });
});
