// Drawing the social results card, one frame of its timeline at a time. The
// still image is the last frame; the video draws every animation frame.
import type { Contestant } from './contestants';
import { arenaRank } from './ranking';
import { roundRect } from './reveal-draw';
import {
  arenaFitFont, arenaWrapText, cardBoxes, cardRevealed, promptTop, socialLayout, socialPhase,
  type Box, type SocialFormat, type SocialLayout,
} from './social-layout';
import { ARENA_NEUTRAL_COLOR, vendorColor } from './vendors';

/** What the card shows of a contest. */
export interface SocialContest {
  reveal: string;
  prompt: string;
  contestants: Contestant[];
}

const BLIND_ACCENT = '#facc15';
const NAMED_ACCENT = '#7c6cf2';
const HEADLINE_COLOR = '#f5f5ff';
const PROMPT_COLOR = '#bcb7d9';
const CARD_FILL = '#131423';
const CARD_RADIUS = 24;
const FIRST_CARD_OUTLINE = 'rgba(250,204,21,0.22)';
const CARD_OUTLINE = 'rgba(124,108,242,0.14)';
const SUBTITLE_COLOR = '#9d97b8';
const SCORE_COLOR = '#fff4d6';
const BADGE_YELLOW = '#facc15';

type Ctx = CanvasRenderingContext2D;

function drawBackground(ctx: Ctx, format: SocialFormat, layout: SocialLayout): void {
  const { width, height } = format;
  const gradient = ctx.createLinearGradient(0, 0, width, height);
  gradient.addColorStop(0, '#0b0b14');
  gradient.addColorStop(0.55, '#171626');
  gradient.addColorStop(1, '#231123');
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, width, height);
  ctx.save();
  ctx.strokeStyle = 'rgba(255,255,255,0.08)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 0; x <= width; x += layout.gridStep) {
    ctx.moveTo(Math.round(x) + 0.5, 0);
    ctx.lineTo(Math.round(x) + 0.5, height);
  }
  for (let y = 0; y <= height; y += layout.gridStep) {
    ctx.moveTo(0, Math.round(y) + 0.5);
    ctx.lineTo(width, Math.round(y) + 0.5);
  }
  ctx.stroke();
  ctx.restore();
}

interface CardFace {
  badge: string;
  color: string;
  title: string;
  subtitle: string;
}

function cardFace(c: Contestant, shown: boolean): CardFace {
  if (!shown) return { badge: '?', color: ARENA_NEUTRAL_COLOR, title: `Anonymous ${c.blindAlias ?? c.letter}`, subtitle: 'hidden until reveal' };
  return { badge: c.letter, color: vendorColor(c.vendor), title: c.vendor, subtitle: `${c.model}${c.effort ? ` · ${c.effort}` : ''}` };
}

function drawCard(ctx: Ctx, box: Box, layout: SocialLayout, font: string, c: Contestant, position: number, shown: boolean): void {
  const { m } = layout;
  const face = cardFace(c, shown);
  const first = position === 0;
  ctx.save();
  roundRect(ctx, box.x, box.y, box.width, box.height, CARD_RADIUS);
  ctx.fillStyle = CARD_FILL;
  ctx.fill();
  ctx.strokeStyle = first ? FIRST_CARD_OUTLINE : CARD_OUTLINE;
  ctx.lineWidth = first ? 4 : 3;
  ctx.stroke();

  // Rank, title and subtitle, scaled down together when the card is short and
  // up (a little) when it is tall, as portrait cards are.
  const rankSize = m * 0.02;
  const titleSize = m * 0.036;
  const subSize = m * 0.022;
  const lineGap = m * 0.012;
  const block = rankSize + titleSize + subSize + 2 * lineGap;
  const k = Math.min(1.3, (box.height * 0.8) / block, Math.max(1, (box.height * 0.45) / block));

  const inset = Math.min(box.height * 0.2, m * 0.04);
  const side = Math.min(box.height - 2 * inset, m * 0.09 * Math.max(1, k));
  const badgeX = box.x + inset;
  const badgeY = box.y + (box.height - side) / 2;
  roundRect(ctx, badgeX, badgeY, side, side, side * 0.16);
  ctx.fillStyle = face.color;
  ctx.fill();
  ctx.fillStyle = '#ffffff';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.font = `900 ${Math.round(side * 0.5)}px ${font}`;
  ctx.fillText(face.badge, badgeX + side / 2, badgeY + side / 2 + side * 0.03);

  const right = box.x + box.width - inset;
  ctx.textAlign = 'right';
  ctx.font = `900 ${Math.round(m * 0.05 * Math.max(1, k))}px ${font}`;
  ctx.fillStyle = SCORE_COLOR;
  const score = `${c.score}/10`;
  ctx.fillText(score, right, box.y + box.height / 2);
  const scoreWidth = ctx.measureText(score).width;

  const textX = badgeX + side + m * 0.025;
  const textWidth = right - scoreWidth - m * 0.03 - textX;
  let y = box.y + (box.height - block * k) / 2;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  const line = (text: string, weight: number, size: number, color: string) => {
    ctx.font = `${weight} ${Math.round(size * k)}px ${font}`;
    ctx.fillStyle = color;
    ctx.fillText(arenaWrapText(ctx, text, textWidth, 1)[0] ?? '', textX, y);
    y += (size + lineGap) * k;
  };
  line(first ? 'WINNER?' : `#${position + 1}`, 800, rankSize, first ? BADGE_YELLOW : SUBTITLE_COLOR);
  line(face.title, 800, titleSize, HEADLINE_COLOR);
  line(face.subtitle, 600, subSize, SUBTITLE_COLOR);
  ctx.restore();
}

