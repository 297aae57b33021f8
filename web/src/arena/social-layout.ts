// The social results card without a canvas: formats, the preset answer, the
// timeline, where every block of the card goes, and the text fitting the
// drawing uses. Kept free of the page so the numbers can be checked on their own.

export interface SocialFormat {
  label: string;
  width: number;
  height: number;
}

export type SocialRatio = '16x9' | '9x16' | '1x1';

export const ARENA_SOCIAL_FORMATS: Record<SocialRatio, SocialFormat> = {
  '16x9': { label: '16x9', width: 1920, height: 1080 },
  '9x16': { label: '9x16', width: 1080, height: 1920 },
  '1x1': { label: '1x1', width: 1080, height: 1080 },
};

export const PRESET_QUESTION = 'Export preset: video-16x9, video-9x16, video-1x1, image-16x9, image-9x16, image-1x1';

/**
 * A typed preset answer: null for a cancelled or empty answer; otherwise the
 * kind part (null without a "-") and the ratio, "16x9" when it is not one of ours.
 */
export function parseExportPreset(answer: string | null | undefined): { kind: string | null; ratio: SocialRatio } | null {
  if (answer == null) return null;
  const text = answer.trim().toLowerCase().replace(':', 'x');
  if (!text) return null;
  const dash = text.indexOf('-');
  const kind = dash >= 0 ? text.slice(0, dash) : null;
  const ratio = dash >= 0 ? text.slice(dash + 1) : text;
  return { kind, ratio: ratio in ARENA_SOCIAL_FORMATS ? (ratio as SocialRatio) : '16x9' };
}

// ---- Timeline ---------------------------------------------------------------------

export const SOCIAL_INTRO_MS = 1800;
const SOCIAL_REVEAL_START_MS = SOCIAL_INTRO_MS + 1500;
const SOCIAL_REVEAL_STEP_MS = 1000;
const SOCIAL_OUTRO_MS = 1800;

export const arenaSocialDurationMs = (count: number): number =>
  SOCIAL_INTRO_MS + 1500 + SOCIAL_REVEAL_STEP_MS * count + SOCIAL_OUTRO_MS;

/** When the card at ranked position `index` shows its identity in a blind contest. */
export const cardRevealMs = (index: number): number => SOCIAL_REVEAL_START_MS + SOCIAL_REVEAL_STEP_MS * index;

export const winnerPhaseMs = (count: number): number => SOCIAL_REVEAL_START_MS + SOCIAL_REVEAL_STEP_MS * count;

export type SocialPhase = 'intro' | 'reveal' | 'winner';

export function socialPhase(elapsedMs: number, count: number): SocialPhase {
  if (elapsedMs >= winnerPhaseMs(count)) return 'winner';
  return elapsedMs < SOCIAL_INTRO_MS ? 'intro' : 'reveal';
}

export function cardRevealed(index: number, count: number, elapsedMs: number, blind: boolean): boolean {
  return !blind || elapsedMs >= cardRevealMs(index) || socialPhase(elapsedMs, count) === 'winner';
}

// ---- Layout -----------------------------------------------------------------------

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SocialLayout {
  /** The smaller side. */
  m: number;
  pad: number;
  gridStep: number;
  kickerSize: number;
  headlineStart: number;
  promptSize: number;
  promptLineGap: number;
  promptMaxLines: number;
  /** Width the headline must fit in: between the margins, less the corner badge beside it. */
  headlineWidth: number;
  kickerY: number;
  headlineY: number;
  vsSize: number;
  finishBadge: Box;
  brandSize: number;
  /** Baseline of the footer line (the brand word). */
  footerY: number;
}

export function socialLayout(format: SocialFormat): SocialLayout {
  const { width, height } = format;
  const m = Math.min(width, height);
  const pad = Math.floor(m * 0.06);
  const finishBadge = { width: m * 0.24, height: m * 0.11, x: width - pad - m * 0.24, y: pad * 0.6 };
  const kickerSize = m * 0.032;
  return {
    m,
    pad,
    gridStep: Math.max(42, m / 18),
    kickerSize,
    headlineStart: m * 0.075,
    promptSize: m * 0.024,
    promptLineGap: m * 0.03,
    promptMaxLines: format.label === '9x16' ? 4 : 2,
    // The corner badge stands on the headline's rows: the headline keeps clear of it.
    headlineWidth: width - 2 * pad - finishBadge.width - pad / 2,
    kickerY: pad,
    headlineY: pad + kickerSize * 1.5,
    vsSize: m * 0.06,
    finishBadge,
    brandSize: m * 0.026,
    footerY: height - 0.9 * pad,
  };
}

