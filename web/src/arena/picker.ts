// The searchable model picker under a contestant row's model button: every
// vendor's models with capability chips, a search across all of them,
// capability filters and keyboard navigation.
import { formatContext, formatCost, modelCapabilities, modelGroups, modelMatchesQuery, type Capability } from './models';
import { ARENA_MODEL_META, ARENA_VENDORS, type ModelMeta } from './vendors';

const SEARCH_FOCUS_DELAY_MS = 10;

interface PickerOptions {
  vendor: string;
  model: string;
  pick(vendor: string, model: string): void;
}

const FILTERS: [Capability | 'all', string][] = [
  ['all', 'All'],
  ['free', '🆓 Free'],
  ['reasoning', '🧠 Reasoning'],
  ['tools', '🛠 Tools'],
  ['multimodal', '📷 Vision'],
  ['long_context', '📜 200k+'],
];

let open: { el: HTMLElement; button: HTMLElement; cleanup: () => void } | null = null;

function metaFor(vendor: string, id: string): ModelMeta {
  return ARENA_MODEL_META[vendor]?.find((m) => m.id === id) ?? { id };
}

function chip(text: string, className = ''): HTMLElement {
  const span = document.createElement('span');
  span.className = `arena-chip ${className}`.trim();
  span.textContent = text;
  return span;
}

/** One model of the list: its id and chips. */
export function arenaRenderModelItem(vendor: string, meta: ModelMeta, current: boolean): HTMLButtonElement {
  const caps = modelCapabilities(meta);
  const item = document.createElement('button');
  item.type = 'button';
  item.className = `arena-picker-item${current ? ' current' : ''}`;
  item.dataset.vendor = vendor;
  item.dataset.model = meta.id;
  item.dataset.caps = caps.join(' ');
  item.dataset.search = `${meta.id} ${meta.label ?? ''} ${vendor}`;
  const id = document.createElement('span');
  id.className = 'arena-picker-id';
  id.textContent = meta.id;
  item.appendChild(id);
  if (caps.includes('free')) item.appendChild(chip('🆓 FREE', 'free'));
  else if (meta.tier) item.appendChild(chip(meta.tier, `tier tier-${meta.tier}`));
  item.appendChild(chip(`${formatContext(meta.context)} ctx`, 'ctx'));
  const cost = formatCost(meta.cost);
  if (cost) item.appendChild(chip(cost, 'cost'));
  if (caps.includes('reasoning')) item.appendChild(chip('🧠'));
  if (caps.includes('tools')) item.appendChild(chip('🛠'));
  if (caps.includes('multimodal')) item.appendChild(chip('📷'));
  return item;
}

export function closeModelPicker(): void {
  if (!open) return;
  open.cleanup();
  open.el.remove();
  open = null;
}

