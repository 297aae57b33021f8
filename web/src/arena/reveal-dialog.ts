// "💀 Viral Reveal": renders the clip, switches format and style, converts
// it to MP4 once, and downloads, shares, reveals or posts it.
import { getBridge } from '../terminal/bridge';
import { showToast } from '../workspace/page-helpers';
import { apiBase, apiFetch } from '../workspace/sidecar';
import { PLATFORM_HASHTAGS, PLATFORM_UPLOAD_PAGES, buildCaption, type RevealPlatform } from './reveal-captions';
import { answerOf, savedMp4, type RevealMp4 } from './reveal-record';
import { renderArenaReveal, savedMp4Of, type RevealContestantInput } from './reveal-render';
import { formatName, revealWinner } from './reveal-timing';
import { arenaState } from './state';

const FORMAT_BUTTONS: [string, string, string][] = [
  ['portrait', '📱 Phone', '9:16 · TikTok · Reels · Shorts'],
  ['square', '⬜ Square', '1:1 · Instagram feed'],
  ['landscape', '💻 Desktop', '16:9 · X · YouTube'],
];
const STYLE_BUTTONS: [string, string, string][] = [
  ['trailer', '🎬 Trailer', 'Red + black movie-trailer hook'],
  ['neon', '🌆 Synthwave', 'Retro 80s neon magenta + cyan'],
  ['minimal', '🗞 Editorial', 'Clean editorial off-black'],
  ['gold', '✨ Luxury', 'Gold-on-ink awards show'],
];
const PLATFORM_BUTTONS: [RevealPlatform, string, string][] = [
  ['tiktok', '🎵 TikTok', 'TikTok'],
  ['instagram', '📸 Reels', 'Instagram'],
  ['youtube', '▶️ Shorts', 'YouTube'],
  ['x', '𝕏 Post', 'X'],
];

interface RevealDialog {
  root: HTMLElement;
  status: HTMLElement;
  player: HTMLVideoElement;
  actions: HTMLButtonElement[];
  format: string;
  template: string;
  clip: Blob | null;
  clipUrl: string | null;
  mp4: RevealMp4 | null;
  converting: Promise<RevealMp4> | null;
  render: { abort: AbortController; done: Promise<unknown> } | null;
  closed: boolean;
}

let dialog: RevealDialog | null = null;

const contestId = (): string => arenaState.sessionId ?? window.__orvexArenaId ?? '';
const errorMessage = (err: unknown) => (err instanceof Error ? err.message : String(err));

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className = '', textContent = ''): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (textContent) node.textContent = textContent;
  return node;
}

function choiceButton(label: string, hint: string, title = ''): HTMLButtonElement {
  const button = el('button', 'arena-reveal-choice');
  button.type = 'button';
  button.append(el('span', 'arena-reveal-choice-label', label));
  if (hint) button.append(el('small', '', hint));
  if (title) button.title = title;
  return button;
}

function revealInputs(): RevealContestantInput[] {
  return arenaState.contestants.map((c) => ({
    letter: c.letter,
    vendor: c.vendor,
    model: c.model,
    effort: c.effort,
    score: c.score,
    winner: c.winner,
    firstByteAt: c.firstByteAt ?? null,
    doneAt: c.doneAt ?? null,
    _tokens: c._tokens || 0,
    artifactUrl: c.artifactUrl || c.artifact?.url || null,
  }));
}

function setActions(d: RevealDialog, enabled: boolean): void {
  d.actions.forEach((button) => (button.disabled = !enabled));
}

function markChoice(d: RevealDialog, attr: 'format' | 'template', value: string): void {
  d.root.querySelectorAll<HTMLElement>(`[data-${attr}]`).forEach((button) => button.classList.toggle('active', button.dataset[attr] === value));
}

