// What a room message carries besides its text: media (pictures, videos,
// documents, links) and the files agents deliver ("artifacts"), with a
// preview overlay. Only safe addresses become links or sources.
import { apiBase } from '../workspace/sidecar';
import { chatEscape, formatChatMarkdown, safeUrl } from './markdown';

export type ArtifactKind = 'html' | 'md' | 'image' | 'video' | 'json' | 'text' | 'file';

export interface MediaItem {
  type?: string;
  url?: string;
  title?: string;
}
export interface Artifact {
  name?: string;
  url?: string;
  size?: number;
  mime?: string;
}

export const ARTIFACT_ICON: Record<ArtifactKind, string> = {
  html: '\u{1F310}',
  md: '\u{1F4DD}',
  image: '\u{1F5BC}\u{FE0F}',
  video: '\u{1F3AC}',
  json: '\u{1F4CA}',
  text: '\u{1F4C4}',
  file: '\u{1F4C4}',
};
const PREVIEWABLE = new Set<ArtifactKind>(['html', 'md', 'image', 'json', 'text']);

export function artifactKind(name: unknown, mime: unknown): ArtifactKind {
  const n = typeof name === 'string' ? name.toLowerCase() : '';
  const t = typeof mime === 'string' ? mime.toLowerCase() : '';
  const ends = (...exts: string[]) => exts.some((e) => n.endsWith(e));
  if (t.includes('html') || ends('.html', '.htm')) return 'html';
  if (t.includes('markdown') || ends('.md', '.markdown')) return 'md';
  if (t.startsWith('image/') || ends('.png', '.jpg', '.jpeg', '.gif', '.webp', '.svg')) return 'image';
  if (t.startsWith('video/') || ends('.mp4', '.webm', '.mov')) return 'video';
  if (t.includes('json') || ends('.json')) return 'json';
  if (t === 'text/plain' || ends('.txt', '.log')) return 'text';
  return 'file';
}

export function isPreviewable(kind: ArtifactKind): boolean {
  return PREVIEWABLE.has(kind);
}

/** The 11-character video id of a video-service address, or null. */
export function youtubeId(url: string): string | null {
  const m = /(?:v=|youtu\.be\/|embed\/)([\w-]{11})(?![\w-])/.exec(url);
  return m ? m[1] : null;
}

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function newWindowLink(href: string, text: string, className?: string): HTMLAnchorElement {
  const a = make('a', className, text);
  a.href = href;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  return a;
}

export function renderMedia(items: unknown): HTMLElement | null {
  if (!Array.isArray(items) || items.length === 0) return null;
  const column = make('div', 'room-media');
  for (const raw of items as MediaItem[]) {
    if (!raw || typeof raw !== 'object') continue;
    const url = safeUrl(raw.url);
    const title = typeof raw.title === 'string' && raw.title ? raw.title : String(raw.url ?? '');
    if (!url) {
      // An address the room does not open is shown, not followed.
      column.appendChild(make('div', 'room-media-text', title === String(raw.url ?? '') ? title : `${title} (${String(raw.url ?? '')})`));
      continue;
    }
    switch (raw.type) {
      case 'image': {
        const img = make('img', 'room-media-image');
        img.loading = 'lazy';
        img.alt = title;
        img.src = url;
        img.addEventListener('click', () => window.open(url, '_blank', 'noopener,noreferrer'));
        column.appendChild(img);
        break;
      }
      case 'youtube': {
        const id = youtubeId(url);
        if (!id) {
          column.appendChild(newWindowLink(url, `▶ ${title}`, 'room-media-link'));
          break;
        }
        const frame = make('iframe', 'room-media-youtube');
        frame.src = `https://www.youtube-nocookie.com/embed/${id}`;
        frame.allow = 'encrypted-media; fullscreen';
        frame.allowFullscreen = true;
        frame.title = title;
        column.appendChild(frame);
        break;
      }
      case 'video': {
        const video = make('video', 'room-media-video');
        video.controls = true;
        video.preload = 'metadata';
        video.src = url;
        column.appendChild(video);
        break;
      }
      case 'pdf':
        column.appendChild(newWindowLink(url, `\u{1F4C4} ${title}`, 'room-media-link'));
        break;
      default:
        column.appendChild(newWindowLink(url, `\u{1F517} ${title}`, 'room-media-link'));
    }
  }
  return column;
}

