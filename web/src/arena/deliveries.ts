// Deliveries: an "arena-artifact" message (or the contest's state, read every
// 10 s) puts a contestant's artifact into its tile; the progress line counts them.
import { formatChatMarkdown } from '../room/markdown';
import { showToast } from '../workspace/page-helpers';
import { apiBase, apiFetch } from '../workspace/sidecar';
import type { ArenaArtifact, Contestant } from './contestants';
import { arenaArtifactKindFromMeta, isArtifactMessage, isArtifactUrl, sizeText } from './delivery-kinds';
import { arenaForgetSnapshot } from './snapshot';
import { arenaRuntime, byId, contestantByLetter, contestRunning, el } from './runtime';
import { arenaState } from './state';
import { arenaProgressText } from './telemetry';
import { arenaUpdateMeta } from './tiles';
import { arenaShowView } from './views';

/** A frame for HTML and SVG deliveries: scripts run, but in an opaque origin of their own. */
export function artifactFrame(url: string, title: string): HTMLIFrameElement {
  const frame = el('iframe', { className: 'arena-artifact-frame', title });
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.setAttribute('referrerpolicy', 'no-referrer');
  frame.src = apiBase() + url;
  return frame;
}

/** The delivery itself, by kind: a frame, an image, rendered Markdown, or a link. */
export function artifactPreview(a: ArenaArtifact): HTMLElement {
  const box = el('div', { className: `arena-artifact-preview kind-${a.kind}` });
  if (a.kind === 'html' || a.kind === 'svg') {
    box.appendChild(artifactFrame(a.url, a.name));
  } else if (a.kind === 'image') {
    box.appendChild(el('img', { src: apiBase() + a.url, alt: a.name, className: 'arena-artifact-img' }));
  } else if (a.kind === 'md') {
    const md = el('div', { className: 'arena-artifact-md', textContent: 'loading…' });
    box.appendChild(md);
    void fetchText(a.url).then(
      (text) => {
        // The Markdown renderer escapes every piece of the text before it adds its own tags.
        md.innerHTML = formatChatMarkdown(text);
      },
      (err: Error) => (md.textContent = `failed to load: ${err.message}`),
    );
  } else {
    box.appendChild(el('a', { href: apiBase() + a.url, target: '_blank', rel: 'noopener', textContent: `${a.name} (${Number(a.size) || 0}B)` }));
  }
  return box;
}

export async function fetchText(url: string): Promise<string> {
  const res = await apiFetch(url, { cache: 'no-store' });
  if (!res) throw new Error('companion server not reachable');
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.text();
}

async function openInEditor(path: string): Promise<void> {
  try {
    const res = await apiFetch('/api/open-in-editor', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path }) });
    const answer = (await res?.json()) as { error?: string; editor?: string } | undefined;
    if (!answer) throw new Error('no answer');
    if (answer.error) showToast(`open failed: ${answer.error}`);
    else showToast(`opened ${path} in ${answer.editor ?? 'editor'}`);
  } catch {
    showToast('open failed');
  }
}

function folderHeader(a: ArenaArtifact): HTMLElement | null {
  if (!a.folderPath) return null;
  const open = el('button', { type: 'button', className: 'arena-artifact-open-editor', textContent: 'Open in VS Code' });
  const path = a.folderPath;
  open.addEventListener('click', () => void openInEditor(path));
  const header = el('div', { className: 'arena-artifact-folder' }, el('code', { className: 'arena-artifact-path', textContent: path }), open);
  const entries = Array.isArray(a.tree?.entries) ? a.tree!.entries : [];
  if (entries.length) {
    header.appendChild(
      el('ul', { className: 'arena-artifact-tree' }, ...entries.map((e) => el('li', { textContent: `${e.type === 'dir' ? '📁 ' : '📄 '}${String(e.name)}` }))),
    );
  }
  return header;
}

function toolbar(a: ArenaArtifact): HTMLElement {
  return el(
    'div',
    { className: 'arena-artifact-bar' },
    el('span', { className: 'arena-artifact-name', textContent: a.name }),
    el('span', { className: 'arena-artifact-size', textContent: sizeText(a.size) }),
    el('a', { className: 'arena-artifact-link', href: apiBase() + a.url, target: '_blank', rel: 'noopener', textContent: 'Open ↗' }),
  );
}

/** The artifact area as a delivery first shows it: folder header, toolbar, the delivery. */
export function drawArtifactArea(letter: string): void {
  const tile = arenaRuntime.tiles.get(letter);
  const a = contestantByLetter(letter)?.artifact;
  if (!tile || !a) return;
  const header = folderHeader(a);
  tile.artifactEl.replaceChildren(...(header ? [header] : []), toolbar(a), artifactPreview(a));
}

/** Takes one delivery; anything not for a contestant of the running contest is ignored. */
export function arenaOnArtifact(msg: unknown): void {
  if (!contestRunning() || !isArtifactMessage(msg)) return;
  if (msg.arenaId !== arenaState.sessionId) return;
  const c = contestantByLetter(msg.slot);
  if (!c || !isArtifactUrl(msg.url, msg.arenaId, msg.slot)) return;
  const artifact: ArenaArtifact = {
    type: 'arena-artifact',
    arenaId: msg.arenaId,
    slot: msg.slot,
    name: msg.name,
    url: msg.url,
    size: Number(msg.size) || 0,
    mime: typeof msg.mime === 'string' ? msg.mime : '',
    ...(typeof msg.folderPath === 'string' && msg.folderPath ? { folderPath: msg.folderPath } : {}),
    ...(msg.tree && typeof msg.tree === 'object' ? { tree: msg.tree } : {}),
    kind: arenaArtifactKindFromMeta(msg.name, msg.mime),
  };
  c.artifact = artifact;
  c.artifactUrl = artifact.url;
  arenaForgetSnapshot(c.letter);
  c.doneAt = Date.now();
  drawArtifactArea(c.letter);
  const tile = arenaRuntime.tiles.get(c.letter);
  if (tile) {
    tile.viewBar.hidden = false;
    tile.el.classList.add('delivered');
    arenaShowView(c.letter, 'delivery');
  }
  arenaUpdateMeta(c.letter);
  arenaCheckAllDone();
}

export function arenaCheckAllDone(): void {
  const progress = byId('arena-progress');
  if (!progress) return;
  const list = arenaState.contestants;
  progress.textContent = arenaProgressText(list.filter((c: Contestant) => !!c.artifact).length, list.length);
}

/** Deliveries missed while the page was away land from the contest's state. */
export async function arenaReconcileArtifacts(): Promise<void> {
  const id = arenaState.sessionId;
  if (!id) return;
  try {
    const res = await apiFetch(`/api/arena/${encodeURIComponent(id)}/state`, { cache: 'no-store' });
    if (!res?.ok) return;
    const state = (await res.json()) as { ok?: boolean; artifacts?: Record<string, unknown> };
    if (state?.ok !== true || !state.artifacts || typeof state.artifacts !== 'object' || arenaState.sessionId !== id) return;
    for (const c of arenaState.contestants) {
      const entry = state.artifacts[c.letter];
      if (!c.artifact && entry) arenaOnArtifact(entry);
    }
  } catch {
    // the next round tries again
  }
}