function drawCornerBadge(ctx: Ctx, layout: SocialLayout, font: string, format: SocialFormat, winner: boolean): void {
  const badge = layout.finishBadge;
  const centreY = badge.y + badge.height / 2;
  ctx.save();
  ctx.textBaseline = 'middle';
  if (!winner) {
    ctx.textAlign = 'right';
    ctx.fillStyle = BADGE_YELLOW;
    ctx.font = `900 ${Math.round(layout.vsSize)}px ${font}`;
    ctx.fillText('⚔ VS ⚔', format.width - layout.pad, centreY);
    ctx.restore();
    return;
  }
  roundRect(ctx, badge.x, badge.y, badge.width, badge.height, badge.height / 2);
  ctx.fillStyle = BADGE_YELLOW;
  ctx.fill();
  ctx.fillStyle = '#0b0b14';
  ctx.textAlign = 'center';
  let size = Math.round(badge.height * 0.42);
  ctx.font = `900 ${size}px ${font}`;
  while (size > 12 && ctx.measureText('💀 FINISH').width > badge.width * 0.84) {
    size -= 2;
    ctx.font = `900 ${size}px ${font}`;
  }
  ctx.fillText('💀 FINISH', badge.x + badge.width / 2, centreY);
  ctx.restore();
}

/** One frame of the card for a contest, `elapsedMs` into its timeline. */
export function drawSocialCard(ctx: Ctx, format: SocialFormat, elapsedMs: number, contest: SocialContest, font: string): void {
  const layout = socialLayout(format);
  const blind = contest.reveal === 'blind';
  const ranked = arenaRank(contest.contestants);
  const phase = socialPhase(elapsedMs, ranked.length);
  const { pad } = layout;

  ctx.save();
  drawBackground(ctx, format, layout);

  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillStyle = blind ? BLIND_ACCENT : NAMED_ACCENT;
  ctx.font = `800 ${Math.round(layout.kickerSize)}px ${font}`;
  ctx.fillText('ORVEXLINE ARENA BATTLE', pad, layout.kickerY);

  const headline = blind ? 'Blind AI Battle' : 'AI Battle Results';
  const headlineSize = arenaFitFont(ctx, headline, Math.round(layout.headlineStart), layout.headlineWidth, (px) => `800 ${px}px ${font}`);
  ctx.fillStyle = HEADLINE_COLOR;
  ctx.fillText(headline, pad, layout.headlineY);

  ctx.font = `600 ${Math.round(layout.promptSize)}px ${font}`;
  ctx.fillStyle = PROMPT_COLOR;
  const promptLines = arenaWrapText(ctx, contest.prompt.trim(), format.width - 2 * pad, layout.promptMaxLines);
  const top = promptTop(layout, headlineSize);
  promptLines.forEach((text, i) => ctx.fillText(text, pad, top + i * layout.promptLineGap));

  const boxes = cardBoxes(format, layout, headlineSize, promptLines.length, ranked.length);
  ranked.forEach((c, i) => drawCard(ctx, boxes[i], layout, font, c, i, cardRevealed(i, ranked.length, elapsedMs, blind)));

  if (phase === 'intro') drawCornerBadge(ctx, layout, font, format, false);
  else if (phase === 'winner') drawCornerBadge(ctx, layout, font, format, true);

  ctx.textAlign = 'right';
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = 'rgba(255,255,255,0.82)';
  ctx.font = `700 ${Math.round(layout.brandSize)}px ${font}`;
  ctx.fillText('OrvexLine', format.width - pad, layout.footerY);
  ctx.restore();
}
