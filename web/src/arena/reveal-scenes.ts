// The reveal video's scenes, each drawn from the clip's state and the time
// since the scene began, so any frame can be drawn on its own.
import {
  GREY, RED, arenaBadgeColorForVendor, background, blockCaption, chipRow, disc, drawFitted, emberGlow, fitText, font, grain,
  letterbox, roundRect, statChip, text, vendorChip, wrapLines, type Ctx, type RevealImage,
} from './reveal-draw';
import { clamp01, ease, easeOut, sceneAt, secondsSince, tokenText, type RevealScene, type RevealTemplate } from './reveal-timing';

export interface RevealEntrant {
  letter: string;
  vendor: string;
  model: string;
  effort: string;
  score: number | null;
  winner: boolean;
  firstByteAt: number | null;
  doneAt: number | null;
  tokens: number;
  artifactUrl: string | null;
  image: RevealImage | null;
}

export interface RevealStage {
  W: number;
  H: number;
  template: RevealTemplate;
  entrants: RevealEntrant[];
  ranked: RevealEntrant[];
  winner: RevealEntrant | null;
  prompt: string;
  startedAt: number | null;
  channel: string;
  videoAddress: string;
  images: { skull: RevealImage | null; brand: RevealImage | null; logo: RevealImage | null; vendors: Record<string, RevealImage | null> };
  random: () => number;
}

type SceneDraw = (ctx: Ctx, s: RevealStage, t: number, p: number, scene: RevealScene) => void;

const between = (p: number, from: number, to: number) => clamp01((p - from) / (to - from));

function intro(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  const cx = W / 2;
  const cy = H / 2;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, W, H);
  if (p < 0.25) {
    const strength = (p / 0.25) * 0.6 + Math.sin(t * 47) * 0.04;
    emberGlow(ctx, cx, cy, Math.max(W, H) * 0.6, strength);
    return;
  }
  const vignette = ctx.createRadialGradient(cx, cy, 0, cx, cy, Math.max(W, H) * 0.75);
  vignette.addColorStop(0, '#141826');
  vignette.addColorStop(1, '#000');
  ctx.fillStyle = vignette;
  ctx.fillRect(0, 0, W, H);
  if (p > 0.3 && p < 0.9) {
    ctx.save();
    ctx.globalCompositeOperation = 'lighter';
    ctx.globalAlpha = Math.sin(between(p, 0.3, 0.9) * Math.PI) * 0.5;
    ctx.translate(cx, cy - 120);
    ctx.rotate(p * 0.8);
    const reach = Math.max(W, H);
    for (let i = 0; i < 12; i += 1) {
      ctx.rotate((Math.PI * 2) / 12);
      const ray = ctx.createLinearGradient(0, 0, reach, 0);
      ray.addColorStop(0, 'rgba(239,68,68,0.7)');
      ray.addColorStop(1, 'rgba(239,68,68,0)');
      ctx.fillStyle = ray;
      ctx.beginPath();
      ctx.moveTo(0, 0);
      ctx.lineTo(reach, -reach * 0.06);
      ctx.lineTo(reach, reach * 0.06);
      ctx.closePath();
      ctx.fill();
    }
    ctx.restore();
  }
  const brand = s.images.brand;
  if (brand) {
    // Grows past its size and settles back (an ease-out with overshoot).
    const k = between(p, 0.25, 0.5);
    const c = 1.9;
    const grow = k === 0 ? 0 : 1 + (c + 1) * (k - 1) ** 3 + c * (k - 1) ** 2;
    const side = Math.min(W, H) * 0.52 * grow;
    const aspect = brand.width / brand.height || 1;
    const w = aspect >= 1 ? side : side * aspect;
    const h = aspect >= 1 ? side / aspect : side;
    ctx.drawImage(brand.source, cx - w / 2, cy - 120 - h / 2, w, h);
  }
  if (p >= 0.55) {
    const k = easeOut(between(p, 0.55, 0.8));
    const dy = -200 * (1 - k);
    ctx.save();
    ctx.globalAlpha = k;
    text(ctx, 'OrvexLine presents', cx, cy + 280 + dy, { size: 44, color: GREY });
    text(ctx, 'ORVEX ARENA', cx, cy + 400 + dy, { size: 108, weight: 800, stroke: RED, strokeWidth: 6 * 2 });
    text(ctx, 'BATTLE', cx, cy + 500 + dy, { size: 84, weight: 800, color: RED });
    ctx.restore();
  }
  if (p >= 0.88) {
    ctx.fillStyle = `rgba(255,255,255,${between(p, 0.88, 1)})`;
    ctx.fillRect(0, 0, W, H);
  }
}

