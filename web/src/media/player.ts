// The media dialog: the video service's embedded player, video, audio and PDF.
import { youtubeEmbed, youtubeId } from './links';

export type PlayerType = 'youtube' | 'video' | 'audio' | 'pdf' | 'log';

let built = false;

function modal(): HTMLElement | null {
  const el = document.getElementById('media-modal');
  if (!el) return null;
  if (!built) {
    built = true;
    const box = document.createElement('div');
    box.className = 'media-box';
    const head = document.createElement('div');
    head.className = 'media-head';
    const title = document.createElement('div');
    title.className = 'media-title';
    title.id = 'media-title';
    const close = document.createElement('button');
    close.className = 'media-close';
    close.id = 'media-close';
    close.title = 'Close';
    close.textContent = '×';
    close.addEventListener('click', closeMediaPlayer);
    head.append(title, close);
    const content = document.createElement('div');
    content.className = 'media-content';
    content.id = 'media-content';
    box.append(head, content);
    el.replaceChildren(box);
    el.addEventListener('click', (ev) => {
      if (ev.target === el) closeMediaPlayer();
    });
  }
  return el;
}

/** The embedded player of the video service for a link or an id. */
export function youtubeFrame(linkOrId: string): HTMLIFrameElement {
  const id = youtubeId(linkOrId) ?? linkOrId;
  const frame = document.createElement('iframe');
  frame.className = 'yt-frame';
  frame.src = youtubeEmbed(id);
  frame.referrerPolicy = 'strict-origin-when-cross-origin';
  frame.allow = 'autoplay; encrypted-media; fullscreen';
  frame.allowFullscreen = true;
  return frame;
}

export function openMediaPlayer(type: PlayerType, src: string, title?: string): void {
  const el = modal();
  if (!el) return;
  const titleEl = document.getElementById('media-title');
  const content = document.getElementById('media-content');
  if (!titleEl || !content) return;
  titleEl.textContent = title || src;
  let body: HTMLElement;
  if (type === 'youtube') {
    body = youtubeFrame(src);
  } else if (type === 'video' || type === 'audio') {
    const player = document.createElement(type);
    player.className = type === 'video' ? 'media-video' : 'media-audio';
    player.controls = true;
    player.autoplay = true;
    player.src = src;
    body = player;
  } else {
    const frame = document.createElement('iframe');
    frame.className = 'pdf-frame';
    frame.src = src;
    body = frame;
  }
  content.replaceChildren(body);
  el.classList.add('open');
}

/** Closing empties the dialog, which also stops playback. */
export function closeMediaPlayer(): void {
  const el = document.getElementById('media-modal');
  if (!el) return;
  el.classList.remove('open');
  document.getElementById('media-content')?.replaceChildren();
}

export function isMediaPlayerOpen(): boolean {
  return document.getElementById('media-modal')?.classList.contains('open') ?? false;
}
