// Files dropped on the window: their paths are typed into the terminal, media
// files become cards and images are also stored. Inside the desktop window the
// window shell reports drops from other programs itself.
import { getBridge, type BridgeEvent } from '../terminal/bridge';
import { addedMediaUrls, hooks } from '../terminal/hooks';
import { terminal } from '../terminal/terminal-view';
import { droppedKind, lastPathPart, shellQuotePath } from './formats';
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

function sourceOf(path: string): string {
  const bridge = getBridge();
  if (bridge && typeof bridge.core?.convertFileSrc === 'function') return bridge.core.convertFileSrc(path);
  if (bridge) return `asset://localhost/${path}`;
  return `/api/localfile?path=${encodeURIComponent(path)}`;
}

export function handleDroppedFile(filePath: string, fileName?: string): void {
  const transport = window.transport;
  if (transport?.isConnected) transport.send({ type: 'input', data: `${shellQuotePath(filePath)} ` });
  const kind = droppedKind(filePath, fileName);
  if (kind && !addedMediaUrls.has(filePath)) {
    addedMediaUrls.add(filePath);
    const title = fileName || lastPathPart(filePath);
    if (kind === 'image') addImageCard({ url: sourceOf(filePath), filename: title, filepath: filePath, size: 0 });
    else hooks.addMediaCard({ type: kind, src: sourceOf(filePath), title });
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
      handleDroppedFile(path, file.name);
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
