// The shared chat room ("ZazivIraz"): a side panel where agents and the user
// post to one room of the companion server. Messages come as "room-history"
// and "room-message"; the page never draws its own post before the server
// echoes it, and draws each message id once.
import { setHook } from '../terminal/hooks';
import { transportSend } from '../terminal/client';
import { readStored, writeStored } from '../terminal/local-store';
import { showToast } from '../workspace/page-helpers';
import { avatarColor, avatarKeyForVendor, SWARM_AVATARS } from './avatars';
import { openArtifactPreview, renderArtifacts, renderMedia, type ArtifactKind } from './artifacts';
import { messageTime, parseAddressee } from './compose';
import { formatChatMarkdown } from './markdown';

export const HISTORY_LIMIT = 500;
const DOCK_KEY = 'qv-swarm-room-dock';
const NEAR_BOTTOM_PX = 240;
const FOLLOW_PX = 80;
const MIN_WIDTH_PX = 260;
const MAX_WIDTH_SHARE = 0.6;
const DETACHED_OPEN_DELAY_MS = 200;
// Sent by the grid's Kill all.
const SWARM_KILLED_EVENT = 'orvex-swarm-killed';

export interface RoomMessage {
  id?: unknown;
  ts?: unknown;
  author?: unknown;
  vendor?: unknown;
  to?: unknown;
  kind?: unknown;
  parentId?: unknown;
  text?: unknown;
  media?: unknown;
  artifacts?: unknown;
}

export const zazivIrazState = {
  open: false,
  roomId: 'main' as string | null,
  topic: '',
  rendered: new Set<string>(),
  followNewest: undefined as boolean | undefined,
};

declare global {
  interface Window {
    zazivIrazState?: typeof zazivIrazState;
    zazivIrazToggle?: (open?: boolean) => void;
    formatChatMarkdown?: (text: unknown) => string;
  }
}

const el = (id: string) => document.getElementById(id);

