// Model lists: the live lists from the companion server, best-match search,
// the quick-compare parser, and the capability and context chips of the picker.
import { ARENA_MODEL_META, ARENA_VENDORS, type ModelMeta } from './vendors';

export interface ModelsAnswerVendor {
  models?: ModelMeta[];
  default?: string;
}

/**
 * Takes the companion server's answer into the vendor lists; returns the
 * number of model records taken, or null when the answer is not usable.
 */
export function applyModelsAnswer(answer: unknown): number | null {
  if (!answer || typeof answer !== 'object' || (answer as { ok?: unknown }).ok !== true) return null;
  const vendors = (answer as { vendors?: unknown }).vendors;
  if (!vendors || typeof vendors !== 'object') return 0;
  let total = 0;
  for (const vendor of ARENA_VENDORS) {
    const entry = (vendors as Record<string, ModelsAnswerVendor>)[vendor.key];
    const list = Array.isArray(entry?.models) ? entry.models.filter((m) => m && typeof m.id === 'string' && m.id) : [];
    if (list.length === 0) continue;
    ARENA_MODEL_META[vendor.key] = list;
    const ids = list.map((m) => m.id);
    const preferred = entry?.default;
    if (typeof preferred === 'string' && ids.includes(preferred)) ids.unshift(...ids.splice(ids.indexOf(preferred), 1));
    vendor.models = ids;
    total += list.length;
  }
  return total;
}

/** The parts of a quick-compare text ("a vs b", "a → b", "a | b"). */
export function splitQuickCompare(text: string): string[] {
  return String(text)
    .split(/\s+(?:vs|VS|v\.?)\s+|\s+(?:→|->)\s+|\s*\|\s*/)
    .map((part) => part.trim())
    .filter(Boolean);
}

const normalise = (text: string) => text.toLowerCase().replace(/[._\-/]/g, '');

export interface BestMatch {
  id: string;
  vendor: string;
  label: string;
}

export function findBestMatch(query: string): BestMatch | null {
  const q = normalise(String(query).trim());
  const tokens = String(query)
    .trim()
    .split(/\s+/)
    .map(normalise)
    .filter(Boolean);
  if (tokens.length === 0) return null;
  let best: BestMatch | null = null;
  let bestScore = -Infinity;
  for (const vendor of ARENA_VENDORS) {
    for (const id of vendor.models) {
      const norm = normalise(id);
      if (!tokens.every((t) => norm.includes(t))) continue;
      let score = tokens.length;
      if (norm.includes(q)) score += 5;
      if (id.length < 60) score += (60 - id.length) / 60;
      if (score > bestScore) {
        bestScore = score;
        best = { id, vendor: vendor.key, label: vendor.label };
      }
    }
  }
  return best;
}

export type Capability = 'free' | 'reasoning' | 'tools' | 'multimodal' | 'long_context';

const isZero = (value: unknown) => value !== undefined && value !== null && value !== '' && Number(value) === 0;

export function modelCapabilities(meta: ModelMeta): Capability[] {
  const caps: Capability[] = [];
  const free = /:free\b/.test(meta.id) || (isZero(meta.cost?.input) && isZero(meta.cost?.output));
  if (free) caps.push('free');
  if (meta.reasoning) caps.push('reasoning');
  if (meta.tools) caps.push('tools');
  const inputs = meta.modalities?.input;
  const multimodal = Array.isArray(inputs) ? inputs.some((m) => m === 'image' || m === 'audio' || m === 'video') : Boolean(meta.multimodal);
  if (multimodal) caps.push('multimodal');
  if (Number(meta.context) >= 200_000) caps.push('long_context');
  return caps;
}

/** The context size as the picker's chip shows it ("200k ctx", "1.0M ctx", "—"). */
export function formatContext(context: unknown): string {
  const n = Number(context);
  if (!Number.isFinite(n) || n <= 0) return '—';
  if (n >= 10_000_000) return `${Math.round(n / 1_000_000)}M`;
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${Math.round(n / 1_000)}k`;
  return String(n);
}

/** The cost chip ("$3.00 / $15.00/M"), or null for a model without an input cost. */
export function formatCost(cost: ModelMeta['cost']): string | null {
  const input = Number(cost?.input);
  if (!(input > 0)) return null;
  const output = cost?.output;
  const hasOutput = output !== undefined && output !== null && output !== '' && Number.isFinite(Number(output));
  return `$${input.toFixed(2)}${hasOutput ? ` / $${Number(output).toFixed(2)}` : ''}/M`;
}

/** The picker's search: every blank-separated piece occurs in id, label and vendor key. */
export function modelMatchesQuery(query: string, item: { id: string; label?: string; vendor: string }): boolean {
  const hay = `${item.id} ${item.label ?? ''} ${item.vendor}`.toLowerCase();
  return String(query)
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean)
    .every((piece) => hay.includes(piece));
}

/** Groups of one vendor's models: by provider prefix for OpenCode, one group otherwise. */
export function modelGroups(vendor: string, ids: string[]): { name: string; ids: string[] }[] {
  if (vendor !== 'opencode') return [{ name: '', ids }];
  const groups = new Map<string, string[]>();
  for (const id of ids) {
    const name = id.includes('/') ? id.slice(0, id.indexOf('/')) : '';
    groups.set(name, [...(groups.get(name) ?? []), id]);
  }
  return [...groups].map(([name, list]) => ({ name, ids: list }));
}
