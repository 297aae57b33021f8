// The scoreboard after submitting: ranked rows with links to each deliverable
// and working copy, the reveal of a blind contest, the summary report, the
// exports, and the ways out ("Run again", "Done").
import { showToast } from '../workspace/page-helpers';
import { apiBase, apiFetch } from '../workspace/sidecar';
import { agentChip } from './chip';
import { resultIdentity, type Contestant } from './contestants';
import { arenaExportContestantScreenshot, arenaExportMarkdown, arenaExportSocial } from './exports';
import { arenaRefreshVisibleIdentities } from './identities';
import { arenaExit, arenaBackToSetup } from './leave';
import { arenaFinalizeBody, arenaRank, rankText, scoreText } from './ranking';
import { arenaOpenRevealModal } from './reveal';
import { byId, el } from './runtime';
import { arenaState } from './state';
import { arenaIdentityVisible } from './tiles';

const SUMMARY_RESET_MS = 3500;
const SUMMARY_LABEL = '📄 Generate Summary';

async function postJson(path: string, body: unknown): Promise<{ ok?: boolean; error?: string; [k: string]: unknown }> {
  const res = await apiFetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res) throw new Error('companion server not reachable');
  let answer: unknown = null;
  try {
    answer = await res.json();
  } catch {
    answer = null;
  }
  const record = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  if (!res.ok && typeof record.error !== 'string') throw new Error(`HTTP ${res.status}`);
  return record as { ok?: boolean; error?: string };
}

/** The working copy of a contestant: the prepared workspace's path, else its folder. */
export const workingCopy = (c: Contestant): string | null => c.workspace?.path ?? c.cwd ?? null;

async function openFolder(path: string): Promise<void> {
  try {
    const answer = await postJson('/api/open-in-finder', { path });
    if (answer.ok !== true) showToast(`Reveal failed: ${answer.error ?? 'unknown error'}`);
  } catch (err) {
    showToast(`Reveal failed: ${(err as Error).message}`);
  }
}

async function openEditor(path: string, editor: 'code' | 'cursor'): Promise<void> {
  try {
    const answer = await postJson('/api/open-in-editor', { path, editor });
    if (answer.ok !== true) showToast(`Open in ${editor} failed: ${answer.error ?? 'unknown error'}`);
  } catch (err) {
    showToast(`Open in ${editor} failed: ${(err as Error).message}`);
  }
}

function button(id: string, text: string, title = ''): HTMLButtonElement {
  return el('button', { type: 'button', id, className: 'arena-sb-btn', textContent: text, title });
}

function build(board: HTMLElement): void {
  const actions = el(
    'div',
    { className: 'arena-sb-actions' },
    button('btn-arena-reveal', '❗ Reveal identities'),
    button('btn-arena-generate-summary', SUMMARY_LABEL, 'Run tests + collect git stats + write ~/.orvex/arena/<id>/summary.md'),
    button('btn-arena-export-md', 'Export .md'),
    button('btn-arena-export-social', 'Export social'),
    button('btn-arena-export-mp4', 'Record MP4'),
    button('btn-arena-viral-reveal', '💀 Viral Reveal'),
    button('btn-arena-again', 'Run again'),
    button('btn-arena-done', 'Done'),
  );
  const panel = el(
    'div',
    { className: 'arena-sb-panel', role: 'dialog' } as Partial<HTMLDivElement>,
    el('h2', { id: 'arena-scoreboard-title' }),
    el('div', { id: 'arena-scoreboard-rows', className: 'arena-sb-rows' }),
    actions,
  );
  board.replaceChildren(panel);
  byId('btn-arena-reveal')!.addEventListener('click', arenaRevealIdentities);
  byId('btn-arena-generate-summary')!.addEventListener('click', (ev) => void generateSummary(ev.currentTarget as HTMLButtonElement));
  byId('btn-arena-export-md')!.addEventListener('click', () => void arenaExportMarkdown());
  byId('btn-arena-export-social')!.addEventListener('click', () => void arenaExportSocial('image'));
  byId('btn-arena-export-mp4')!.addEventListener('click', () => void arenaExportSocial('video'));
  byId('btn-arena-viral-reveal')!.addEventListener('click', () => arenaOpenRevealModal());
  byId('btn-arena-again')!.addEventListener('click', () => {
    arenaHideScoreboard();
    arenaBackToSetup();
  });
  byId('btn-arena-done')!.addEventListener('click', () => {
    arenaHideScoreboard();
    arenaExit({ killPtys: true });
  });
}