export function renderArtifacts(items: unknown): HTMLElement | null {
  if (!Array.isArray(items) || items.length === 0) return null;
  const list = make('div', 'room-artifacts');
  for (const raw of items as Artifact[]) {
    if (!raw || typeof raw !== 'object') continue;
    const kind = artifactKind(raw.name, raw.mime);
    const name = typeof raw.name === 'string' && raw.name ? raw.name : 'artifact';
    // A saved file's address is the companion server's, which in the desktop
    // window is not the page's own.
    const base = apiBase();
    const url = base ? safeUrl(raw.url, `${base}/`) : safeUrl(raw.url);
    const card = make('div', 'room-artifact');
    card.appendChild(make('span', 'room-artifact-icon', ARTIFACT_ICON[kind]));
    const info = make('div', 'room-artifact-info');
    info.appendChild(make('div', 'room-artifact-name', name));
    const size = typeof raw.size === 'number' && raw.size ? ` · ${(raw.size / 1024).toFixed(1)} KB` : '';
    info.appendChild(make('div', 'room-artifact-meta', `${typeof raw.mime === 'string' ? raw.mime : ''}${size}`));
    card.appendChild(info);
    if (url && isPreviewable(kind)) {
      const preview = make('button', 'room-artifact-preview', 'Preview');
      preview.dataset.url = url;
      preview.dataset.name = name;
      preview.dataset.kind = kind;
      card.appendChild(preview);
    }
    if (url) {
      const open = newWindowLink(url, '↗', 'room-artifact-open');
      open.title = 'Open in new tab';
      card.appendChild(open);
    }
    list.appendChild(card);
  }
  return list;
}

let overlay: HTMLElement | null = null;
function onPreviewKey(ev: KeyboardEvent): void {
  if (ev.key === 'Escape') closeArtifactPreview();
}

export function closeArtifactPreview(): void {
  overlay?.remove();
  overlay = null;
  document.removeEventListener('keydown', onPreviewKey, true);
}

export function openArtifactPreview(url: string, name: string, kind: ArtifactKind): void {
  closeArtifactPreview();
  const safe = safeUrl(url);
  if (!safe) return;
  const backdrop = make('div', 'room-preview-backdrop');
  backdrop.dataset.keyLayer = 'dialog';
  const dialog = make('div', 'room-preview');
  const head = make('div', 'room-preview-head');
  head.appendChild(make('span', 'room-preview-name', name || 'artifact'));
  head.appendChild(newWindowLink(safe, 'Open ↗', 'room-preview-open'));
  const close = make('button', 'room-preview-close', '×');
  close.title = 'Close (Esc)';
  close.addEventListener('click', closeArtifactPreview);
  head.appendChild(close);
  const body = make('div', 'room-preview-body');
  dialog.append(head, body);
  backdrop.appendChild(dialog);
  backdrop.addEventListener('click', (ev) => {
    if (ev.target === backdrop) closeArtifactPreview();
  });
  document.body.appendChild(backdrop);
  overlay = backdrop;
  document.addEventListener('keydown', onPreviewKey, true);

  if (kind === 'html') {
    const frame = make('iframe', 'room-preview-frame');
    // Scripts of an agent's page run, but never with the page's own origin.
    frame.setAttribute('sandbox', 'allow-scripts allow-forms allow-popups');
    frame.src = safe;
    body.appendChild(frame);
    return;
  }
  if (kind === 'image') {
    const img = make('img', 'room-preview-image');
    img.src = safe;
    img.alt = name;
    body.appendChild(img);
    return;
  }
  body.textContent = 'Loading…';
  fetch(safe)
    .then((res) => res.text())
    .then((text) => {
      if (overlay !== backdrop) return;
      if (kind === 'md') {
        body.innerHTML = `<div class="room-preview-md">${formatChatMarkdown(text)}</div>`;
        return;
      }
      let shown = text;
      if (kind === 'json') {
        try {
          shown = JSON.stringify(JSON.parse(text), null, 2);
        } catch {
          shown = text;
        }
      }
      body.replaceChildren(make('pre', 'room-preview-text', shown));
    })
    .catch((err) => {
      if (overlay !== backdrop) return;
      body.innerHTML = `<div class="room-preview-error">Failed to load: ${chatEscape(err instanceof Error ? err.message : err)}</div>`;
    });
}
