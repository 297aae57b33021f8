// The extension catalogue dialog ("Rivar"): search and filter what the
// companion server gathered, install an item into every agent or one, list
// what this program installed per agent, and remove it again. The page only
// shows and asks; the server fetches the sources and edits the tools' files.
import { apiFetch } from '../workspace/sidecar';
import { showToast } from '../workspace/page-helpers';
import { forgeFormatNumber, forgeSubLine, installFailure, vendorLabel, type ForgeAgentResult, type ForgeItem } from './forge-text';

export { forgeFormatNumber };

interface CatalogAnswer {
  ok?: boolean;
  error?: string;
  items?: ForgeItem[];
  shown?: number;
  total?: number;
  cached?: boolean;
}

interface InstalledAnswer {
  ok?: boolean;
  managed?: Record<string, { title?: string; kind?: string; repo?: string; agents?: Record<string, { ok?: boolean; error?: string }> }>;
  configs?: Record<string, { available?: boolean; managed?: number }>;
  skills?: Record<string, { available?: boolean; installed?: string[] }>;
}

export const forgeState: { catalog: CatalogAnswer | null; installed: InstalledAnswer | null; query: string; kind: string; tab: 'browse' | 'installed' } = {
  catalog: null,
  installed: null,
  query: '',
  kind: '',
  tab: 'browse',
};

const SEARCH_WAIT_MS = 250;
const BUTTON_RESET_MS = 2500;
const INSTALL_TARGETS = ['claude', 'codex', 'gemini', 'opencode'];
const AVATARS: Record<string, { glyph: string; fg: string; bg: string }> = {
  mcp: { glyph: '\u2699', fg: '#fca5a5', bg: 'rgba(239,68,68,0.18)' },
  skill: { glyph: '\u2726', fg: '#93c5fd', bg: 'rgba(66,133,244,0.18)' },
  'gemini-extension': { glyph: '\u25C7', fg: '#6ee7b7', bg: 'rgba(16,163,127,0.18)' },
};

declare global {
  interface Window {
    forgeOpen?: () => void;
    forgeRefreshCatalog?: (force?: boolean) => Promise<void>;
  }
}

const byId = (id: string) => document.getElementById(id);

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function notice(msg: string): void {
  if (typeof showToast === 'function') showToast(msg);
  else console.log(`[forge] ${msg}`);
}

async function request<T>(path: string, init?: RequestInit): Promise<T> {
  let res: Response | null;
  try {
    res = typeof apiFetch === 'function' ? await apiFetch(path, init) : await fetch(path, init);
  } catch {
    res = null;
  }
  if (!res) throw new Error('sidecar offline');
  return (await res.json()) as T;
}