function versusCard(ctx: Ctx, c: RevealEntrant, x: number, y: number, flip: boolean): void {
  const w = 900;
  const h = 520;
  roundRect(ctx, x, y, w, h, 24);
  const gradient = ctx.createLinearGradient(0, y, 0, y + h);
  gradient.addColorStop(0, flip ? '#1f2937' : '#0f172a');
  gradient.addColorStop(1, flip ? '#0f172a' : '#1f2937');
  ctx.fillStyle = gradient;
  ctx.fill();
  ctx.strokeStyle = 'rgba(255,255,255,0.12)';
  ctx.lineWidth = 2;
  ctx.stroke();
  const cx = x + w / 2;
  disc(ctx, cx, y + 120, 80, arenaBadgeColorForVendor(c.vendor));
  text(ctx, c.letter, cx, y + 126, { size: 110, weight: 800 });
  text(ctx, c.vendor, cx, y + 270, { size: 56, weight: 800 });
  font(ctx, { size: 36, mono: true });
  text(ctx, fitText(ctx, c.model, w - 60), cx, y + 345, { size: 36, mono: true, color: '#c8cad0' });
  if (c.effort) text(ctx, `effort: ${c.effort}`, cx, y + 410, { size: 28, color: GREY });
}

function versus(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  background(ctx, W, H, s.template, t);
  const [first, second] = s.entrants;
  const k = ease(clamp01(p / 0.4));
  const x = (W - 900) / 2;
  if (first) versusCard(ctx, first, x, -520 + (120 + 520) * k, false);
  if (second) versusCard(ctx, second, x, H - (H - (H - 120 - 520)) * k, true);
  if (p < 0.4) return;
  const cx = W / 2;
  const cy = H / 2;
  if (p < 0.7) {
    ctx.save();
    ctx.globalAlpha = p < 0.55 ? 1 : 1 - between(p, 0.55, 0.7);
    disc(ctx, cx, cy, 300, RED);
    ctx.restore();
  }
  if (first) vendorChip(ctx, first.vendor, s.images.vendors[first.vendor], cx - 320, cy, 130);
  if (second) vendorChip(ctx, second.vendor, s.images.vendors[second.vendor], cx + 320, cy, 130);
  const scale = 0.3 + 1.2 * easeOut(between(p, 0.4, 0.7));
  ctx.save();
  ctx.translate(cx, cy);
  ctx.scale(scale, scale);
  text(ctx, 'VS', 0, 0, { size: 240, weight: 900, stroke: RED, strokeWidth: 14 * 2 });
  ctx.restore();
}

function spacedText(ctx: Ctx, str: string, cx: number, y: number, size: number, spacing: number, color: string): number {
  font(ctx, { size, weight: 800, mono: true });
  const widths = [...str].map((ch) => ctx.measureText(ch).width);
  const total = widths.reduce((a, b) => a + b, 0) + spacing * (widths.length - 1);
  let x = cx - total / 2;
  [...str].forEach((ch, i) => {
    text(ctx, ch, x, y, { size, weight: 800, mono: true, color, align: 'left' });
    x += widths[i] + spacing;
  });
  return total;
}

function task(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  background(ctx, W, H, s.template, t);
  const width = spacedText(ctx, 'TASK', W / 2, H * 0.22, 40, 14, RED);
  ctx.fillStyle = RED;
  ctx.fillRect(W / 2 - Math.min(width, 120) / 2, H * 0.22 + 36, Math.min(width, 120), 4);
  const prompt = s.prompt.slice(0, 200);
  font(ctx, { size: 56, weight: 800 });
  const lines = wrapLines(ctx, prompt, W - 180);
  let shown = Math.floor(prompt.length * clamp01(p * 1.3));
  const top = H * 0.55 - ((lines.length - 1) * 72) / 2;
  lines.forEach((line, i) => {
    if (shown <= 0) return;
    const part = line.slice(0, shown);
    shown -= line.length + 1;
    font(ctx, { size: 56, weight: 800 });
    // Typed from the line's left edge, where the whole line will stand.
    const left = (W - ctx.measureText(line).width) / 2;
    text(ctx, part, left, top + i * 72, { size: 56, weight: 800, align: 'left' });
  });
}

function placeholder(ctx: Ctx, x: number, y: number, w: number, h: number): void {
  text(ctx, '📄', x + w / 2, y + h / 2, { size: Math.min(180, h * 0.4) });
}

