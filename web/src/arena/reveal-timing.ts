// The reveal video's formats, styles, scene list and easing: plain data and
// arithmetic, so what plays when can be checked without a canvas.

export interface RevealFormat {
  width: number;
  height: number;
  ratio: string;
}

export const FORMATS: Record<string, RevealFormat> = {
  portrait: { width: 1080, height: 1920, ratio: '9:16' },
  square: { width: 1080, height: 1080, ratio: '1:1' },
  landscape: { width: 1920, height: 1080, ratio: '16:9' },
};

export const FPS = 30;
export const RECORD_BITS_PER_SECOND = 8_000_000;

export interface RevealTemplate {
  key: string;
  label: string;
  bg1: string;
  bg2: string;
  letterbox: boolean;
}

export const TEMPLATES: Record<string, RevealTemplate> = {
  trailer: { key: 'trailer', label: 'Trailer', bg1: '#0a0d14', bg2: '#141826', letterbox: true },
  neon: { key: 'neon', label: 'Synthwave', bg1: '#1a0b2e', bg2: '#0b1535', letterbox: false },
  minimal: { key: 'minimal', label: 'Editorial', bg1: '#0f0f0f', bg2: '#1a1a1a', letterbox: true },
  gold: { key: 'gold', label: 'Luxury', bg1: '#0a0806', bg2: '#1a1208', letterbox: true },
};

export const formatName = (name: unknown): string => (typeof name === 'string' && Object.hasOwn(FORMATS, name) ? name : 'portrait');
export const pickFormat = (name: unknown): RevealFormat => FORMATS[formatName(name)];
export const templateName = (key: unknown): string => (typeof key === 'string' && Object.hasOwn(TEMPLATES, key) ? key : 'trailer');
export const pickTemplate = (key: unknown): RevealTemplate => TEMPLATES[templateName(key)];

export const ease = (t: number): number => (t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2);
export const easeOut = (t: number): number => 1 - (1 - t) ** 3;
export const clamp01 = (t: number): number => (t < 0 ? 0 : t > 1 ? 1 : t);

export interface RevealScene {
  name: string;
  duration: number;
}

/** The scenes in playing order, one spotlight per contestant. */
export function sceneList(letters: string[]): RevealScene[] {
  return [
    { name: 'intro', duration: 3.2 },
    { name: 'vs', duration: 3 },
    { name: 'prompt', duration: 2.4 },
    ...letters.map((letter) => ({ name: `spotlight-${letter}`, duration: 3 })),
    { name: 'which', duration: 2.2 },
    { name: 'wait', duration: 1.8 },
    { name: 'winner', duration: 3 },
    { name: 'labels', duration: 2.4 },
    { name: 'stats', duration: 3.4 },
    { name: 'subscribe', duration: 3.2 },
  ];
}

// Summed in tenths, so 24.6 + 3n comes out exact rather than 30.599999….
export const totalDuration = (scenes: RevealScene[]): number => scenes.reduce((sum, s) => sum + Math.round(s.duration * 10), 0) / 10;

/** The scene playing at `elapsed` seconds and the time since it began; null past the end. */
export function sceneAt(scenes: RevealScene[], elapsed: number): { scene: RevealScene; index: number; local: number } | null {
  if (!(elapsed >= 0)) return null;
  let start = 0;
  for (let index = 0; index < scenes.length; index += 1) {
    const end = start + scenes[index].duration;
    if (elapsed < end) return { scene: scenes[index], index, local: elapsed - start };
    start = end;
  }
  return null;
}

/** How many frames the frame-by-frame road draws for a clip of `seconds`. */
export const frameCount = (seconds: number): number => Math.round(seconds * FPS);

interface Ranked {
  letter: string;
  score?: number | null;
  winner?: boolean;
}

/** The winner first, then by score, highest first; ties keep their letter order. */
export function rankContestants<T extends Ranked>(list: T[]): T[] {
  const score = (c: T) => (typeof c.score === 'number' && Number.isFinite(c.score) ? c.score : -Infinity);
  return [...list].sort((a, b) => Number(!!b.winner) - Number(!!a.winner) || score(b) - score(a) || a.letter.localeCompare(b.letter));
}

/** The contestant marked winner, else the first. */
export function revealWinner<T extends { winner?: boolean }>(list: T[]): T | null {
  return list.find((c) => c.winner) ?? list[0] ?? null;
}

/** Seconds from the start to `at`, one decimal + "s", "—" when unknown. */
export function secondsSince(startedAt: number | null | undefined, at: number | null | undefined): string {
  if (typeof at !== 'number' || typeof startedAt !== 'number' || !Number.isFinite(at) || !Number.isFinite(startedAt) || at < startedAt) return '—';
  return `${((at - startedAt) / 1000).toFixed(1)}s`;
}

export function tokenText(tokens: number | null | undefined): string {
  if (typeof tokens !== 'number' || !Number.isFinite(tokens) || tokens <= 0) return '—';
  return tokens >= 1000 ? `${(tokens / 1000).toFixed(1)}k` : String(Math.round(tokens));
}