async function renderFormat(d: RevealDialog, format: string): Promise<void> {
  const previous = d.render;
  previous?.abort.abort();
  const abort = new AbortController();
  const run = (async () => {
    await previous?.done.catch(() => {});
    if (abort.signal.aborted || d.closed) return;
    d.format = formatName(format);
    d.status.textContent = `🎬 rendering ${d.format} video…`;
    d.status.hidden = false;
    d.player.hidden = true;
    setActions(d, false);
    d.mp4 = null;
    d.converting = null;
    markChoice(d, 'format', d.format);
    const contestants = revealInputs();
    try {
      const clip = await renderArenaReveal({
        contestants,
        prompt: arenaState.prompt,
        winner: revealWinner(contestants),
        startedAt: arenaState.startedAt,
        format: d.format,
        template: d.template,
        contestId: contestId() || null,
        signal: abort.signal,
      });
      if (abort.signal.aborted || d.closed) return;
      if (d.clipUrl) URL.revokeObjectURL(d.clipUrl);
      d.clip = clip;
      d.mp4 = savedMp4Of(clip);
      d.clipUrl = URL.createObjectURL(clip);
      d.player.src = d.clipUrl;
      d.player.hidden = false;
      d.status.textContent = '';
      d.status.hidden = true;
      setActions(d, true);
      if (d.mp4) showToast(`Saved MP4 reveal → ${d.mp4.path}`);
    } catch (err) {
      if (abort.signal.aborted || d.closed) return;
      d.status.textContent = `❌ render failed: ${errorMessage(err)}`;
    }
  })();
  d.render = { abort, done: run };
  await run;
}

/** The clip as an MP4 the server saved, converted at most once per clip. */
function convert(d: RevealDialog): Promise<RevealMp4> {
  if (d.mp4) return Promise.resolve(d.mp4);
  if (d.converting) return d.converting;
  const clip = d.clip;
  if (!clip) return Promise.reject(new Error('Video not rendered yet'));
  const format = d.format;
  d.status.textContent = '🎞 transcoding to MP4…';
  d.status.hidden = false;
  const job = (async () => {
    const res = await apiFetch(`/api/arena/${encodeURIComponent(contestId())}/reveal?format=${encodeURIComponent(format)}&mp4=1&quality=hd`, {
      method: 'POST',
      headers: { 'Content-Type': 'video/webm' },
      body: clip,
    });
    const body = await answerOf(res, 'mp4 transcode failed');
    return savedMp4(body);
  })();
  d.converting = job;
  job.then(
    (mp4) => {
      if (d.clip !== clip) return;
      d.mp4 = mp4;
      d.status.textContent = '';
      d.status.hidden = true;
      showToast(`Saved MP4 reveal → ${mp4.path}`);
    },
    (err) => {
      if (d.clip !== clip) return;
      d.converting = null;
      d.status.textContent = `❌ ${errorMessage(err)}`;
    },
  );
  return job;
}

const fileName = (d: RevealDialog) => `orvexarena-${contestId()}-${d.format}.mp4`;

async function fetchMp4(mp4: RevealMp4): Promise<Blob> {
  const res = await apiFetch(mp4.url);
  if (!res || !res.ok) throw new Error('the MP4 could not be loaded');
  return new Blob([await res.blob()], { type: 'video/mp4' });
}

async function postFinder(path: string): Promise<void> {
  const res = await apiFetch('/api/open-in-finder', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ path }) });
  if (!res) throw new Error('the companion server is not reachable');
  let body: { ok?: boolean; error?: string } = {};
  try {
    body = await res.json();
  } catch {
    // fall through
  }
  if (body.ok !== true) throw new Error(body.error || `HTTP ${res.status}`);
}

/** Runs a button's action with its busy, done and failed texts, restoring the button afterwards. */
async function buttonAction(button: HTMLButtonElement, busy: string, restoreMs: number, action: () => Promise<string | null>, failed: (err: unknown) => string): Promise<void> {
  const label = button.dataset.label ?? button.textContent ?? '';
  button.dataset.label = label;
  button.disabled = true;
  button.textContent = busy;
  let restore = restoreMs;
  try {
    const done = await action();
    if (done === null) restore = 0;
    else button.textContent = done;
  } catch (err) {
    button.textContent = failed(err);
  }
  setTimeout(() => {
    button.textContent = label;
    button.disabled = !dialog?.clip;
  }, restore);
}