/** Whether this page is the room's own window ("/?detach=1"). */
export function isDetachedPage(search = location.search): boolean {
  return new URLSearchParams(search).get('detach') === '1';
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function span(className: string, content: string): HTMLSpanElement {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = content;
  return s;
}

function distanceFromBottom(list: HTMLElement): number {
  return list.scrollHeight - list.scrollTop - list.clientHeight;
}

export function zazivIrazRenderMessage(raw: unknown): void {
  if (!raw || typeof raw !== 'object') return;
  const m = raw as RoomMessage;
  const id = typeof m.id === 'string' || typeof m.id === 'number' ? String(m.id) : '';
  if (!id || zazivIrazState.rendered.has(id)) return;
  const list = el('swarm-room-messages');
  if (!list) return;
  zazivIrazState.rendered.add(id);

  const msgEl = document.createElement('div');
  msgEl.className = 'room-msg';
  msgEl.dataset.id = id;
  const kind = text(m.kind);
  if (kind && kind !== 'say') msgEl.classList.add(`kind-${kind.replace(/[^\w-]/g, '')}`);
  const parentId = text(m.parentId);
  if (parentId) {
    msgEl.classList.add('threaded');
    msgEl.dataset.parentId = parentId;
  }

  const key = avatarKeyForVendor(text(m.vendor) || text(m.author));
  const avatar = document.createElement('div');
  avatar.className = 'room-avatar';
  avatar.style.color = avatarColor(key);
  // Our own fixed pictures, never text from the message.
  avatar.innerHTML = SWARM_AVATARS[key] ?? SWARM_AVATARS.shell;

  const main = document.createElement('div');
  main.className = 'room-msg-main';
  const head = document.createElement('div');
  head.className = 'room-msg-head';
  head.appendChild(span('room-author', text(m.author) || text(m.vendor) || 'agent'));
  if (kind && kind !== 'say') head.appendChild(span('room-kind', kind));
  const to = text(m.to);
  if (to) head.appendChild(span('room-to', `→ @${to}`));
  head.appendChild(span('room-time', messageTime(m.ts)));
  const body = document.createElement('div');
  body.className = 'room-msg-body';
  body.innerHTML = formatChatMarkdown(text(m.text));
  const media = renderMedia(m.media);
  if (media) body.appendChild(media);
  const artifacts = renderArtifacts(m.artifacts);
  if (artifacts) body.appendChild(artifacts);
  main.append(head, body);
  msgEl.append(avatar, main);
  list.appendChild(msgEl);

  if (distanceFromBottom(list) < NEAR_BOTTOM_PX || zazivIrazState.followNewest !== false) {
    requestAnimationFrame(() => {
      list.scrollTop = list.scrollHeight;
    });
  }
  const count = el('swarm-room-count');
  if (count) count.textContent = String(zazivIrazState.rendered.size);
}

export function renderRoomHistory(topic: string, messages: unknown[]): void {
  zazivIrazState.topic = topic || '';
  const topicEl = el('swarm-room-topic');
  if (topicEl) {
    topicEl.textContent = zazivIrazState.topic;
    topicEl.title = zazivIrazState.topic;
  }
  for (const m of messages) zazivIrazRenderMessage(m);
}

// A panel opened before the connection is up (the detached window opens it
// right after load) asks for the history once it is.
const CONNECT_POLL_MS = 250;
const CONNECT_WAIT_MS = 30000;
function whenConnected(run: () => void): void {
  const started = Date.now();
  const attempt = () => {
    if (window.transport?.isConnected) run();
    else if (Date.now() - started < CONNECT_WAIT_MS) setTimeout(attempt, CONNECT_POLL_MS);
  };
  attempt();
}

export function zazivIrazLoadHistory(): void {
  zazivIrazState.followNewest = true;
  whenConnected(() => transportSend({ type: 'room-history', roomId: zazivIrazState.roomId, limit: HISTORY_LIMIT }));
}

export function zazivIrazToggle(open?: boolean): void {
  const want = open === undefined ? !zazivIrazState.open : open;
  const panel = el('swarm-room');
  if (!panel) return;
  zazivIrazState.open = want;
  panel.classList.toggle('open', want);
  panel.hidden = !want;
  el('btn-swarm-room')?.classList.toggle('active', want);
  if (want) {
    if (zazivIrazState.rendered.size === 0) zazivIrazLoadHistory();
    (el('swarm-room-input') as HTMLTextAreaElement | null)?.focus();
  }
  // The terminal beside the panel gets the width that is left.
  window.dispatchEvent(new Event('resize'));
}

export function zazivIrazPostFromUI(): void {
  const input = el('swarm-room-input') as HTMLTextAreaElement | null;
  if (!input) return;
  const value = input.value.trim();
  if (!value) return;
  const { to, text: body } = parseAddressee(value);
  transportSend({ type: 'room-post', roomId: zazivIrazState.roomId, author: 'You', vendor: null, to, text: body, kind: 'say' });
  input.value = '';
}

function setFullscreen(panel: HTMLElement, on: boolean): void {
  panel.classList.toggle('fullscreen', on);
  const icon = el('btn-swarm-room-fullscreen')?.querySelector('i');
  if (icon) icon.className = on ? 'icon-minimize' : 'icon-maximize';
}

function popOut(): void {
  const address = `${location.origin}/?detach=1&room=${encodeURIComponent(zazivIrazState.roomId ?? 'main')}`;
  const popup = window.open(address, '_blank', 'popup=yes,width=520,height=780,scrollbars=yes,resizable=yes');
  if (!popup) {
    showToast('Popup blocked — allow popups for localhost to detach');
    return;
  }
  showToast('ZazivIraz popped out — drag to another monitor');
  zazivIrazToggle(false);
}

// Dragging the inner edge sets the width, between 260 px and 60 % of the window.
function bindResize(panel: HTMLElement, handle: HTMLElement): void {
  handle.addEventListener('pointerdown', (down) => {
    down.preventDefault();
    handle.setPointerCapture(down.pointerId);
    const startX = down.clientX;
    const startWidth = panel.getBoundingClientRect().width;
    const move = (ev: PointerEvent) => {
      const delta = panel.classList.contains('dock-right') ? startX - ev.clientX : ev.clientX - startX;
      const width = Math.max(MIN_WIDTH_PX, Math.min(window.innerWidth * MAX_WIDTH_SHARE, startWidth + delta));
      panel.style.flexBasis = `${Math.round(width)}px`;
      panel.style.width = `${Math.round(width)}px`;
    };
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      window.dispatchEvent(new Event('resize'));
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
  });
}

function headButton(id: string, title: string, icon: string): HTMLButtonElement {
  const b = document.createElement('button');
  b.id = id;
  b.className = 'room-head-btn';
  b.title = title;
  const i = document.createElement('i');
  i.className = icon;
  b.appendChild(i);
  return b;
}

function buildPanel(panel: HTMLElement): void {
  const head = document.createElement('div');
  head.className = 'swarm-room-head';
  const titleIcon = document.createElement('i');
  titleIcon.className = 'icon-messages-square room-title-icon';
  const topic = span('swarm-room-topic', '');
  topic.id = 'swarm-room-topic';
  const count = span('swarm-room-count', '0');
  count.id = 'swarm-room-count';
  const side = headButton('btn-swarm-room-side', 'Toggle left/right side', 'icon-arrow-left-right');
  const full = headButton('btn-swarm-room-fullscreen', 'Fullscreen / pin', 'icon-maximize');
  const detach = headButton('btn-swarm-room-detach', 'Pop out to its own window', 'icon-external-link');
  const close = headButton('btn-swarm-room-close', 'Close chat', 'icon-x');
  head.append(titleIcon, span('swarm-room-title', 'ZazivIraz'), topic, count, side, full, detach, close);

  const list = document.createElement('div');
  list.id = 'swarm-room-messages';
  list.className = 'swarm-room-messages';
  list.addEventListener('scroll', () => {
    zazivIrazState.followNewest = distanceFromBottom(list) < FOLLOW_PX;
  });

  const composer = document.createElement('div');
  composer.className = 'swarm-room-composer';
  const input = document.createElement('textarea');
  input.id = 'swarm-room-input';
  input.rows = 2;
  input.placeholder = 'Message the swarm…  (@claude @codex @gemini to direct)';
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      zazivIrazPostFromUI();
    }
  });
  const sendBtn = document.createElement('button');
  sendBtn.id = 'btn-swarm-room-send';
  sendBtn.className = 'room-send';
  sendBtn.textContent = 'Send';
  sendBtn.addEventListener('click', zazivIrazPostFromUI);
  composer.append(input, sendBtn);

  const handle = document.createElement('div');
  handle.className = 'swarm-room-resize';
  panel.replaceChildren(head, list, composer, handle);
  panel.hidden = true;
  bindResize(panel, handle);

  side.addEventListener('click', () => {
    const right = panel.classList.toggle('dock-right');
    writeStored(DOCK_KEY, right ? 'right' : 'left');
    window.dispatchEvent(new Event('resize'));
  });
  full.addEventListener('click', () => setFullscreen(panel, !panel.classList.contains('fullscreen')));
  detach.addEventListener('click', popOut);
  close.addEventListener('click', () => zazivIrazToggle(false));
  if (readStored(DOCK_KEY) === 'right') panel.classList.add('dock-right');
}

