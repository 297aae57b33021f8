// A delivery drawn in its tile: the frame, image, rendered Markdown or link,
// with the folder header and toolbar it first shows with. Shared by the
// delivery itself and the view bar's "preview" and "code".
import { formatChatMarkdown } from '../room/markdown';
import { showToast } from '../workspace/page-helpers';
import { apiBase, apiFetch } from '../workspace/sidecar';
import type { ArenaArtifact } from './contestants';
import { sizeText } from './delivery-kinds';
import { arenaRuntime, contestantByLetter, el } from './runtime';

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
