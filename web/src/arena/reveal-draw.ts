// Drawing helpers the reveal video's scenes share: the backdrop, bars, grain,
// glows, captions, chips and text.
import { clamp01, easeOut, type RevealTemplate } from './reveal-timing';

export const RED = '#ef4444';
export const GREY = '#9aa3b2';
export const SANS = 'system-ui, "Segoe UI", Roboto, "Helvetica Neue", "DejaVu Sans", sans-serif, "Noto Color Emoji"';
export const MONO = 'ui-monospace, "SF Mono", Menlo, "DejaVu Sans Mono", monospace, "Noto Color Emoji"';

const VIDEO_COLORS: Record<string, string> = {
  claude: '#d97757',
  codex: '#10a37f',
  gemini: '#4285f4',
  opencode: '#ff6b35',
  copilot: '#6e40c9',
};

export const arenaBadgeColorForVendor = (vendor: string): string => VIDEO_COLORS[vendor] ?? '#6b7280';

/** An image ready to draw, with its own size. */
export interface RevealImage {
  source: CanvasImageSource;
  width: number;
  height: number;
}

export type Ctx = CanvasRenderingContext2D;

export interface TextStyle {
  size: number;
  weight?: number | string;
  color?: string;
  mono?: boolean;
  align?: CanvasTextAlign;
  baseline?: CanvasTextBaseline;
  stroke?: string;
  strokeWidth?: number;
}

export function font(ctx: Ctx, style: TextStyle): void {
  ctx.font = `${style.weight ?? 400} ${style.size}px ${style.mono ? MONO : SANS}`;
}

/** One line of text; an outline is drawn under the fill. */
export function text(ctx: Ctx, str: string, x: number, y: number, style: TextStyle): void {
  font(ctx, style);
  ctx.textAlign = style.align ?? 'center';
  ctx.textBaseline = style.baseline ?? 'middle';
  if (style.stroke && style.strokeWidth) {
    ctx.lineJoin = 'round';
    ctx.lineWidth = style.strokeWidth;
    ctx.strokeStyle = style.stroke;
    ctx.strokeText(str, x, y);
  }
  ctx.fillStyle = style.color ?? '#fff';
  ctx.fillText(str, x, y);
}

/** Text cut to `maxWidth` with "…". */
export function fitText(ctx: Ctx, str: string, maxWidth: number): string {
  if (ctx.measureText(str).width <= maxWidth) return str;
  let cut = str;
  while (cut.length > 1 && ctx.measureText(`${cut}…`).width > maxWidth) cut = cut.slice(0, -1);
  return `${cut}…`;
}

/** Words wrapped into lines no wider than `maxWidth` in the current font; overlong words are split. */
export function wrapLines(ctx: Ctx, str: string, maxWidth: number): string[] {
  const lines: string[] = [];
  for (const paragraph of str.split('\n')) {
    let line = '';
    for (const word of paragraph.split(/\s+/).filter(Boolean)) {
      let piece = word;
      while (ctx.measureText(piece).width > maxWidth && piece.length > 1) {
        let cut = piece.length - 1;
        while (cut > 1 && ctx.measureText(piece.slice(0, cut)).width > maxWidth) cut -= 1;
        if (line) lines.push(line);
        lines.push(piece.slice(0, cut));
        line = '';
        piece = piece.slice(cut);
      }
      const next = line ? `${line} ${piece}` : piece;
      if (line && ctx.measureText(next).width > maxWidth) {
        lines.push(line);
        line = piece;
      } else line = next;
    }
    if (line) lines.push(line);
  }
  return lines;
}

export function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

export function disc(ctx: Ctx, x: number, y: number, r: number, color: string): void {
  ctx.beginPath();
  ctx.arc(x, y, Math.max(0, r), 0, Math.PI * 2);
  ctx.fillStyle = color;
  ctx.fill();
}

/** The style's diagonal gradient with a faint grid drifting 40 px a second. */
export function background(ctx: Ctx, W: number, H: number, template: RevealTemplate, t: number): void {
  const gradient = ctx.createLinearGradient(0, 0, W, H);
  gradient.addColorStop(0, template.bg1);
  gradient.addColorStop(1, template.bg2);
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, W, H);
  const offset = (t * 40) % 80;
  ctx.strokeStyle = 'rgba(255,255,255,0.03)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = offset - 80; x <= W; x += 80) {
    ctx.moveTo(x + 0.5, 0);
    ctx.lineTo(x + 0.5, H);
  }
  for (let y = offset - 80; y <= H; y += 80) {
    ctx.moveTo(0, y + 0.5);
    ctx.lineTo(W, y + 0.5);
  }
  ctx.stroke();
}

/** Black bars top and bottom, sliding in over the scene's first half second. */
export function letterbox(ctx: Ctx, W: number, H: number, template: RevealTemplate, t: number): void {
  if (!template.letterbox) return;
  const h = H * 0.08 * easeOut(clamp01(t / 0.5));
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, W, h);
  ctx.fillRect(0, H - h, W, h);
}