function download(d: RevealDialog, button: HTMLButtonElement): void {
  void buttonAction(
    button,
    'transcoding…',
    1800,
    async () => {
      const blob = await fetchMp4(await convert(d));
      const url = URL.createObjectURL(blob);
      const a = el('a');
      a.href = url;
      a.download = fileName(d);
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      return '✓ downloaded';
    },
    (err) => {
      showToast(`MP4 transcode failed: ${errorMessage(err)}`);
      return 'mp4 failed';
    },
  );
}

function share(d: RevealDialog, button: HTMLButtonElement): void {
  void buttonAction(
    button,
    'transcoding…',
    1800,
    async () => {
      const mp4 = await convert(d);
      const file = new File([await fetchMp4(mp4)], fileName(d), { type: 'video/mp4' });
      if (typeof navigator.canShare === 'function' && navigator.canShare({ files: [file] })) {
        const names = arenaState.contestants.map((c) => `${c.vendor} ${c.model}`).join(' vs ');
        try {
          await navigator.share({ files: [file], title: 'OrvexArena battle', text: `${names} — ${arenaState.prompt.slice(0, 60)}` });
        } catch (err) {
          if (err instanceof DOMException && err.name === 'AbortError') return null;
          throw err;
        }
        return '✓ shared';
      }
      await navigator.clipboard.writeText(new URL(mp4.url, apiBase() || location.href).href);
      showToast('Share sheet unavailable — URL copied to clipboard');
      return '✓ url copied';
    },
    (err) => {
      showToast(`Share failed: ${errorMessage(err)}`);
      return 'share failed';
    },
  );
}

function saveAndReveal(d: RevealDialog, button: HTMLButtonElement): void {
  void buttonAction(
    button,
    'transcoding…',
    1800,
    async () => {
      const mp4 = await convert(d);
      if (!mp4.path) throw new Error('save failed');
      await postFinder(mp4.path);
      return '✓ saved';
    },
    (err) => {
      showToast(`Save failed: ${errorMessage(err)}`);
      return 'save failed';
    },
  );
}