function spotlight(ctx: Ctx, s: RevealStage, t: number, p: number, scene: RevealScene): void {
  const { W, H } = s;
  const letter = scene.name.slice('spotlight-'.length);
  const c = s.entrants.find((e) => e.letter === letter);
  background(ctx, W, H, s.template, t);
  emberGlow(ctx, W / 2, H * 0.56, Math.max(W, H) * 0.55, 0.22);
  ctx.save();
  ctx.globalAlpha = easeOut(clamp01(p / 0.2));
  disc(ctx, W * 0.12, H * 0.16, 70, RED);
  text(ctx, letter, W * 0.12, H * 0.16 + 4, { size: 88, weight: 900 });
  ctx.restore();
  const fx = W * 0.08;
  const fy = H * 0.28;
  const fw = W * 0.84;
  const fh = H * 0.56;
  roundRect(ctx, fx, fy, fw, fh, 24);
  ctx.fillStyle = '#0b0d12';
  ctx.fill();
  ctx.save();
  roundRect(ctx, fx, fy, fw, fh, 24);
  ctx.clip();
  if (c?.image) drawFitted(ctx, c.image, fx, fy, fw, fh, 1 + 0.08 * p);
  else placeholder(ctx, fx, fy, fw, fh);
  ctx.restore();
  ctx.strokeStyle = 'rgba(255,255,255,0.14)';
  ctx.lineWidth = 2;
  roundRect(ctx, fx, fy, fw, fh, 24);
  ctx.stroke();
  if (c) {
    chipRow(
      ctx,
      [
        ['TTFT', secondsSince(s.startedAt, c.firstByteAt)],
        ['DONE', secondsSince(s.startedAt, c.doneAt)],
        ['TOK', tokenText(c.tokens)],
      ],
      W / 2,
      H * 0.9,
      30,
      20,
    );
  }
  letterbox(ctx, W, H, s.template, t);
  grain(ctx, W, H, 0.04, s.random);
}

function which(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  const cx = W / 2;
  const cy = H / 2;
  background(ctx, W, H, s.template, t);
  const scale = 0.7 + 0.6 * easeOut(clamp01(p / 0.5));
  const jitter = Math.sin(t * 53) * 4;
  ctx.save();
  ctx.translate(cx + jitter, cy - 120);
  ctx.scale(scale, scale);
  text(ctx, '?', 0, 0, { size: 520, weight: 900, stroke: RED, strokeWidth: 20 * 2 });
  ctx.restore();
  text(ctx, 'WHICH DO YOU', cx, cy + 300, { size: 84, weight: 800 });
  text(ctx, 'LIKE BETTER?', cx, cy + 400, { size: 84, weight: 800, color: RED });
  text(ctx, '(comment A or B 👇)', cx, cy + 500, { size: 44, color: GREY });
}

function wait(ctx: Ctx, s: RevealStage, t: number): void {
  const { W, H } = s;
  const cx = W / 2;
  const cy = H / 2;
  background(ctx, W, H, s.template, t);
  text(ctx, 'NOW…', cx, cy - 80, { size: 72, weight: 800, color: GREY });
  text(ctx, 'WAIT FOR IT', cx, cy + 60, { size: 140, weight: 900 });
  const dots = 1 + (Math.floor(t / 0.3) % 4);
  for (let i = 0; i < dots; i += 1) disc(ctx, cx - 75 + i * 50, cy + 220, 14, RED);
}

function winner(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  const cx = W / 2;
  const cy = H / 2;
  if (p < 0.35) {
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, W, H);
    emberGlow(ctx, cx, cy, Math.max(W, H) * 0.5, 0.35);
    const k = p / 0.35;
    const zoom = 0.3 + 2.2 * k * k;
    const shake = 24 * (1 - k);
    ctx.save();
    ctx.translate(cx + Math.sin(t * 71) * shake, cy + Math.cos(t * 59) * shake);
    ctx.scale(zoom, zoom);
    if (s.images.skull) ctx.drawImage(s.images.skull.source, -200, -200, 400, 400);
    else text(ctx, '💀', 0, 0, { size: 320 });
    ctx.restore();
    return;
  }
  background(ctx, W, H, s.template, t);
  emberGlow(ctx, cx, cy, Math.max(W, H) * 0.5, 0.3);
  const c = s.winner;
  if (c) {
    text(ctx, '🏆 WINNER', cx, cy - 280, { size: 110, weight: 900 });
    const r = 180 * easeOut(between(p, 0.35, 0.6));
    disc(ctx, cx, cy, r, arenaBadgeColorForVendor(c.vendor));
    if (r > 20) text(ctx, c.letter, cx, cy + r * 0.05, { size: r * 1.1, weight: 900 });
    text(ctx, c.vendor, cx, cy + 300, { size: 68, weight: 800 });
    text(ctx, c.model.slice(0, 44), cx, cy + 370, { size: 44, mono: true, color: '#c8cad0' });
  }
  if (p < 0.55) {
    ctx.fillStyle = `rgba(255,255,255,${1 - between(p, 0.35, 0.55)})`;
    ctx.fillRect(0, 0, W, H);
  }
}