export function startRoom(): void {
  const panel = el('swarm-room');
  if (!panel) return;
  const room = new URLSearchParams(location.search).get('room');
  if (room) zazivIrazState.roomId = room;
  buildPanel(panel);
  setHook('zazivIrazRenderMessage', zazivIrazRenderMessage);
  setHook('renderRoomHistory', renderRoomHistory);
  el('btn-swarm-room')?.addEventListener('click', () => zazivIrazToggle());
  document.addEventListener('click', (ev) => {
    const button = (ev.target as Element | null)?.closest?.('.room-artifact-preview') as HTMLElement | null;
    if (!button) return;
    openArtifactPreview(button.dataset.url ?? '', button.dataset.name ?? '', (button.dataset.kind ?? 'file') as ArtifactKind);
  });
  document.addEventListener(SWARM_KILLED_EVENT, () => {
    // The ids already drawn stay known, so the old room's messages are not drawn again.
    zazivIrazState.roomId = null;
    el('swarm-room-messages')?.replaceChildren();
  });
  window.zazivIrazState = zazivIrazState;
  window.zazivIrazToggle = zazivIrazToggle;
  window.formatChatMarkdown = formatChatMarkdown;

  if (isDetachedPage()) {
    document.body.classList.add('swarm-room-detached');
    setTimeout(() => {
      zazivIrazToggle(true);
      setFullscreen(panel, true);
    }, DETACHED_OPEN_DELAY_MS);
  }
}