const postJson = <T>(path: string, body: unknown) => request<T>(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

function defaultAvatar(kind: string | undefined): HTMLElement {
  const look = AVATARS[kind ?? ''] ?? AVATARS.mcp;
  const span = el('span', 'forge-avatar forge-avatar-default', look.glyph);
  span.style.color = look.fg;
  span.style.background = look.bg;
  return span;
}

function avatarOf(item: ForgeItem): HTMLElement {
  if (!item.avatar) return defaultAvatar(item.kind);
  const img = el('img', 'forge-avatar');
  img.alt = '';
  img.referrerPolicy = 'no-referrer';
  img.addEventListener('error', () => img.replaceWith(defaultAvatar(item.kind)), { once: true });
  img.src = item.avatar;
  return img;
}

function closeMenus(): void {
  document.querySelectorAll('#forge-modal .forge-menu.open').forEach((m) => m.classList.remove('open'));
}

function installControl(item: ForgeItem): HTMLElement {
  const wrap = el('div', 'forge-install');
  const button = el('button', 'forge-install-btn', 'Install ▾');
  button.type = 'button';
  const menu = el('div', 'forge-menu');
  const entry = (label: string, target: string) => {
    const b = el('button', 'forge-menu-item', label);
    b.type = 'button';
    b.dataset.target = target;
    b.addEventListener('click', () => {
      closeMenus();
      void forgeInstall(item, target, button);
    });
    return b;
  };
  menu.append(entry('⚒ Install to all agents', 'all'), el('div', 'forge-menu-divider'));
  for (const target of INSTALL_TARGETS) menu.append(entry(`Install in ${vendorLabel(target)}`, target));
  button.addEventListener('click', () => {
    closeMenus();
    menu.classList.add('open');
  });
  wrap.append(button, menu);
  return wrap;
}

function card(item: ForgeItem): HTMLElement {
  const c = el('div', 'forge-card-item');
  c.dataset.name = item.name ?? '';
  const head = el('div', 'forge-card-head');
  const titles = el('div', 'forge-card-titles');
  titles.append(el('div', 'forge-card-name', item.name || '—'), el('div', 'forge-card-sub', forgeSubLine(item)));
  head.append(avatarOf(item), titles);
  const foot = el('div', 'forge-card-foot');
  foot.append(el('span', 'forge-kind-badge', item.kind === 'gemini-extension' ? 'GEMINI' : item.kind || 'mcp'));
  if (item.verified) {
    const v = el('span', 'forge-verified', '✓ verified');
    v.title = 'Listed in MCP Registry';
    foot.append(v);
  }
  const stars = typeof item.stars === 'number' ? item.stars : 0;
  if (stars > 0) {
    const s = el('span', 'forge-stars', `★ ${forgeFormatNumber(stars)}`);
    s.title = 'GitHub stars';
    foot.append(s);
  } else if (!item.verified) {
    const s = el('span', 'forge-stars forge-stars-none', '★ —');
    s.title = 'No star data yet';
    foot.append(s);
  }
  foot.append(el('span', 'forge-spacer'), installControl(item));
  c.append(head, el('div', 'forge-card-desc', item.description ?? ''), foot);
  return c;
}

export function forgeRenderGrid(items: ForgeItem[]): void {
  const grid = byId('forge-grid');
  if (!grid) return;
  grid.replaceChildren();
  if (!items.length) {
    grid.append(el('div', 'forge-empty', 'No matches — try a different search.'));
    return;
  }
  for (const item of items) grid.append(card(item));
}

// Answers can come back out of order while the user types: only the last request draws.
let catalogSeq = 0;

export async function forgeRefreshCatalog(force = false): Promise<void> {
  const seq = ++catalogSeq;
  const grid = byId('forge-grid');
  const status = byId('forge-status');
  if (grid && (!forgeState.catalog || force)) grid.textContent = 'Loading catalog…';
  const params = new URLSearchParams();
  if (forgeState.query) params.set('q', forgeState.query);
  if (forgeState.kind) params.set('kind', forgeState.kind);
  if (force) params.set('refresh', '1');
  try {
    const answer = await request<CatalogAnswer>(`/api/forge/catalog?${params}`);
    if (seq !== catalogSeq) return;
    if (!answer || answer.ok !== true) throw new Error(answer?.error || 'catalog failed');
    forgeState.catalog = answer;
    forgeRenderGrid(Array.isArray(answer.items) ? answer.items : []);
    if (status) status.textContent = `${answer.shown} of ${answer.total} items${answer.cached ? ' (cached)' : ''}`;
  } catch (err) {
    if (seq !== catalogSeq) return;
    if (grid) grid.textContent = `❌ ${err instanceof Error ? err.message : String(err)}`;
    if (status) status.textContent = 'catalog failed';
  }
}

export async function forgeInstall(item: ForgeItem, target: string, button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  button.textContent = 'Installing…';
  const restore = () => {
    button.textContent = 'Install ▾';
    button.disabled = false;
  };
  try {
    const answer = await postJson<{ ok?: boolean; error?: string; results?: ForgeAgentResult[] }>('/api/forge/install', { item, targets: [target] });
    if (!answer || answer.ok !== true) throw new Error(installFailure(answer));
    button.textContent = '✓ Installed';
    setTimeout(restore, BUTTON_RESET_MS);
    notice(`Installed ${item.name} → ${target === 'all' ? 'all agents' : vendorLabel(target)}`);
    void forgeRefreshInstalled();
  } catch (err) {
    button.textContent = 'Failed';
    setTimeout(restore, BUTTON_RESET_MS);
    notice(`Install failed: ${err instanceof Error ? err.message : String(err)}`);
  }
}

export async function forgeRefreshInstalled(): Promise<void> {
  try {
    const answer = await request<InstalledAnswer>('/api/forge/installed');
    if (!answer || answer.ok !== true) return;
    forgeState.installed = answer;
    forgeRenderInstalled();
    forgeUpdateTabBadge();
  } catch {
    // the installed list is a courtesy: a failure keeps what is shown
  }
}

async function forgeRemove(name: string, button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  button.textContent = 'removing…';
  try {
    const answer = await postJson<{ ok?: boolean; error?: string }>('/api/forge/remove', { name, targets: ['all'] });
    if (!answer || answer.ok !== true) throw new Error(answer?.error || 'remove failed');
    notice(`Removed ${name}`);
    await forgeRefreshInstalled();
  } catch (err) {
    notice(`Remove failed: ${err instanceof Error ? err.message : String(err)}`);
    button.textContent = 'Remove';
    button.disabled = false;
  }
}

export function forgeRenderInstalled(): void {
  const panel = byId('forge-installed');
  const data = forgeState.installed;
  if (!panel || !data) return;
  panel.replaceChildren();
  const chips = el('div', 'forge-chips');
  for (const [agent, cfg] of Object.entries(data.configs ?? {})) {
    chips.append(el('span', `forge-chip ${cfg?.available ? 'ready' : 'absent'}`, `${vendorLabel(agent)}: ${cfg?.available ? 'ready' : '—'}`));
  }
  panel.append(chips);
  const managed = Object.entries(data.managed ?? {});
  if (!managed.length) {
    panel.append(el('div', 'forge-empty', 'Nothing Rivar-installed yet. Browse the catalog → Install to see it listed here with per-agent status.'));
  } else {
    panel.append(el('div', 'forge-heading', `Installed by Rivar (${managed.length})`));
    for (const [name, rec] of managed) {
      const row = el('div', 'forge-row');
      row.dataset.name = name;
      const info = el('div', 'forge-row-info');
      info.append(el('div', 'forge-row-title', rec.title || name), el('div', 'forge-row-sub', `${rec.kind || 'mcp'}${rec.repo ? ` · ${rec.repo}` : ''}`));
      const badges = el('div', 'forge-row-badges');
      for (const [agent, st] of Object.entries(rec.agents ?? {})) {
        const b = el('span', `forge-agent-badge ${st?.ok ? 'ok' : 'failed'}`, `${vendorLabel(agent)} ${st?.ok ? '✓' : '✗'}`);
        b.title = st?.ok ? 'installed' : st?.error || 'failed';
        badges.append(b);
      }
      const remove = el('button', 'forge-remove', 'Remove');
      remove.type = 'button';
      remove.addEventListener('click', () => void forgeRemove(name, remove));
      row.append(info, badges, remove);
      panel.append(row);
    }
  }
  const skills = Object.entries(data.skills ?? {}).filter(([, s]) => s?.available);
  if (skills.some(([, s]) => (s.installed ?? []).length > 0)) {
    panel.append(el('div', 'forge-heading', 'Skills detected per agent'));
    const cols = el('div', 'forge-skill-cols');
    for (const [agent, s] of skills) {
      const col = el('div', 'forge-skill-col');
      col.append(el('div', 'forge-skill-agent', vendorLabel(agent)));
      const names = s.installed ?? [];
      if (!names.length) col.append(el('div', 'forge-skill', '—'));
      for (const n of names) col.append(el('div', 'forge-skill', n));
      cols.append(col);
    }
    panel.append(cols);
  }
}

export function forgeUpdateTabBadge(): void {
  const tab = document.querySelector<HTMLElement>('#forge-modal [data-forge-tab="installed"]');
  if (!tab) return;
  const n = Object.keys(forgeState.installed?.managed ?? {}).length;
  tab.textContent = n ? `Installed (${n})` : 'Installed';
}

function showTab(tab: 'browse' | 'installed'): void {
  forgeState.tab = tab;
  document.querySelectorAll<HTMLElement>('#forge-modal [data-forge-tab]').forEach((t) => t.classList.toggle('active', t.dataset.forgeTab === tab));
  const grid = byId('forge-grid');
  const installed = byId('forge-installed');
  if (grid) grid.hidden = tab !== 'browse';
  if (installed) installed.hidden = tab !== 'installed';
  if (tab === 'installed') void forgeRefreshInstalled();
}

export function forgeOpen(): void {
  byId('forge-modal')?.classList.add('open');
  void forgeRefreshCatalog(false);
  void forgeRefreshInstalled();
}

export function forgeClose(): void {
  byId('forge-modal')?.classList.remove('open');
  closeMenus();
}

function mount(): void {
  const modal = byId('forge-modal');
  if (!modal || modal.dataset.mounted) return;
  modal.dataset.mounted = '1';
  const backdrop = el('div', 'forge-backdrop');
  const dialog = el('div', 'forge-dialog');
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-label', 'Rivar');

  const head = el('div', 'forge-head');
  const title = el('div', 'forge-title');
  title.append(el('div', 'forge-title-main', '⚒ Rivar'), el('div', 'forge-title-sub', 'Install MCP servers & skills across every agent'));
  const tabs = el('div', 'forge-tabs');
  for (const [key, label] of [
    ['browse', 'Browse'],
    ['installed', 'Installed'],
  ] as const) {
    const t = el('button', `forge-tab${key === 'browse' ? ' active' : ''}`, label);
    t.type = 'button';
    t.dataset.forgeTab = key;
    t.addEventListener('click', () => showTab(key));
    tabs.append(t);
  }
  const close = el('button', 'forge-close');
  close.type = 'button';
  close.id = 'btn-forge-close';
  close.title = 'Close';
  close.append(el('i', 'icon-x'));
  head.append(title, tabs, close);

  const searchRow = el('div', 'forge-search-row');
  const search = el('input', 'forge-search');
  search.id = 'forge-search';
  search.type = 'search';
  search.placeholder = 'Search MCP servers, skills, extensions…';
  const kind = el('select', 'forge-kind');
  kind.id = 'forge-kind';
  for (const [value, label] of [
    ['', 'All kinds'],
    ['mcp', 'MCP servers'],
    ['skill', 'Skills'],
    ['gemini-extension', 'Gemini extensions'],
  ]) {
    const o = el('option', '', label);
    o.value = value;
    kind.append(o);
  }
  const refresh = el('button', 'forge-refresh', '↻');
  refresh.type = 'button';
  refresh.id = 'btn-forge-refresh';
  refresh.title = 'Force-refresh catalog';
  searchRow.append(search, kind, refresh);

  const body = el('div', 'forge-body');
  const grid = el('div', 'forge-grid', 'Loading catalog…');
  grid.id = 'forge-grid';
  const installed = el('div', 'forge-installed');
  installed.id = 'forge-installed';
  installed.hidden = true;
  body.append(grid, installed);

  const foot = el('div', 'forge-foot');
  const status = el('span', 'forge-status', '—');
  status.id = 'forge-status';
  foot.append(status, el('span', 'forge-sources', 'Sources: MCP Registry · GitHub topics'));

  dialog.append(head, searchRow, body, foot);
  modal.replaceChildren(backdrop, dialog);

  let searchTimer: ReturnType<typeof setTimeout> | null = null;
  search.addEventListener('input', () => {
    forgeState.query = search.value.trim();
    if (searchTimer) clearTimeout(searchTimer);
    searchTimer = setTimeout(() => void forgeRefreshCatalog(false), SEARCH_WAIT_MS);
  });
  kind.addEventListener('change', () => {
    forgeState.kind = kind.value;
    void forgeRefreshCatalog(false);
  });
  refresh.addEventListener('click', () => void forgeRefreshCatalog(true));
  close.addEventListener('click', forgeClose);
  backdrop.addEventListener('click', forgeClose);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && modal.classList.contains('open')) forgeClose();
  });
  document.addEventListener('click', (e) => {
    if (!modal.classList.contains('open')) return;
    const target = e.target as Element | null;
    if (target?.closest('.forge-menu, .forge-install-btn')) return;
    closeMenus();
  });
  byId('btn-forge')?.addEventListener('click', forgeOpen);
}

export function startForge(): void {
  window.forgeOpen = forgeOpen;
  window.forgeRefreshCatalog = forgeRefreshCatalog;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mount, { once: true });
  else mount();
}