export function arenaHideScoreboard(): void {
  byId('arena-scoreboard')?.classList.remove('open');
}

function row(c: Contestant, index: number): HTMLElement {
  const id = resultIdentity(c, arenaState);
  const badge = el('span', { className: 'arena-sb-badge', textContent: id.badge });
  badge.style.background = id.color;
  const names = el(
    'div',
    { className: 'arena-sb-names' },
    el('span', { className: 'arena-sb-title', textContent: id.title }),
    el('span', { className: 'arena-sb-subtitle', textContent: id.subtitle }),
  );
  const path = workingCopy(c);
  if (path) names.append(el('span', { className: 'arena-sb-sep', textContent: ' · ' }), el('code', { className: 'arena-sb-path', textContent: path }));
  const links = el('div', { className: 'arena-sb-links' });
  if (c.artifact && c.artifactUrl) {
    const href = apiBase() + c.artifactUrl;
    links.append(
      el('a', { href, target: '_blank', rel: 'noopener', textContent: 'Open' }),
      el('a', { href, download: c.artifact.name || `artifact-${c.letter}`, textContent: 'Source' }),
    );
    const png = el('button', { type: 'button', className: 'arena-sb-mini', textContent: 'PNG' });
    png.addEventListener('click', () => void arenaExportContestantScreenshot(c.letter));
    links.append(png);
  }
  if (path) {
    const finder = el('button', { type: 'button', className: 'arena-sb-mini', textContent: '📂 Finder', title: 'Reveal folder in Finder' });
    finder.addEventListener('click', () => void openFolder(path));
    const code = el('button', { type: 'button', className: 'arena-sb-mini', textContent: '📝 Code', title: 'Open in VS Code' });
    code.addEventListener('click', () => void openEditor(path, 'code'));
    const cursor = el('button', { type: 'button', className: 'arena-sb-mini', textContent: '🎯 Cursor', title: 'Open in Cursor' });
    cursor.addEventListener('click', () => void openEditor(path, 'cursor'));
    links.append(finder, code, cursor);
  }
  const score = scoreText(c, arenaState.startedAt);
  const rowEl = el(
    'div',
    { className: `arena-sb-row${c.winner ? ' winner' : ''}` },
    el('span', { className: 'arena-sb-rank', textContent: rankText(c, index) }),
    badge,
    ...(arenaIdentityVisible() ? [agentChip(c.vendor, 24)] : []),
    names,
    links,
    el('div', { className: 'arena-sb-score' }, el('b', { textContent: score.score }), el('small', { textContent: score.ttft })),
  );
  rowEl.dataset.letter = c.letter;
  return rowEl;
}

export function arenaShowScoreboard(): void {
  const board = byId('arena-scoreboard');
  if (!board) return;
  if (!board.querySelector('.arena-sb-panel')) build(board);
  const visible = arenaIdentityVisible();
  byId('arena-scoreboard-title')!.textContent = visible ? 'Results' : 'Anonymous Results';
  byId('btn-arena-reveal')!.hidden = visible;
  byId('arena-scoreboard-rows')!.replaceChildren(...arenaRank(arenaState.contestants).map(row));
  board.classList.add('open');
}

export function arenaRevealIdentities(): void {
  arenaState.identitiesRevealed = true;
  arenaRefreshVisibleIdentities();
  arenaShowScoreboard();
}

async function generateSummary(btn: HTMLButtonElement): Promise<void> {
  const id = arenaState.sessionId;
  if (!id) return;
  btn.disabled = true;
  btn.textContent = '📄 running tests…';
  try {
    const answer = await postJson(`/api/arena/${encodeURIComponent(id)}/finalize`, arenaFinalizeBody(arenaState, Date.now()));
    if (answer.ok !== true) throw new Error(typeof answer.error === 'string' && answer.error ? answer.error : 'finalize failed');
    const mdPath = String(answer.mdPath ?? '');
    void postJson('/api/open-in-finder', { path: mdPath }).catch(() => undefined);
    btn.textContent = '✓ summary written';
    showToast(`Summary saved → ${mdPath}`);
  } catch (err) {
    btn.textContent = 'failed';
    showToast(`Summary failed: ${(err as Error).message}`);
  }
  setTimeout(() => {
    btn.textContent = SUMMARY_LABEL;
    btn.disabled = false;
  }, SUMMARY_RESET_MS);
}