export function grain(ctx: Ctx, W: number, H: number, alpha: number, random: () => number): void {
  const count = Math.floor((W * H) / 4800);
  ctx.fillStyle = `rgba(255,255,255,${alpha})`;
  for (let i = 0; i < count; i += 1) ctx.fillRect(Math.floor(random() * W), Math.floor(random() * H), 1, 1);
}

export function emberGlow(ctx: Ctx, x: number, y: number, r: number, alpha: number): void {
  const gradient = ctx.createRadialGradient(x, y, 0, x, y, r);
  gradient.addColorStop(0, `rgba(239,68,68,${clamp01(alpha)})`);
  gradient.addColorStop(1, 'rgba(239,68,68,0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(x - r, y - r, r * 2, r * 2);
}

/** Upper-case heavy caption over a red bar, sliding in from the left over the first third. */
export function blockCaption(ctx: Ctx, str: string, x: number, y: number, size: number, p: number): void {
  const k = easeOut(clamp01(p * 3));
  ctx.save();
  ctx.globalAlpha *= k;
  const dx = -80 * (1 - k);
  const caption = str.toUpperCase();
  text(ctx, caption, x + dx, y, { size, weight: 900 });
  const width = ctx.measureText(caption).width;
  ctx.fillStyle = RED;
  ctx.fillRect(x + dx - width / 2, y + size * 0.62, width, 6);
  ctx.restore();
}

/** The vendor's disc: its logo on white ringed in its colour, or its initial on the colour. */
export function vendorChip(ctx: Ctx, vendor: string, logo: RevealImage | null | undefined, x: number, y: number, r: number): void {
  const color = arenaBadgeColorForVendor(vendor);
  const glow = ctx.createRadialGradient(x, y, r * 0.5, x, y, r * 2);
  glow.addColorStop(0, `${color}66`);
  glow.addColorStop(1, `${color}00`);
  ctx.fillStyle = glow;
  ctx.fillRect(x - r * 2, y - r * 2, r * 4, r * 4);
  if (logo) {
    disc(ctx, x, y, r, color);
    disc(ctx, x, y, r - 6, '#fff');
    ctx.save();
    ctx.beginPath();
    ctx.arc(x, y, r - 6, 0, Math.PI * 2);
    ctx.clip();
    const side = (r - 6) * 2 * 0.8;
    ctx.drawImage(logo.source, x - side / 2, y - side / 2, side, side);
    ctx.restore();
    return;
  }
  disc(ctx, x, y, r, color);
  text(ctx, (vendor[0] ?? '?').toUpperCase(), x, y + r * 0.05, { size: r, weight: 800 });
}

/** A small rounded chip "LABEL value"; returns its width. */
export function statChip(ctx: Ctx, label: string, value: string, x: number, y: number, size: number, align: 'left' | 'center' = 'left'): number {
  font(ctx, { size: size * 0.8, weight: 700, mono: true });
  const labelWidth = ctx.measureText(label).width;
  font(ctx, { size, weight: 800, mono: true });
  const valueWidth = ctx.measureText(value).width;
  const pad = size * 0.6;
  const width = pad * 2 + labelWidth + size * 0.5 + valueWidth;
  const height = size * 1.9;
  const left = align === 'center' ? x - width / 2 : x;
  roundRect(ctx, left, y - height / 2, width, height, height / 2);
  ctx.fillStyle = 'rgba(255,255,255,0.08)';
  ctx.fill();
  ctx.strokeStyle = 'rgba(255,255,255,0.16)';
  ctx.lineWidth = 1.5;
  ctx.stroke();
  text(ctx, label, left + pad, y, { size: size * 0.8, weight: 700, mono: true, color: GREY, align: 'left' });
  text(ctx, value, left + pad + labelWidth + size * 0.5, y, { size, weight: 800, mono: true, align: 'left' });
  return width;
}

/** Chips side by side, centred on `cx`. */
export function chipRow(ctx: Ctx, chips: [string, string][], cx: number, y: number, size: number, gap = 16): void {
  const widths = chips.map(([label, value]) => {
    font(ctx, { size: size * 0.8, weight: 700, mono: true });
    const l = ctx.measureText(label).width;
    font(ctx, { size, weight: 800, mono: true });
    return size * 1.2 + l + size * 0.5 + ctx.measureText(value).width;
  });
  let x = cx - (widths.reduce((a, b) => a + b, 0) + gap * (chips.length - 1)) / 2;
  chips.forEach(([label, value], i) => {
    statChip(ctx, label, value, x, y, size);
    x += widths[i] + gap;
  });
}

/**
 * The image fitted to the box's width: centred when shorter, cut at the
 * bottom when taller; `zoom` grows it about the box's centre.
 */
export function drawFitted(ctx: Ctx, image: RevealImage, x: number, y: number, w: number, h: number, zoom = 1): void {
  const scale = (w / image.width) * zoom;
  const dw = image.width * scale;
  const dh = image.height * scale;
  const dx = x + (w - dw) / 2;
  const dy = dh < h ? y + (h - dh) / 2 : y - (h * (zoom - 1)) / 2;
  ctx.drawImage(image.source, dx, dy, dw, dh);
}
