// Judging on the overlay: the score block of each tile and the compact cards of
// the score strip, mirrored; and the single winner.
import { agentChip } from './chip';
import { badgeColor, contestantLabel, identityVisible, type Contestant } from './contestants';
import { byId, contestantByLetter, el } from './runtime';
import { arenaState } from './state';

function slider(c: Contestant): HTMLInputElement {
  const input = el('input', { type: 'range', min: '1', max: '10', step: '1', className: 'arena-score-slider', value: String(c.score) });
  input.dataset.letter = c.letter;
  return input;
}

function control(c: Contestant, cls: string, text: string, title: string): HTMLButtonElement {
  const button = el('button', { type: 'button', className: `arena-judge-btn ${cls}`, textContent: text, title });
  button.dataset.letter = c.letter;
  return button;
}

function noteField(c: Contestant): HTMLTextAreaElement {
  const field = el('textarea', { className: 'arena-note', placeholder: 'why?', rows: 2, hidden: true, value: c.notes });
  field.dataset.letter = c.letter;
  return field;
}

/** The score block under a tile. */
export function buildScoreBlock(c: Contestant): HTMLElement {
  return el(
    'div',
    { className: 'arena-score' },
    el(
      'div',
      { className: 'arena-score-line' },
      el('span', { className: 'arena-score-label', textContent: 'YOUR SCORE' }),
      el('span', { className: 'arena-score-value', textContent: `${c.score}/10` }),
      slider(c),
    ),
    el(
      'div',
      { className: 'arena-score-actions' },
      control(c, 'arena-thumb-up', '👍 winner', 'thumbs up'),
      control(c, 'arena-thumb-down', '👎', 'thumbs down'),
      control(c, 'arena-winner', '★', 'pick as winner'),
      control(c, 'arena-note-btn', '🏷 note', 'add note'),
    ),
    noteField(c),
  );
}

/** The compact card of a contestant in the score strip. */
export function buildEvalCard(c: Contestant): HTMLElement {
  const badge = el('span', { className: 'arena-eval-badge', textContent: c.letter });
  badge.style.background = badgeColor(c, arenaState);
  const card = el(
    'div',
    { className: 'arena-eval-card' },
    el(
      'div',
      { className: 'arena-eval-head' },
      badge,
      el('span', { className: 'arena-eval-chip' }, ...(identityVisible(arenaState) ? [agentChip(c.vendor, 20)] : [])),
      el('span', { className: 'arena-eval-label', textContent: contestantLabel(c, arenaState) }),
    ),
    el(
      'div',
      { className: 'arena-eval-controls' },
      slider(c),
      el('span', { className: 'arena-eval-value', textContent: String(c.score) }),
      control(c, 'arena-thumb-up', '👍', 'thumbs up'),
      control(c, 'arena-thumb-down', '👎', 'thumbs down'),
      control(c, 'arena-winner', '★', 'pick as winner'),
      control(c, 'arena-note-btn', '📝', 'add note'),
    ),
    noteField(c),
  );
  card.dataset.letter = c.letter;
  return card;
}

const overlay = () => byId('arena-overlay');
const controlsOf = (letter: string, selector: string) => [...(overlay()?.querySelectorAll<HTMLElement>(`${selector}[data-letter="${letter}"]`) ?? [])];

function setScore(c: Contestant, value: number): void {
  c.score = Math.min(10, Math.max(1, Math.round(value) || 5));
  for (const s of controlsOf(c.letter, '.arena-score-slider')) (s as HTMLInputElement).value = String(c.score);
  const tile = overlay()?.querySelector(`.arena-tile[data-letter="${c.letter}"] .arena-score-value`);
  if (tile) tile.textContent = `${c.score}/10`;
  const card = overlay()?.querySelector(`.arena-eval-card[data-letter="${c.letter}"] .arena-eval-value`);
  if (card) card.textContent = String(c.score);
}

function setThumbs(c: Contestant, direction: 'up' | 'down'): void {
  c.thumbs = c.thumbs === direction ? null : direction;
  for (const b of controlsOf(c.letter, '.arena-thumb-up')) b.classList.toggle('active', c.thumbs === 'up');
  for (const b of controlsOf(c.letter, '.arena-thumb-down')) b.classList.toggle('active', c.thumbs === 'down');
}

function setWinner(c: Contestant): void {
  for (const other of arenaState.contestants) other.winner = other === c;
  for (const b of overlay()?.querySelectorAll<HTMLElement>('.arena-winner') ?? []) b.classList.toggle('active', b.dataset.letter === c.letter);
  for (const card of overlay()?.querySelectorAll<HTMLElement>('.arena-eval-card') ?? []) card.classList.toggle('winner', card.dataset.letter === c.letter);
}

function toggleNote(button: HTMLElement, letter: string): void {
  const holder = button.closest('.arena-score, .arena-eval-card');
  const field = holder?.querySelector<HTMLTextAreaElement>(`.arena-note[data-letter="${letter}"]`);
  if (!field) return;
  field.hidden = !field.hidden;
  if (!field.hidden) field.focus();
}

/** Wires every score control of the overlay (delegated, so tiles drawn later work too). */
export function arenaWireEvals(root: HTMLElement): void {
  root.addEventListener('input', (ev) => {
    const target = ev.target as HTMLElement;
    const c = target.dataset.letter ? contestantByLetter(target.dataset.letter) : undefined;
    if (!c) return;
    if (target.classList.contains('arena-score-slider')) setScore(c, Number((target as HTMLInputElement).value));
    else if (target.classList.contains('arena-note')) {
      c.notes = (target as HTMLTextAreaElement).value;
      for (const f of controlsOf(c.letter, '.arena-note')) if (f !== target) (f as HTMLTextAreaElement).value = c.notes;
    }
  });
  root.addEventListener('click', (ev) => {
    const button = (ev.target as HTMLElement).closest<HTMLElement>('.arena-judge-btn');
    const c = button?.dataset.letter ? contestantByLetter(button.dataset.letter) : undefined;
    if (!button || !c) return;
    if (button.classList.contains('arena-thumb-up')) setThumbs(c, 'up');
    else if (button.classList.contains('arena-thumb-down')) setThumbs(c, 'down');
    else if (button.classList.contains('arena-winner')) setWinner(c);
    else if (button.classList.contains('arena-note-btn')) toggleNote(button, c.letter);
  });
}
