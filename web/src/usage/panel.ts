// The model-usage panel of the toolbar: token counts and an estimated cost
// per AI tool, as the companion server totals them from the tools' logs.
import { apiFetch } from '../workspace/sidecar';
import { escapeHtml, isNum, isObject } from './utils';

/** US dollars per million tokens. */
export interface Price {
  input: number;
  output: number;
  cache_read: number;
  cache_write: number;
}

export const PRICES: Record<string, Price> = {
  'claude-opus-4-7': { input: 15, output: 75, cache_read: 1.5, cache_write: 18.75 },
  'claude-opus-4-6': { input: 15, output: 75, cache_read: 1.5, cache_write: 18.75 },
  'claude-sonnet-4-6': { input: 3, output: 15, cache_read: 0.3, cache_write: 3.75 },
  'claude-haiku-4-5-20251001': { input: 1, output: 5, cache_read: 0.1, cache_write: 1.25 },
};
const FALLBACK_PRICE = PRICES['claude-opus-4-7'];

export interface ModelTotals {
  messages: number;
  input: number;
  output: number;
  cache_read: number;
  cache_write: number;
}

export interface Scope {
  totals: ModelTotals & { files: number };
  perModel: Record<string, ModelTotals>;
}

export interface UsageReply {
  generatedAt?: string | number;
  claude?: { today?: Scope; all?: Scope };
  opencode?: Record<string, unknown>;
}

const POLL_MS = 60_000;
const MODELS_SHOWN = 4;