function labelTile(ctx: Ctx, s: RevealStage, c: RevealEntrant, x: number, y: number, w: number, h: number, typed: number): void {
  roundRect(ctx, x, y, w, h, 20);
  ctx.fillStyle = '#0b0d12';
  ctx.fill();
  const bar = 92;
  ctx.save();
  roundRect(ctx, x, y, w, h, 20);
  ctx.clip();
  if (c.image) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, w, h - bar);
    ctx.clip();
    drawFitted(ctx, c.image, x, y, w, h - bar);
    ctx.restore();
  } else placeholder(ctx, x, y, w, h - bar);
  ctx.fillStyle = arenaBadgeColorForVendor(c.vendor);
  ctx.fillRect(x, y + h - bar, w, bar);
  ctx.restore();
  const stats = [
    c.doneAt != null && secondsSince(s.startedAt, c.doneAt) !== '—' ? `done ${secondsSince(s.startedAt, c.doneAt)}` : '',
    c.firstByteAt != null && secondsSince(s.startedAt, c.firstByteAt) !== '—' ? `ttft ${secondsSince(s.startedAt, c.firstByteAt)}` : '',
  ]
    .filter(Boolean)
    .join('  ·  ');
  font(ctx, { size: 22, weight: 700, mono: true });
  const statsWidth = stats ? ctx.measureText(stats).width + 24 : 0;
  const head = `${c.letter} · ${c.vendor}`;
  const model = c.model.slice(0, 40);
  const typedHead = head.slice(0, Math.ceil(head.length * typed));
  const typedModel = model.slice(0, Math.ceil(model.length * typed));
  font(ctx, { size: 32, weight: 800 });
  text(ctx, fitText(ctx, typedHead, w - 40 - statsWidth), x + 20, y + h - bar + 30, { size: 32, weight: 800, align: 'left' });
  font(ctx, { size: 22, mono: true });
  text(ctx, fitText(ctx, typedModel, w - 40), x + 20, y + h - bar + 68, { size: 22, mono: true, color: 'rgba(255,255,255,0.85)', align: 'left' });
  if (stats) text(ctx, stats, x + w - 20, y + h - bar + 30, { size: 22, weight: 700, mono: true, align: 'right', color: 'rgba(255,255,255,0.9)' });
}

function labels(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  background(ctx, W, H, s.template, t);
  if (p < 0.12) {
    ctx.fillStyle = `rgba(255,255,255,${1 - p / 0.12})`;
    ctx.fillRect(0, 0, W, H);
    return;
  }
  text(ctx, 'DELIVERABLES', W / 2, 140, { size: 48, color: GREY, weight: 700 });
  const n = s.entrants.length;
  const cols = n <= 2 ? 1 : 2;
  const rows = Math.max(1, Math.ceil(n / cols));
  const tileW = (W - 120 - (cols - 1) * 30) / cols;
  const tileH = (H - 200 - 80 - (rows - 1) * 30) / rows;
  const typed = between(p, 0.12, 1);
  s.entrants.forEach((c, i) => {
    const col = i % cols;
    const row = Math.floor(i / cols);
    labelTile(ctx, s, c, 60 + col * (tileW + 30), 200 + row * (tileH + 30), tileW, tileH, typed);
  });
}