export function openModelPicker(button: HTMLElement, options: PickerOptions): void {
  if (open) {
    const same = open.button === button;
    closeModelPicker();
    if (same) return;
  }
  const picker = document.createElement('div');
  picker.className = 'arena-picker';
  const total = ARENA_VENDORS.reduce((n, v) => n + v.models.length, 0);
  const search = document.createElement('input');
  search.type = 'text';
  search.className = 'arena-picker-search';
  search.placeholder = `Search across ${total} models · any vendor · ↑↓ nav · enter to pick`;
  const counter = document.createElement('span');
  counter.className = 'arena-picker-count';
  const filters = document.createElement('div');
  filters.className = 'arena-picker-filters';
  let filter: Capability | 'all' = 'all';
  for (const [cap, label] of FILTERS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = `arena-picker-filter${cap === 'all' ? ' active' : ''}`;
    b.dataset.cap = cap;
    b.textContent = label;
    b.addEventListener('click', () => {
      filter = filter === cap && cap !== 'all' ? 'all' : cap;
      for (const f of filters.children) f.classList.toggle('active', (f as HTMLElement).dataset.cap === filter);
      apply();
      search.focus();
    });
    filters.appendChild(b);
  }
  const top = document.createElement('div');
  top.className = 'arena-picker-top';
  top.append(search, counter);
  const list = document.createElement('div');
  list.className = 'arena-picker-list';
  for (const vendor of ARENA_VENDORS) {
    const block = document.createElement('div');
    block.className = 'arena-picker-vendor';
    const head = document.createElement('div');
    head.className = 'arena-picker-vhead';
    head.textContent = `${vendor.label} · ${vendor.models.length}`;
    block.appendChild(head);
    const groups = modelGroups(vendor.key, vendor.models);
    for (const group of groups) {
      const groupEl = document.createElement('div');
      groupEl.className = 'arena-picker-group';
      if (groups.length > 1) {
        const gh = document.createElement('div');
        gh.className = 'arena-picker-ghead';
        gh.textContent = `${group.name || 'other'} · ${group.ids.length}`;
        groupEl.appendChild(gh);
      }
      for (const id of group.ids) {
        groupEl.appendChild(arenaRenderModelItem(vendor.key, metaFor(vendor.key, id), vendor.key === options.vendor && id === options.model));
      }
      block.appendChild(groupEl);
    }
    list.appendChild(block);
  }
  picker.append(top, filters, list);
  document.body.appendChild(picker);

  const items = () => [...list.querySelectorAll<HTMLButtonElement>('.arena-picker-item')];
  const visible = () => items().filter((i) => !i.hidden);
  function apply(): void {
    const query = search.value;
    let shown = 0;
    for (const item of items()) {
      const caps = (item.dataset.caps ?? '').split(' ');
      item.hidden = !(modelMatchesQuery(query, { id: item.dataset.search ?? '', vendor: '' }) && (filter === 'all' || caps.includes(filter)));
      if (!item.hidden) shown += 1;
    }
    for (const group of list.querySelectorAll<HTMLElement>('.arena-picker-group, .arena-picker-vendor')) {
      group.hidden = !group.querySelector('.arena-picker-item:not([hidden])');
    }
    counter.textContent = shown === total ? String(total) : `${shown}/${total}`;
  }
  function pick(item: HTMLElement): void {
    const vendor = item.dataset.vendor ?? options.vendor;
    const model = item.dataset.model ?? '';
    closeModelPicker();
    options.pick(vendor, model);
  }
  list.addEventListener('click', (e) => {
    const item = (e.target as HTMLElement).closest<HTMLElement>('.arena-picker-item');
    if (item) pick(item);
  });
  search.addEventListener('input', () => {
    apply();
    const first = visible()[0];
    for (const i of items()) i.classList.toggle('focused', i === first);
  });
  picker.addEventListener('keydown', (e) => {
    const shown = visible();
    const at = shown.findIndex((i) => i.classList.contains('focused'));
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!shown.length) return;
      const next = shown[(at + (e.key === 'ArrowDown' ? 1 : shown.length - 1 + (at < 0 ? 1 : 0))) % shown.length];
      for (const i of items()) i.classList.toggle('focused', i === next);
      next.scrollIntoView({ block: 'nearest' });
    } else if (e.key === 'Enter') {
      e.preventDefault();
      // The lists may have been drawn again since the last arrow key (a model
      // refresh): then Enter takes the first match of the search.
      const target = at >= 0 ? shown[at] : shown[0];
      if (target) pick(target);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeModelPicker();
      button.focus();
    }
  });

  // Under the button, kept inside the window.
  const rect = button.getBoundingClientRect();
  const width = Math.min(Math.max(520, rect.width), window.innerWidth - 16);
  picker.style.width = `${width}px`;
  picker.style.left = `${Math.max(8, Math.min(rect.left, window.innerWidth - width - 8))}px`;
  const below = window.innerHeight - rect.bottom - 12;
  picker.style.maxHeight = `${Math.min(440, Math.max(200, below))}px`;
  picker.style.top = `${below >= 200 ? rect.bottom + 4 : Math.max(8, rect.top - Math.min(440, rect.top - 12) - 4)}px`;

  const outside = (e: MouseEvent) => {
    const target = e.target as Node;
    if (!picker.contains(target) && !button.contains(target)) closeModelPicker();
  };
  document.addEventListener('mousedown', outside, true);
  open = { el: picker, button, cleanup: () => document.removeEventListener('mousedown', outside, true) };
  apply();
  const current = list.querySelector<HTMLElement>('.arena-picker-item.current');
  if (current) {
    current.classList.add('focused');
    current.scrollIntoView({ block: 'center' });
  }
  setTimeout(() => search.focus(), SEARCH_FOCUS_DELAY_MS);
}