/** Top of the first line of the prompt, below a headline of `headlineSize`. */
export const promptTop = (layout: SocialLayout, headlineSize: number): number => layout.headlineY + headlineSize + layout.pad * 0.35;

/**
 * The cards' boxes between the header and the footer: the top sits
 * pad + headline + pad × 2.2 (portrait) or × 1.8 down, and lower when the
 * prompt reaches further; each card is at least 110 px high.
 */
export function cardBoxes(format: SocialFormat, layout: SocialLayout, headlineSize: number, promptLines: number, count: number): Box[] {
  const { pad, m } = layout;
  const ruleTop = pad + headlineSize + pad * (format.label === '9x16' ? 2.2 : 1.8);
  const promptBottom = promptTop(layout, headlineSize) + layout.promptLineGap * promptLines;
  const top = Math.max(ruleTop, promptBottom + pad * 0.4);
  const bottom = layout.footerY - m * 0.12;
  const gap = m * 0.022;
  const height = count > 0 ? Math.max(110, (bottom - top - gap * (count - 1)) / count) : 0;
  return Array.from({ length: count }, (_, i) => ({ x: pad, y: top + i * (height + gap), width: format.width - 2 * pad, height }));
}

// ---- Text fitting -----------------------------------------------------------------

export interface TextMeasurer {
  font: string;
  measureText(text: string): { width: number };
}

const ELLIPSIS = '…';

/** The longest start of `text` that fits `maxWidth` together with "…". */
function cutToFit(ctx: TextMeasurer, text: string, maxWidth: number): string {
  let cut = text;
  while (cut && ctx.measureText(cut + ELLIPSIS).width > maxWidth) cut = cut.slice(0, -1).trimEnd();
  return cut + ELLIPSIS;
}

/**
 * Words fill a line while it fits; the last allowed line takes what is left,
 * and ends with "…" when words were left over (or the last word was cut).
 */
export function arenaWrapText(ctx: TextMeasurer, text: string, maxWidth: number, maxLines: number): string[] {
  const words = text.split(/\s+/).filter(Boolean);
  const lines: string[] = [];
  const limit = Math.max(1, maxLines);
  let i = 0;
  while (i < words.length && lines.length < limit - 1) {
    let line = words[i];
    i += 1;
    while (i < words.length && ctx.measureText(`${line} ${words[i]}`).width <= maxWidth) {
      line += ` ${words[i]}`;
      i += 1;
    }
    // One word wider than the line is cut rather than run off the card.
    lines.push(ctx.measureText(line).width > maxWidth ? cutToFit(ctx, line, maxWidth) : line);
  }
  if (i >= words.length) return lines;
  let last = '';
  while (i < words.length) {
    const next = last ? `${last} ${words[i]}` : words[i];
    if (ctx.measureText(next).width > maxWidth) break;
    last = next;
    i += 1;
  }
  if (i < words.length) {
    // Whole words give way to the "…" first; a word is cut only when it stands alone.
    last ||= words[i];
    while (last.includes(' ') && ctx.measureText(last + ELLIPSIS).width > maxWidth) last = last.slice(0, last.lastIndexOf(' '));
    last = cutToFit(ctx, last, maxWidth);
  }
  lines.push(last);
  return lines;
}

export const FIT_FONT_MIN_PX = 36;

/**
 * The headline size: from `startPx` down in steps of 4 px until `text` fits
 * `maxWidth`, never below 36 px. Leaves the font set on the context.
 */
export function arenaFitFont(ctx: TextMeasurer, text: string, startPx: number, maxWidth: number, fontFor: (px: number) => string): number {
  let size = Math.max(FIT_FONT_MIN_PX, startPx);
  ctx.font = fontFor(size);
  while (size > FIT_FONT_MIN_PX && ctx.measureText(text).width > maxWidth) {
    size = Math.max(FIT_FONT_MIN_PX, size - 4);
    ctx.font = fontFor(size);
  }
  return size;
}
