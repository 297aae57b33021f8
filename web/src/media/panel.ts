// The media panel at the right of the terminal: its cards (video-service
// links, videos, audio with the waveform player, documents, session logs),
// the filter tabs, the count and "Clear".
import { addedMediaUrls, hooks, sendResize, fitTerminal, terminal, type MediaCardRecord } from '../terminal/hooks';
import { youtubeId, youtubeThumbnail } from './links';
import { openMediaPlayer, youtubeFrame } from './player';
import { createWaveformPlayer } from './waveform';

export type PanelFilter = 'all' | 'images' | 'video' | 'audio' | 'docs';
type FilterType = 'images' | 'video' | 'audio' | 'docs' | 'log';

export { addedMediaUrls };
export let panelOpen = false;
let currentFilter: PanelFilter = 'all';

const TABS: [PanelFilter, string][] = [
  ['all', 'All'],
  ['images', 'Images'],
  ['video', 'Video'],
  ['audio', 'Audio'],
  ['docs', 'Docs'],
];

const CARD_LOOK: Record<MediaCardRecord['type'], { tag: string; tagClass: string; filter: FilterType }> = {
  youtube: { tag: 'YT', tagClass: 'yt', filter: 'video' },
  video: { tag: 'VIDEO', tagClass: 'vid', filter: 'video' },
  audio: { tag: 'AUDIO', tagClass: 'aud', filter: 'audio' },
  pdf: { tag: 'PDF', tagClass: 'pdf-tag', filter: 'docs' },
  log: { tag: 'LOG', tagClass: 'log-tag', filter: 'log' },
};

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const list = () => document.getElementById('image-list');

/** Fills "image-panel" with its header, tabs, list and empty note (once). */
export function buildPanel(): void {
  const panel = document.getElementById('image-panel');
  if (!panel || document.getElementById('image-list')) return;
  const header = el('div', 'panel-header');
  const title = el('span', 'panel-title', 'Media');
  const count = el('span', 'image-count', '0');
  count.id = 'image-count';
  const spacer = el('span', 'panel-spacer');
  // No installed face draws "⛶": the icon font's full-screen mark stands for it.
  const full = el('button', 'panel-btn');
  full.appendChild(el('i', 'icon-maximize'));
  full.id = 'btn-panel-fullscreen';
  full.title = 'Toggle fullscreen';
  full.addEventListener('click', toggleFullscreen);
  const clear = el('button', 'panel-btn', 'Clear');
  clear.id = 'btn-clear-images';
  clear.addEventListener('click', clearPanel);
  header.append(title, count, spacer, full, clear);
  const tabs = el('div', 'panel-tabs');
  for (const [filter, label] of TABS) {
    const tab = el('button', filter === currentFilter ? 'panel-tab active' : 'panel-tab', label);
    tab.dataset.filter = filter;
    tab.addEventListener('click', () => filterPanelCards(filter));
    tabs.appendChild(tab);
  }
  const items = el('div', 'image-list');
  items.id = 'image-list';
  const empty = el('div', 'image-empty');
  empty.id = 'image-empty';
  empty.append(el('div', '', 'Paste, drag-drop, or upload media.'), el('div', 'image-empty-sub', 'Detected links and files appear here.'));
  panel.replaceChildren(header, tabs, items, empty);
  panel.addEventListener('transitionend', (ev) => {
    if (ev.target === panel && ev.propertyName === 'width') sendResize();
  });
}

export function togglePanel(forceOpen?: boolean): void {
  panelOpen = forceOpen === undefined ? !panelOpen : forceOpen;
  document.getElementById('image-panel')?.classList.toggle('open', panelOpen);
  document.getElementById('btn-toggle-panel')?.classList.toggle('active', panelOpen);
  sendResize();
}

function toggleFullscreen(): void {
  const panel = document.getElementById('image-panel');
  if (!panel) return;
  const full = panel.classList.toggle('fullscreen');
  if (!full) {
    setTimeout(() => {
      fitTerminal();
      if (window.transport?.isConnected) window.transport.send({ type: 'resize', cols: terminal.cols, rows: terminal.rows });
    }, 50);
  }
}

function filterTypeOf(card: Element): FilterType {
  const own = (card as HTMLElement).dataset.filterType as FilterType | undefined;
  if (own) return own;
  return 'images';
}

