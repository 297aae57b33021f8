// Images reach the page by pasting, the toolbar's paste and upload buttons and
// drops; each goes to the transport as "save-image", and its "image-saved"
// answer numbers it, shows it as a card and, when asked, queues it for the
// assistant.
import { detectNative, invoke } from '../terminal/bridge';
import { hooks, setHook, type ImageRecord } from '../terminal/hooks';
import type { ServerMessage } from '../terminal/protocol';
import { WsTransport } from '../terminal/transport';
import { IS_MAC, terminal } from '../terminal/terminal-view';
import { copyToClipboard, formatSize, showToast } from '../workspace/page-helpers';
import { apiFetch } from '../workspace/sidecar';
import { imageRequestId } from './formats';
import { el, placeCard } from './panel';

export interface CachedImage extends ImageRecord {
  base64: string | null;
}

export const pendingImageRequests = new Map<string, { base64: string; attachToAI: boolean }>();
export let imageCounter = 0;
export const imageCache = new Map<number, CachedImage>();
export const images: ImageRecord[] = [];
let requestCount = 0;
let lastClipboardFingerprint = '';

function connected(): boolean {
  return !!window.transport && window.transport.isConnected;
}

function send(msg: { type: string; [k: string]: unknown }): void {
  window.transport?.send(msg);
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// The companion server stores images up to its limit and answers a larger one
// with this error; one whose Base64 text passes the WebSocket's frame cap
// would instead close the connection, so the page refuses it before sending.
export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;
export const IMAGE_TOO_LARGE = 'Image not saved: Image too large (limit 10 MB)';

export async function sendImageToServer(file: Blob, options: { attachToAI?: boolean } = {}): Promise<void> {
  if (file.size > MAX_IMAGE_BYTES && window.transport instanceof WsTransport) {
    showToast(IMAGE_TOO_LARGE, { failure: true });
    return;
  }
  const dataUrl = await readAsDataUrl(file);
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  requestCount += 1;
  const requestId = imageRequestId(Date.now(), requestCount);
  pendingImageRequests.set(requestId, { base64, attachToAI: !!options.attachToAI });
  if (!connected()) return;
  send({ type: 'save-image', requestId, data: base64, mimeType: file.type || 'image/png' });
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function onImageSaved(msg: ServerMessage): void {
  const requestId = text(msg.requestId);
  const pending = pendingImageRequests.get(requestId);
  pendingImageRequests.delete(requestId);
  imageCounter += 1;
  const n = imageCounter;
  const record: ImageRecord = {
    url: text(msg.url),
    filepath: text(msg.filepath),
    filename: text(msg.filename),
    size: typeof msg.size === 'number' ? msg.size : 0,
  };
  imageCache.set(n, { base64: pending ? pending.base64 : null, ...record });
  if (pending?.attachToAI) {
    hooks.queueAIAttachment({ id: requestId || `saved-${n}`, base64: pending.base64, ...record });
  }
  addImageCard(record);
  showToast(`Image #${n} saved`);
}

async function copyImage(url: string): Promise<void> {
  try {
    let blob = await (await fetch(url)).blob();
    // The clipboard takes PNG everywhere; other types are redrawn as PNG.
    if (blob.type !== 'image/png') {
      const bitmap = await createImageBitmap(blob);
      const canvas = el('canvas', { width: bitmap.width, height: bitmap.height });
      canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
      blob = await new Promise<Blob>((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no png'))), 'image/png'));
    }
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    showToast('Image copied to clipboard');
  } catch {
    showToast('Failed to copy image');
  }
}

export function addImageCard(record: ImageRecord): void {
  images.unshift(record);
  const card = el('div', { className: 'image-card' });
  card.dataset.filterType = 'images';
  card.dataset.filename = record.filename;
  const img = el('img', { src: record.url, alt: record.filename, loading: 'lazy' });
  img.addEventListener('click', () => openImageModal(record.url, record.filename));
  const info = el(
    'div',
    { className: 'image-info' },
    el('span', { className: 'image-name', textContent: record.filename, title: record.filepath }),
    // Cards from a printed path, or a screenshot that gave none, carry 0 for a size nobody knows: "0 B" would be wrong.
    el('span', { className: 'image-size', textContent: record.size > 0 ? formatSize(record.size) : '' }),
  );
  const button = (label: string, title: string, action: () => void, className = '') => {
    const b = el('button', { textContent: label, title, className });
    b.addEventListener('click', (ev) => {
      ev.stopPropagation();
      action();
    });
    return b;
  };
  const actions = el(
    'div',
    { className: 'image-actions' },
    button('Path', 'Copy file path', () => void copyToClipboard(record.filepath)),
    button('URL', 'Copy HTTP URL', () => void copyToClipboard(location.origin + record.url)),
    button('Copy', 'Copy image to clipboard', () => void copyImage(record.url)),
    button('Insert', 'Insert path into terminal', () => {
      if (connected()) send({ type: 'input', data: `${record.filepath} ` });
      terminal.focus();
    }),
    button('X', 'Delete this image', () => deleteImageCard(card, record), 'del'),
  );
  card.append(img, info, actions);
  placeCard(card);
}

function deleteImageCard(card: HTMLElement, record: ImageRecord): void {
  card.remove();
  for (let i = images.length - 1; i >= 0; i -= 1) if (images[i].filename === record.filename) images.splice(i, 1);
  hooks.refreshMediaPanel();
  if (!detectNative()) void apiFetch(`/api/images/${encodeURIComponent(record.filename)}`, { method: 'DELETE' }).catch(() => {});
}

// The media panel's "Clear" empties the list and the stored images itself;
// the records go with them.
function forgetImages(): void {
  images.length = 0;
}

// ---- Image dialog ----------------------------------------------------------------

function modalParts(): { modal: HTMLElement; img: HTMLImageElement; label: HTMLElement } | null {
  const modal = document.getElementById('image-modal');
  if (!modal) return null;
  if (!document.getElementById('modal-img')) {
    modal.append(el('img', { id: 'modal-img', alt: '' }), el('div', { id: 'modal-label', className: 'modal-label' }));
    modal.addEventListener('click', closeImageModal);
  }
  return { modal, img: document.getElementById('modal-img') as HTMLImageElement, label: document.getElementById('modal-label')! };
}

export function openImageModal(url: string, label: string): void {
  const parts = modalParts();
  if (!parts) return;
  parts.img.src = url;
  parts.label.textContent = label;
  parts.modal.classList.add('open');
}

export function closeImageModal(): void {
  const parts = modalParts();
  if (!parts) return;
  parts.modal.classList.remove('open');
  parts.img.removeAttribute('src');
}

// ---- Paste and the toolbar buttons ----------------------------------------------

function onPaste(ev: ClipboardEvent): void {
  const items = ev.clipboardData?.items;
  if (!items) return;
  for (const item of Array.from(items)) {
    if (item.kind === 'file' && item.type.startsWith('image/')) {
      const file = item.getAsFile();
      if (file) void sendImageToServer(file);
      return;
    }
  }
}

function base64ToFile(base64: string, name: string, type: string): File {
  const bin = atob(base64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
  return new File([bytes], name, { type });
}

// The desktop window on macOS: the system clipboard's image through the native side.
async function onMacControlV(ev: KeyboardEvent): Promise<void> {
  if (!ev.ctrlKey || ev.metaKey || ev.altKey || ev.shiftKey || ev.repeat || ev.key.toLowerCase() !== 'v') return;
  try {
    const base64 = await invoke<string | null>('clipboard_read_image_png_base64', {});
    if (!base64) return;
    const fingerprint = `${base64.length}|${base64.slice(0, 120)}`;
    if (fingerprint === lastClipboardFingerprint) return;
    lastClipboardFingerprint = fingerprint;
    await sendImageToServer(base64ToFile(base64, `paste-${Date.now()}.png`, 'image/png'));
  } catch {
    // nothing to paste
  }
}

async function pasteFromButton(): Promise<void> {
  if (!navigator.clipboard || typeof navigator.clipboard.read !== 'function') {
    showToast('Clipboard API not available — use Ctrl+V to paste images');
    return;
  }
  let items: ClipboardItems;
  try {
    items = await navigator.clipboard.read();
  } catch {
    showToast('Clipboard blocked — copy an image then press Ctrl+V');
    return;
  }
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (type) {
      await sendImageToServer(await item.getType(type));
      return;
    }
  }
  showToast('No image in clipboard — try Ctrl+V instead');
}

// ---- Start-up --------------------------------------------------------------------

async function loadStoredImages(): Promise<void> {
  try {
    const response = await apiFetch('/api/images');
    if (!response || !response.ok) return;
    const list = (await response.json()) as ImageRecord[] | null;
    if (!Array.isArray(list)) return;
    for (let i = list.length - 1; i >= 0; i -= 1) addImageCard(list[i]);
  } catch {
    // the list is a convenience: the page works without it
  }
}

export function startImages(): void {
  // The assistant sends its attachments through the same road.
  (window as unknown as { sendImageToServer: typeof sendImageToServer }).sendImageToServer = sendImageToServer;
  setHook('imageSaved', onImageSaved);
  setHook('addImageCard', addImageCard);
  setHook('openImageModal', openImageModal);
  setHook('imageCache', () => imageCache);
  setHook('clearImages', forgetImages);
  const container = document.getElementById('terminal-container');
  const pasteTarget = container?.querySelector('.xterm-helper-textarea') ?? container;
  pasteTarget?.addEventListener('paste', onPaste as EventListener, true);
  if (detectNative() && IS_MAC) document.addEventListener('keydown', (ev) => void onMacControlV(ev), true);
  document.getElementById('btn-paste-image')?.addEventListener('click', () => void pasteFromButton());
  const chooser = document.getElementById('file-input') as HTMLInputElement | null;
  document.getElementById('btn-upload-image')?.addEventListener('click', () => chooser?.click());
  chooser?.addEventListener('change', () => {
    const file = chooser.files?.[0];
    if (file) void sendImageToServer(file);
    chooser.value = '';
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && document.getElementById('image-modal')?.classList.contains('open')) closeImageModal();
  }, true);
  if (!detectNative()) void loadStoredImages();
}
