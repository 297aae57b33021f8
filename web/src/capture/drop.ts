// Files dropped on the window: their paths are typed into the terminal, media
// files become cards and images are also stored. Inside the desktop window the
// window shell reports drops from other programs itself.
import { getBridge, type BridgeEvent } from '../terminal/bridge';
import { addedMediaUrls, hooks } from '../terminal/hooks';
import { terminal } from '../terminal/terminal-view';
import { droppedKind, lastPathPart, shellQuotePath, type DroppedKind } from './formats';
import { addImageCard, sendImageToServer } from './images';

let dragDepth = 0;

function overlay(): HTMLElement | null {
  const layer = document.getElementById('drop-overlay');
  if (layer && !layer.firstChild) {
    const note = document.createElement('div');
    note.className = 'drop-note';
    note.textContent = 'Drop media here';
    layer.append(note);
  }
  return layer;
}

function showLayer(show: boolean): void {
  overlay()?.classList.toggle('active', show);
}

// A plain browser gives a dropped file's name but not its path: such a file is
// loaded from what was dropped (an image from its stored copy, the rest from
// the page's own handle on it), never from a path that names nothing.
function sourceOf(path: string, kind: NonNullable<DroppedKind>, dropped?: Blob): string | null {
  if (!path.startsWith('/')) return dropped && kind !== 'image' ? URL.createObjectURL(dropped) : null;
  const bridge = getBridge();
  if (bridge && typeof bridge.core?.convertFileSrc === 'function') return bridge.core.convertFileSrc(path);
  if (bridge) return `asset://localhost/${path}`;
  return `/api/localfile?path=${encodeURIComponent(path)}`;
}

/** `dropped` is the file itself, when the page has it (a drop on the page rather than on the window). */
export function handleDroppedFile(filePath: string, fileName?: string, dropped?: Blob): void {
  const transport = window.transport;
  if (transport?.isConnected) transport.send({ type: 'input', data: `${shellQuotePath(filePath)} ` });
  const kind = droppedKind(filePath, fileName);
  const src = kind && !addedMediaUrls.has(filePath) ? sourceOf(filePath, kind, dropped) : null;
  if (kind && src) {
    addedMediaUrls.add(filePath);
    const title = fileName || lastPathPart(filePath);
    if (kind === 'image') addImageCard({ url: src, filename: title, filepath: filePath, size: 0 });
    else hooks.addMediaCard({ type: kind, src, title });
  }
  terminal.focus();
}

function carriesFiles(ev: DragEvent): boolean {
  return !!ev.dataTransfer && Array.from(ev.dataTransfer.types).includes('Files');
}

interface ShellDrop {
  type: 'enter' | 'leave' | 'drop';
  paths: string[];
}

export function startDrop(): void {
  document.addEventListener('dragenter', (ev) => {
    dragDepth += 1;
    if (carriesFiles(ev)) showLayer(true);
  });
  document.addEventListener('dragleave', () => {
    dragDepth -= 1;
    if (dragDepth <= 0) {
      dragDepth = 0;
      showLayer(false);
    }
  });
  document.addEventListener('dragover', (ev) => ev.preventDefault());
  document.addEventListener('drop', (ev) => {
    ev.preventDefault();
    dragDepth = 0;
    showLayer(false);
    for (const file of Array.from(ev.dataTransfer?.files ?? [])) {
      if (file.type.startsWith('image/')) void sendImageToServer(file);
      const path = (file as File & { path?: string }).path || file.name;
      handleDroppedFile(path, file.name, file);
    }
  });
  const webview = getBridge()?.webview as { onDragDropEvent?: (cb: (e: BridgeEvent<ShellDrop>) => void) => Promise<unknown> } | undefined;
  if (webview && typeof webview.onDragDropEvent === 'function') {
    webview
      .onDragDropEvent((e) => {
        const p = e.payload;
        if (p.type === 'enter') showLayer(true);
        else if (p.type === 'leave') showLayer(false);
        else if (p.type === 'drop') {
          showLayer(false);
          for (const path of p.paths) handleDroppedFile(path, lastPathPart(path));
        }
      })
      .catch(() => {});
  }
}