export function filterPanelCards(filter: PanelFilter = currentFilter): void {
  currentFilter = filter;
  for (const tab of Array.from(document.querySelectorAll('#image-panel .panel-tab'))) {
    tab.classList.toggle('active', (tab as HTMLElement).dataset.filter === filter);
  }
  const items = list();
  if (!items) return;
  for (const card of Array.from(items.children)) {
    (card as HTMLElement).style.display = filter === 'all' || filterTypeOf(card) === filter ? '' : 'none';
  }
}

/** The count after a media card came or went: every card in the list. */
export function updateMediaCount(): void {
  const count = document.getElementById('image-count');
  const items = list();
  if (count && items) count.textContent = String(items.children.length);
}

function showEmptyNote(show: boolean): void {
  const empty = document.getElementById('image-empty');
  if (empty) empty.style.display = show ? '' : 'none';
}

/** Count, empty note and filter after cards of another area came or went. */
export function refreshMediaPanel(): void {
  const items = list();
  updateMediaCount();
  showEmptyNote(!items || items.children.length === 0);
  filterPanelCards();
}

function stopPlayers(card: Element): void {
  for (const media of Array.from(card.querySelectorAll('audio, video'))) (media as HTMLMediaElement).pause();
}

function thumbnailOf(record: MediaCardRecord): HTMLElement {
  const thumb = el('div', `media-thumb thumb-${record.type}`);
  if (record.type === 'youtube') {
    const id = youtubeId(record.src);
    if (id) {
      const img = el('img', 'yt-thumb');
      img.alt = '';
      img.loading = 'lazy';
      img.src = youtubeThumbnail(id);
      thumb.appendChild(img);
    }
    thumb.appendChild(el('span', 'media-play', '▶'));
    thumb.addEventListener('click', () => thumb.replaceChildren(youtubeFrame(record.src)), { once: true });
  } else if (record.type === 'video') {
    thumb.appendChild(el('span', 'media-play', '▶'));
    thumb.addEventListener(
      'click',
      () => {
        const video = el('video', 'media-card-video');
        video.controls = true;
        video.autoplay = true;
        video.src = record.src;
        thumb.replaceChildren(video);
        thumb.classList.add('playing');
      },
      { once: true },
    );
  } else if (record.type === 'audio') {
    createWaveformPlayer(thumb, record.src);
  } else {
    // An icon-font mark, so the document symbol takes the card's colour.
    thumb.appendChild(el('i', 'media-doc icon-file-text'));
    thumb.addEventListener('click', () => {
      if (record.type === 'pdf') openMediaPlayer('pdf', record.src, record.title);
      else hooks.openLogViewer(record);
    });
  }
  return thumb;
}

export function addMediaCard(record: MediaCardRecord): void {
  const items = list();
  if (!items) return;
  const look = CARD_LOOK[record.type];
  const card = el('div', 'media-card');
  card.dataset.filterType = look.filter;
  card.dataset.src = record.src;
  const thumb = thumbnailOf(record);
  const info = el('div', 'media-info');
  const name = el('span', 'media-name', record.title);
  name.title = record.title;
  const tag = el('span', `media-tag ${look.tagClass}`, look.tag);
  const remove = el('button', 'media-remove', '×');
  remove.title = 'Remove';
  remove.addEventListener('click', (ev) => {
    ev.stopPropagation();
    stopPlayers(card);
    card.remove();
    addedMediaUrls.delete(record.src);
    updateMediaCount();
    if (items.children.length === 0) showEmptyNote(true);
  });
  info.append(name, tag, remove);
  // The waveform player sits inside the card, under its name.
  if (record.type === 'audio') {
    card.classList.add('audio-card');
    card.append(info, thumb);
  }
  else card.append(thumb, info);
  items.prepend(card);
  showEmptyNote(false);
  updateMediaCount();
  filterPanelCards();
  if (!panelOpen) togglePanel(true);
}

function clearPanel(): void {
  const items = list();
  if (items) {
    for (const card of Array.from(items.children)) stopPlayers(card);
    items.replaceChildren();
  }
  hooks.clearImages();
  addedMediaUrls.clear();
  const count = document.getElementById('image-count');
  if (count) count.textContent = '0';
  showEmptyNote(true);
  if (!window.__ORVEX__) void window.apiFetch?.('/api/images', { method: 'DELETE' }).catch(() => null);
}