export function usageFmt(n: unknown): string {
  if (!isNum(n)) return '—';
  if (n >= 1e9) return `${(n / 1e9).toFixed(2)}B`;
  if (n >= 1e6) return `${(n / 1e6).toFixed(2)}M`;
  if (n >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  return String(Math.round(n));
}

const num = (v: unknown) => (isNum(v) ? v : 0);

export function modelCost(model: string, t: Partial<ModelTotals>): number {
  const p = PRICES[model] ?? FALLBACK_PRICE;
  return (num(t.input) / 1e6) * p.input + (num(t.output) / 1e6) * p.output + (num(t.cache_read) / 1e6) * p.cache_read + (num(t.cache_write) / 1e6) * p.cache_write;
}

export function scopeCost(scope: Scope): number {
  return Object.entries(scope.perModel ?? {}).reduce((sum, [model, t]) => sum + modelCost(model, t), 0);
}

/** The models with the most output tokens first, at most four. */
export function topModels(scope: Scope): Array<[string, ModelTotals]> {
  return Object.entries(scope.perModel ?? {})
    .sort((a, b) => num(b[1].output) - num(a[1].output))
    .slice(0, MODELS_SHOWN);
}

const grid = (rows: Array<[string, string]>) =>
  `<div class="up-grid">${rows.map(([k, v]) => `<span class="up-k">${escapeHtml(k)}</span><span class="up-v">${escapeHtml(v)}</span>`).join('')}</div>`;

const badge = (vendor: string) => `<img class="up-badge" src="assets/vendors/${vendor}.png" width="22" height="22" alt="">`;

function block(vendor: string, colour: string, title: string, body: string, withBadge = true): string {
  return (
    `<div class="up-block" data-vendor="${vendor}" style="border-left-color:${colour}">` +
    `<div class="up-block-head">${withBadge ? badge(vendor) : ''}<span>${escapeHtml(title)}</span></div>${body}</div>`
  );
}

function scopeHtml(name: string, scope: Scope): string {
  const t = scope.totals ?? ({} as Scope['totals']);
  const models = topModels(scope)
    .map(
      ([model, m]) =>
        `<div class="up-model"><span><b>${escapeHtml(model)}</b> · ${usageFmt(m.messages)} msg</span>` +
        `<span class="up-model-fig">${usageFmt(m.input)} in · ${usageFmt(m.output)} out · $${modelCost(model, m).toFixed(2)}</span></div>`,
    )
    .join('');
  return (
    `<div class="up-scope"><div class="up-scope-name">${escapeHtml(name)}</div>` +
    `<div class="up-cost">~$${scopeCost(scope).toFixed(2)}</div>` +
    grid([
      ['messages', usageFmt(t.messages)],
      ['input', usageFmt(t.input)],
      ['output', usageFmt(t.output)],
      ['cache read', usageFmt(t.cache_read)],
      ['cache write', usageFmt(t.cache_write)],
      ['files', String(t.files ?? '—')],
    ]) +
    `${models}</div>`
  );
}

function shown(v: unknown): string {
  return v === undefined || v === null || v === '' || v === 0 ? '—' : String(v);
}

export function usageBodyHtml(data: UsageReply): string {
  const claude = data.claude;
  const claudeBody =
    !claude || !claude.today
      ? '<div class="up-note">No Claude session data found in ~/.claude/projects</div>'
      : scopeHtml('Today', claude.today) + (claude.all ? scopeHtml('All time', claude.all) : '');
  const oc = isObject(data.opencode) ? data.opencode : null;
  const openBody = !oc
    ? '<div class="up-note">CLI not on PATH</div>'
    : `<div class="up-cost">${escapeHtml(shown(oc.total_cost) === '—' ? '$0.00' : String(oc.total_cost))}</div>` +
      grid([
        ['sessions', shown(oc.sessions)],
        ['messages', shown(oc.messages)],
        ['days', shown(oc.days)],
        ['avg/day', shown(oc.avg_day)],
        ['input', shown(oc.input)],
        ['output', shown(oc.output)],
        ['cache read', shown(oc.cache_read)],
        ['cache write', shown(oc.cache_write)],
      ]);
  const note = '<div class="up-note">Native per-turn token log not exposed yet</div>';
  return [
    block('claude', '#d97757', 'Claude Code', claudeBody),
    block('codex', '#10a37f', 'Codex', note),
    block('gemini', '#4285f4', 'Gemini', note, false),
    block('opencode', '#ff6b35', 'OpenCode', openBody),
    block('copilot', '#6e40c9', 'Copilot', '<div class="up-note">Native usage API not exposed yet</div>', false),
  ].join('');
}

let pollTimer: ReturnType<typeof setInterval> | null = null;

const byId = (id: string) => document.getElementById(id);

export function usageRender(data: UsageReply | null): void {
  const body = byId('usage-body');
  if (!body) return;
  if (!data) {
    body.textContent = 'Failed to load';
    return;
  }
  const at = byId('usage-at');
  if (at && data.generatedAt !== undefined) {
    const when = new Date(data.generatedAt);
    if (!Number.isNaN(when.getTime())) at.textContent = `updated ${when.toLocaleTimeString()}`;
  }
  body.innerHTML = usageBodyHtml(data);
}

export async function usageFetch(fresh = false): Promise<void> {
  let data: UsageReply | null;
  try {
    const res = await apiFetch(fresh ? '/api/usage?fresh=1' : '/api/usage');
    // Not reachable yet: the panel keeps what it shows.
    if (!res) return;
    data = (await res.json()) as UsageReply;
    if (!isObject(data)) data = null;
  } catch {
    data = null;
  }
  usageRender(data);
}

export function usageToggle(): void {
  const panel = byId('usage-panel');
  if (!panel) return;
  if (panel.classList.contains('open')) {
    panel.classList.remove('open');
    if (pollTimer) clearInterval(pollTimer);
    pollTimer = null;
    return;
  }
  panel.classList.add('open');
  byId('update-panel')?.classList.remove('open');
  void usageFetch(false);
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = setInterval(() => void usageFetch(false), POLL_MS);
}

/** Fills the toolbar's panel and wires its buttons; once per page. */
export function mountUsagePanel(): void {
  const panel = byId('usage-panel');
  if (!panel || panel.dataset.mounted) return;
  panel.dataset.mounted = '1';
  panel.innerHTML =
    '<div class="up-head"><div><div class="up-title">Token usage</div><div class="up-sub" id="usage-at">—</div></div>' +
    '<span class="up-btns"><button type="button" class="up-btn" id="btn-usage-refresh" title="Refresh"><i class="icon-refresh-cw"></i></button>' +
    '<button type="button" class="up-btn" id="btn-usage-close" title="Close"><i class="icon-x"></i></button></span></div>' +
    '<div class="up-body" id="usage-body">loading…</div>';
  byId('btn-usage')?.addEventListener('click', () => usageToggle());
  byId('btn-usage-close')?.addEventListener('click', () => usageToggle());
  byId('btn-usage-refresh')?.addEventListener('click', () => void usageFetch(true));
}