function stats(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  background(ctx, W, H, s.template, t);
  emberGlow(ctx, W / 2, H * 0.5, Math.max(W, H) * 0.55, 0.18);
  blockCaption(ctx, 'Scoreboard', W / 2, H * 0.14, H * 0.055, p);
  const n = Math.max(1, s.ranked.length);
  const gap = 24;
  const rowH = Math.min(180, (H * 0.62 - gap * (n - 1)) / n);
  const top = H * 0.24 + (H * 0.62 - (rowH * n + gap * (n - 1))) / 2;
  const x = 60;
  const w = W - 120;
  s.ranked.forEach((c, i) => {
    const alpha = easeOut(between(p, 0.08 + i * 0.15, 0.23 + i * 0.15));
    if (alpha <= 0) return;
    const y = top + i * (rowH + gap);
    ctx.save();
    ctx.globalAlpha = alpha;
    roundRect(ctx, x, y, w, rowH, 20);
    ctx.fillStyle = c.winner ? 'rgba(239,68,68,0.2)' : 'rgba(255,255,255,0.05)';
    ctx.fill();
    ctx.lineWidth = c.winner ? 3 : 1.5;
    ctx.strokeStyle = c.winner ? RED : 'rgba(255,255,255,0.12)';
    ctx.stroke();
    const r = Math.min(48, rowH * 0.3);
    vendorChip(ctx, c.vendor, s.images.vendors[c.vendor], x + 30 + r, y + rowH / 2, r);
    const left = x + 60 + r * 2;
    const right = x + w - (c.winner ? 90 : 24);
    const title = `${c.vendor.toUpperCase()} · ${c.model.slice(0, 32)}`;
    const size = Math.min(38, rowH * 0.22);
    font(ctx, { size, weight: 800 });
    text(ctx, fitText(ctx, title, right - left), left, y + rowH * 0.32, { size, weight: 800, align: 'left' });
    const chips: [string, string][] = [
      ['TTFT', secondsSince(s.startedAt, c.firstByteAt)],
      ['DONE', secondsSince(s.startedAt, c.doneAt)],
      ['TOKENS', tokenText(c.tokens)],
      ['SCORE', typeof c.score === 'number' ? `${c.score}/10` : '—'],
    ];
    const chipSize = Math.min(24, rowH * 0.15, (right - left) / 24);
    let cx = left;
    for (const [label, value] of chips) {
      cx += statChip(ctx, label, value, cx, y + rowH * 0.7, chipSize) + 12;
    }
    if (c.winner) text(ctx, '🏆', x + w - 48, y + rowH / 2, { size: Math.min(56, rowH * 0.4) });
    ctx.restore();
  });
  letterbox(ctx, W, H, s.template, t);
  grain(ctx, W, H, 0.05, s.random);
}

function subscribe(ctx: Ctx, s: RevealStage, t: number, p: number): void {
  const { W, H } = s;
  const cx = W / 2;
  const cy = H / 2;
  background(ctx, W, H, s.template, t);
  const logo = s.images.logo;
  if (logo) {
    disc(ctx, cx, cy - 380, 180 + 8, RED);
    ctx.save();
    ctx.beginPath();
    ctx.arc(cx, cy - 380, 180, 0, Math.PI * 2);
    ctx.clip();
    ctx.drawImage(logo.source, cx - 180, cy - 560, 360, 360);
    ctx.restore();
  }
  text(ctx, 'LIKE THIS?', cx, cy - 160, { size: 64, weight: 800 });
  text(ctx, 'More AI agent battles every week', cx, cy - 80, { size: 40, color: GREY });
  const pulse = 1 + 0.04 * Math.sin(t * Math.PI * 3);
  ctx.save();
  ctx.translate(cx, cy + 40);
  ctx.scale(pulse, pulse);
  roundRect(ctx, -340, -70, 680, 140, 28);
  ctx.fillStyle = '#c00';
  ctx.fill();
  text(ctx, '▶  SUBSCRIBE', 0, 4, { size: 72, weight: 800 });
  ctx.restore();
  if (p >= 0.5 && Math.floor(t * 4) % 2 === 0) text(ctx, '👆', cx, cy + 160, { size: 120 });
  text(ctx, s.channel, cx, cy + 240, { size: 48, weight: 800 });
  text(ctx, s.videoAddress, cx, cy + 320, { size: 36, mono: true, color: GREY });
}

const SCENES: Record<string, SceneDraw> = {
  intro,
  vs: versus,
  prompt: task,
  which,
  wait,
  winner,
  labels,
  stats,
  subscribe,
};

export function sceneDrawer(name: string): SceneDraw | null {
  if (name.startsWith('spotlight-')) return spotlight;
  return Object.hasOwn(SCENES, name) ? SCENES[name] : null;
}

/** The frame at `elapsed` seconds into the clip: the scene playing then, or the plain backdrop. */
export function drawRevealFrame(ctx: Ctx, s: RevealStage, scenes: RevealScene[], elapsed: number): string | null {
  ctx.save();
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  const at = sceneAt(scenes, elapsed);
  const draw = at ? sceneDrawer(at.scene.name) : null;
  if (!at || !draw) background(ctx, s.W, s.H, s.template, Math.max(0, elapsed));
  else draw(ctx, s, at.local, clamp01(at.local / at.scene.duration), at.scene);
  ctx.restore();
  return at?.scene.name ?? null;
}
