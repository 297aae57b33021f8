// Contestant records, the default rows, and the identity rules of named and
// blind contests.
import { ARENA_NEUTRAL_COLOR, ARENA_VENDORS, vendorByKey, vendorColor } from './vendors';

export interface Contestant {
  letter: string;
  vendor: string;
  model: string;
  effort: string;
  score: number;
  thumbs: 'up' | 'down' | null;
  notes: string;
  winner: boolean;
  blindAlias?: number;
  // Written while the contest runs.
  sid?: string;
  cwd?: string;
  workspace?: { path: string; [key: string]: unknown };
  launchedAt?: number;
  promptInjectedAt?: number;
  firstOutputAt?: number;
  firstByteAt?: number;
  _raw?: string;
  _lastOutputAt?: number;
  _tokens?: number;
  _stalled?: string;
  artifact?: ArenaArtifact;
  artifactUrl?: string;
  doneAt?: number;
}

/** An "arena-artifact" message as the page keeps it, with its arena kind. */
export interface ArenaArtifact {
  type: 'arena-artifact';
  arenaId: string;
  slot: string;
  name: string;
  url: string;
  size: number;
  mime: string;
  folderPath?: string;
  tree?: { entries?: { name: string; type: 'dir' | 'file' }[] };
  kind: 'html' | 'svg' | 'image' | 'md' | 'file';
}

/** What a row of the set-up dialog holds. */
export interface RowPreset {
  vendor: string;
  model: string;
  effort: string;
}

export const MIN_CONTESTANTS = 2;
export const MAX_CONTESTANTS = 6;
const DEFAULT_VENDORS = ['claude', 'codex', 'gemini', 'opencode'];

export const arenaLetter = (index: number): string => String.fromCharCode(65 + index);

/** The row at position `index` without a preset: vendor by rotation, its first model, effort "high". */
export function rotationRow(index: number): RowPreset {
  const vendor = ARENA_VENDORS[index % ARENA_VENDORS.length];
  return { vendor: vendor.key, model: vendor.models[0] ?? '', effort: 'high' };
}

/** The rows a mode change or a reset builds. */
export function defaultRows(count = 4): RowPreset[] {
  return Array.from({ length: count }, (_, i) => {
    const key = DEFAULT_VENDORS[i];
    if (!key) return rotationRow(i);
    return { vendor: key, model: vendorByKey(key)?.models[0] ?? '', effort: 'high' };
  });
}

/** A preset's model when it is in the vendor's list, else the vendor's first model. */
export function rowModel(vendor: string, model: string | undefined): string {
  const models = vendorByKey(vendor)?.models ?? [];
  return model && models.includes(model) ? model : models[0] ?? '';
}

export function compareEffortRows(vendor: string, model: string): RowPreset[] {
  return ['medium', 'high', 'xhigh'].map((effort) => ({ vendor, model, effort }));
}

export interface IdentityContext {
  reveal: string;
  identitiesRevealed: boolean;
}

export const identityVisible = (ctx: IdentityContext): boolean => ctx.reveal !== 'blind' || ctx.identitiesRevealed;

export function contestantLabel(c: Pick<Contestant, 'letter' | 'vendor' | 'model' | 'effort'>, ctx: IdentityContext): string {
  if (!identityVisible(ctx)) return `Agent ${c.letter}`;
  return `${c.vendor} · ${c.model}${c.effort ? ` · ${c.effort}` : ''}`;
}

export const badgeColor = (c: Pick<Contestant, 'vendor'>, ctx: IdentityContext): string =>
  identityVisible(ctx) ? vendorColor(c.vendor) : ARENA_NEUTRAL_COLOR;

export function resultIdentity(c: Contestant, ctx: IdentityContext): { badge: string; color: string; title: string; subtitle: string } {
  if (!identityVisible(ctx)) {
    return { badge: '?', color: ARENA_NEUTRAL_COLOR, title: `Anonymous ${c.blindAlias ?? c.letter}`, subtitle: 'identity hidden until reveal' };
  }
  return { badge: c.letter, color: vendorColor(c.vendor), title: c.vendor, subtitle: `${c.model}${c.effort ? ` · ${c.effort}` : ''}` };
}

/** Aliases 1…n in an unbiased (Fisher–Yates) order, given in letter order. */
export function assignBlindAliases<T extends { blindAlias?: number }>(list: T[], random: () => number = secureRandom): T[] {
  const aliases = list.map((_, i) => i + 1);
  for (let i = aliases.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [aliases[i], aliases[j]] = [aliases[j], aliases[i]];
  }
  list.forEach((c, i) => (c.blindAlias = aliases[i]));
  return list;
}

// The aliases hide identities, so they come from the page's cryptographic source.
function secureRandom(): number {
  const buf = new Uint32Array(1);
  crypto.getRandomValues(buf);
  return buf[0] / 2 ** 32;
}
