// The media panel ("image-panel") that image and log cards go into: its
// header with the count, the filter tabs, the list and the empty note. The
// media feature draws its own cards here and takes over opening the panel
// and adding media cards when it is loaded; until then the small forms below
// serve the cards the capture tools make.
import { addedMediaUrls, hooks, isDefaultHook, setHook, type MediaCard } from '../terminal/hooks';

type Filter = 'all' | 'images' | 'video' | 'audio' | 'docs';
let currentFilter: Filter = 'all';

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: (Node | string)[]) {
  const node = Object.assign(document.createElement(tag), props);
  for (const child of children) node.append(child);
  return node;
}

export { el };

/** Builds the panel's skeleton once, whoever asks first. */
export function ensurePanel(): HTMLElement | null {
  const panel = document.getElementById('image-panel');
  if (!panel) return null;
  if (document.getElementById('image-list')) return panel;
  const header = el(
    'div',
    { className: 'panel-header' },
    el('span', { className: 'panel-title', textContent: 'Media' }),
    el('span', { className: 'image-count', id: 'image-count', textContent: '0' }),
    el('span', { className: 'panel-spacer' }),
    el('button', { className: 'panel-btn', id: 'btn-panel-fullscreen', title: 'Toggle fullscreen' }, el('i', { className: 'icon-maximize-2' })),
    el('button', { className: 'panel-btn', id: 'btn-clear-images', textContent: 'Clear' }),
  );
  const tabs = el('div', { className: 'panel-tabs' });
  for (const [filter, label] of [
    ['all', 'All'],
    ['images', 'Images'],
    ['video', 'Video'],
    ['audio', 'Audio'],
    ['docs', 'Docs'],
  ] as const) {
    const tab = el('button', { className: filter === 'all' ? 'panel-tab active' : 'panel-tab', textContent: label });
    tab.dataset.filter = filter;
    tab.addEventListener('click', () => {
      currentFilter = filter;
      for (const t of Array.from(tabs.children)) t.classList.toggle('active', t === tab);
      applyFilter();
    });
    tabs.append(tab);
  }
  const empty = el(
    'div',
    { className: 'image-empty', id: 'image-empty' },
    el('div', { textContent: 'Paste, drag-drop, or upload media.' }),
    el('div', { textContent: 'Detected links and files appear here.' }),
  );
  const list = el('div', { className: 'image-list', id: 'image-list' });
  panel.append(header, tabs, empty, list);
  header.querySelector('#btn-panel-fullscreen')!.addEventListener('click', () => panel.classList.toggle('fullscreen'));
  return panel;
}

export function imageList(): HTMLElement | null {
  ensurePanel();
  return document.getElementById('image-list');
}

export function setCount(n: number): void {
  const count = document.getElementById('image-count');
  if (count) count.textContent = String(n);
}

export function showEmptyNote(show: boolean): void {
  const empty = document.getElementById('image-empty');
  if (empty) empty.style.display = show ? '' : 'none';
}

/** Puts a card first in the list and opens the panel. */
export function placeCard(card: HTMLElement): void {
  const list = imageList();
  if (!list) return;
  list.prepend(card);
  showEmptyNote(false);
  applyFilter();
  hooks.togglePanel(true);
}

function applyFilter(): void {
  const list = document.getElementById('image-list');
  if (!list) return;
  for (const card of Array.from(list.children) as HTMLElement[]) {
    const type = card.dataset.filterType;
    card.style.display = currentFilter === 'all' || type === currentFilter ? '' : 'none';
  }
}

function openPanel(forceOpen?: boolean): void {
  const panel = ensurePanel();
  if (!panel) return;
  const open = forceOpen ?? !panel.classList.contains('open');
  panel.classList.toggle('open', open);
  document.getElementById('btn-toggle-panel')?.classList.toggle('active', open);
}

const FILTER_OF: Record<MediaCard['type'], string> = { youtube: 'video', video: 'video', audio: 'audio', pdf: 'docs', log: 'log' };
const TAG_OF: Record<MediaCard['type'], [string, string]> = {
  youtube: ['YT', 'yt'],
  video: ['VIDEO', 'vid'],
  audio: ['AUDIO', 'aud'],
  pdf: ['PDF', 'pdf-tag'],
  log: ['LOG', 'log-tag'],
};

// A plain card for what the capture tools add (logs, dropped files).
function addPlainMediaCard(info: MediaCard): void {
  const [tagText, tagClass] = TAG_OF[info.type];
  const card = el('div', { className: `media-card media-${info.type}` });
  card.dataset.filterType = FILTER_OF[info.type];
  card.dataset.src = info.src;
  const thumb = el('div', { className: 'media-thumb', textContent: info.type === 'log' || info.type === 'pdf' ? '📄' : info.type === 'audio' ? '🎵' : '▶' });
  const name = el('div', { className: 'media-name', textContent: info.title, title: info.filepath || info.src });
  const tag = el('span', { className: `media-tag ${tagClass}`, textContent: tagText });
  const remove = el('button', { className: 'media-remove', textContent: '×', title: 'Remove' });
  remove.addEventListener('click', (ev) => {
    ev.stopPropagation();
    card.remove();
    addedMediaUrls.delete(info.src);
    const list = document.getElementById('image-list');
    setCount(list ? list.children.length : 0);
    if (!list || list.children.length === 0) showEmptyNote(true);
  });
  if (info.type === 'log') thumb.addEventListener('click', () => hooks.openLogViewer(info));
  card.append(thumb, el('div', { className: 'media-meta' }, name, tag), remove);
  placeCard(card);
  const list = document.getElementById('image-list');
  setCount(list ? list.children.length : 0);
}

export function startPanel(): void {
  ensurePanel();
  if (isDefaultHook('togglePanel')) {
    setHook('togglePanel', openPanel);
    document.getElementById('btn-toggle-panel')?.addEventListener('click', () => hooks.togglePanel());
  }
  if (isDefaultHook('addMediaCard')) setHook('addMediaCard', addPlainMediaCard);
}
