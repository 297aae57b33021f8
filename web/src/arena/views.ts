// The view bar of a delivered tile: the terminal ("console"), the delivery
// ("preview"), its text ("code") and the line diff against the others ("diff").
import { chatEscape } from '../room/markdown';
import type { Contestant } from './contestants';
import { codeHead } from './delivery-kinds';
import { diffLineText, lineDiff } from './diff';
import { arenaRuntime, contestantByLetter, el } from './runtime';
import { arenaState } from './state';
import { artifactPreview, drawArtifactArea, fetchText } from './artifact-area';
import { arenaFitTiles, arenaIdentityVisible } from './tiles';

export type ArenaView = 'preview' | 'code' | 'diff' | 'console' | 'delivery';

/** Who the other side of a diff is: its model, else its vendor; while hidden only its letter. */
const diffName = (c: Contestant): string => (arenaIdentityVisible() ? c.model || c.vendor : `Agent ${c.letter}`);

export function arenaLineDiff(own: string, other: string): HTMLElement {
  const result = lineDiff(own, other);
  if ('skipped' in result) return el('div', { className: 'arena-diff-skipped', textContent: result.skipped });
  const pre = el('pre', { className: 'arena-diff' });
  // Built from escaped text: a delivery's lines never become markup.
  pre.innerHTML = result.lines.map((line) => `<span class="arena-diff-${line.kind}">${chatEscape(diffLineText(line))}</span>`).join('\n');
  return pre;
}

function codeView(area: HTMLElement, c: Contestant): void {
  const a = c.artifact!;
  const box = el('div', { className: 'arena-code', textContent: 'loading…' });
  area.replaceChildren(box);
  fetchText(a.url).then(
    (text) => box.replaceChildren(el('div', { className: 'arena-code-head', textContent: codeHead(a.name, text) }), el('pre', { className: 'arena-code-text', textContent: text })),
    (err: Error) => (box.textContent = `failed to load: ${err.message}`),
  );
}

function diffView(area: HTMLElement, c: Contestant): void {
  const others = arenaState.contestants.filter((o) => o !== c && o.artifact);
  if (others.length === 0) {
    area.replaceChildren(el('div', { className: 'arena-view-note', textContent: 'no other contestant has delivered yet — diff appears when a second artifact lands' }));
    return;
  }
  const box = el('div', { className: 'arena-diffs', textContent: 'computing diff…' });
  area.replaceChildren(box);
  Promise.all([fetchText(c.artifact!.url), ...others.map((o) => fetchText(o.artifact!.url))]).then(
    ([own, ...texts]) =>
      box.replaceChildren(
        ...others.map((o, i) =>
          el('div', { className: 'arena-diff-block' }, el('div', { className: 'arena-diff-head', textContent: `${c.letter} vs ${o.letter} · ${diffName(o)}` }), arenaLineDiff(own, texts[i])),
        ),
      ),
    // a failed fetch leaves "computing diff…" on screen
    () => undefined,
  );
}

/** Shows one view of a tile; "delivery" is the first look after a delivery (with header and toolbar). */
export function arenaShowView(letter: string, view: ArenaView): void {
  const tile = arenaRuntime.tiles.get(letter);
  const c = contestantByLetter(letter);
  if (!tile || !c) return;
  for (const b of tile.viewBar.querySelectorAll<HTMLElement>('.arena-view-btn[data-view]')) b.classList.toggle('active', b.dataset.view === (view === 'delivery' ? 'preview' : view));
  if (view === 'console') {
    tile.artifactEl.hidden = true;
    tile.body.hidden = false;
    setTimeout(arenaFitTiles, 0);
    return;
  }
  tile.body.hidden = true;
  tile.artifactEl.hidden = false;
  const area = tile.artifactEl;
  if (!c.artifact) {
    area.replaceChildren(el('div', { className: 'arena-view-note', textContent: 'no artifact yet — agent still working' }));
    return;
  }
  if (view === 'delivery') drawArtifactArea(letter);
  else if (view === 'preview') area.replaceChildren(artifactPreview(c.artifact));
  else if (view === 'code') codeView(area, c);
  else diffView(area, c);
}