async function openUploadPage(url: string): Promise<void> {
  const shell = getBridge()?.shell as { open?: (address: string) => Promise<unknown> } | undefined;
  if (shell && typeof shell.open === 'function') {
    try {
      await shell.open(url);
      return;
    } catch {
      // the system opener refused: a window of the page's own does it
    }
    window.open(url, '_blank');
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

function platformShare(d: RevealDialog, button: HTMLButtonElement, platform: RevealPlatform, name: string): void {
  if (!d.clip) {
    showToast('Video not rendered yet');
    return;
  }
  void buttonAction(
    button,
    'transcoding…',
    2400,
    async () => {
      const mp4 = await convert(d);
      const caption = buildCaption(
        { contestants: arenaState.contestants, prompt: arenaState.prompt, startedAt: arenaState.startedAt, workspaceSource: arenaState.workspaceSource },
        PLATFORM_HASHTAGS[platform],
        platform,
      );
      await navigator.clipboard.writeText(caption).catch(() => {});
      await postFinder(mp4.path).catch(() => {});
      await openUploadPage(PLATFORM_UPLOAD_PAGES[platform]);
      showToast(`Caption copied · MP4 revealed · ${name} opened`);
      return '✓ caption copied';
    },
    (err) => {
      showToast(`Platform share failed: ${errorMessage(err)}`);
      return 'failed';
    },
  );
}

function closeDialog(d: RevealDialog): void {
  d.closed = true;
  d.render?.abort.abort();
  d.player.removeAttribute('src');
  d.player.load();
  if (d.clipUrl) URL.revokeObjectURL(d.clipUrl);
  d.root.remove();
  if (dialog === d) dialog = null;
}

/** "💀 Viral Reveal": the dialog that renders, switches format and style, and saves the clip. */
export function arenaOpenRevealModal(format = 'portrait'): void {
  if (dialog) closeDialog(dialog);
  const root = el('div', 'arena-reveal-modal');
  root.id = 'arena-reveal-modal';
  const card = el('div', 'arena-reveal-card');
  root.append(card);
  const head = el('div', 'arena-reveal-head');
  const close = el('button', 'arena-reveal-close', '×');
  close.type = 'button';
  close.title = 'Close';
  head.append(el('h2', '', '💀 Viral Reveal'), close);
  const body = el('div', 'arena-reveal-body');
  const stage = el('div', 'arena-reveal-stage');
  const status = el('div', 'arena-reveal-status', 'rendering…');
  const player = el('video', 'arena-reveal-player');
  player.controls = true;
  player.autoplay = true;
  player.playsInline = true;
  player.muted = true;
  player.hidden = true;
  stage.append(status, player);
  const side = el('div', 'arena-reveal-side');
  body.append(stage, side);
  card.append(head, body);

  const d: RevealDialog = {
    root, status, player, actions: [], format: formatName(format), template: 'trailer',
    clip: null, clipUrl: null, mp4: null, converting: null, render: null, closed: false,
  };

  const section = (title: string) => {
    const block = el('div', 'arena-reveal-section');
    block.append(el('div', 'arena-reveal-section-head', title));
    const grid = el('div', 'arena-reveal-grid');
    block.append(grid);
    side.append(block);
    return grid;
  };
  const formats = section('Aspect ratio');
  for (const [key, label, hint] of FORMAT_BUTTONS) {
    const button = choiceButton(label, hint);
    button.dataset.format = key;
    button.addEventListener('click', () => void renderFormat(d, key));
    formats.append(button);
  }
  const styles = section('Style');
  for (const [key, label, title] of STYLE_BUTTONS) {
    const button = choiceButton(label, '', title);
    button.dataset.template = key;
    button.addEventListener('click', () => {
      if (d.template === key) return;
      d.template = key;
      markChoice(d, 'template', key);
      void renderFormat(d, d.format);
    });
    styles.append(button);
  }
  const actions = el('div', 'arena-reveal-actions');
  side.append(actions);
  const action = (label: string, id: string, run: (button: HTMLButtonElement) => void) => {
    const button = el('button', 'arena-reveal-action', label);
    button.type = 'button';
    button.dataset.action = id;
    button.disabled = true;
    button.addEventListener('click', () => run(button));
    actions.append(button);
    d.actions.push(button);
  };
  action('⬇ Download MP4', 'download', (b) => download(d, b));
  action('↗ Share', 'share', (b) => share(d, b));
  action('📂 Save + Reveal in Finder', 'reveal', (b) => saveAndReveal(d, b));
  action('↻ Re-render', 'rerender', () => void renderFormat(d, d.format));
  const platforms = el('div', 'arena-reveal-platforms');
  side.append(platforms);
  for (const [key, label, name] of PLATFORM_BUTTONS) {
    const button = el('button', 'arena-reveal-platform', label);
    button.type = 'button';
    button.dataset.platform = key;
    button.addEventListener('click', () => platformShare(d, button, key, name));
    platforms.append(button);
  }
  side.append(el('p', 'arena-reveal-hint', 'Pick a format + style, download MP4, or tap a platform button to copy a caption and jump straight to the upload page.'));

  close.addEventListener('click', () => closeDialog(d));
  root.addEventListener('click', (event) => {
    if (event.target === root) closeDialog(d);
  });
  document.body.appendChild(root);
  dialog = d;
  markChoice(d, 'template', d.template);
  void renderFormat(d, d.format);
}
