// The contest set-up dialog: mode, starting point, prompt, the contestant
// rows with their model pickers, quick compare, reveal and judge.
import { showToast } from '../workspace/page-helpers';
import { apiFetch } from '../workspace/sidecar';
import { agentChip } from './chip';
import { arenaLetter, assignBlindAliases, compareEffortRows, defaultRows, MAX_CONTESTANTS, MIN_CONTESTANTS, rotationRow, rowModel, type Contestant, type RowPreset } from './contestants';
import { applyModelsAnswer, findBestMatch, splitQuickCompare } from './models';
import { closeModelPicker, openModelPicker } from './picker';
import { arenaState, newContestId } from './state';
import { launchLine } from './supervise';
import { arenaLaunch } from './launch';
import { arenaSetSetupOpener } from './leave';
import { ARENA_EFFORTS, ARENA_MODES, ARENA_PRESETS, ARENA_VENDORS, modeForCount, modeSize, vendorByKey, vendorColor, type ArenaMode } from './vendors';

const MODELS_FIRST_LOAD_MS = 2000;

declare global {
  interface Window {
    arenaRefreshModels?: () => Promise<void>;
    __orvexArenaId?: string;
  }
}

interface CliStatus {
  status?: string;
  auth_hint?: string | null;
}

const byId = (id: string) => document.getElementById(id);

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> & { className?: string } = {}, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

// ---- Live model lists ------------------------------------------------------------

let modelsLoaded = false;

export async function arenaHydrateModels({ refresh = false } = {}): Promise<void> {
  if (modelsLoaded && !refresh) return;
  try {
    const res = await apiFetch(refresh ? '/api/models?refresh=1' : '/api/models');
    if (!res?.ok) return;
    const total = applyModelsAnswer(await res.json());
    if (total === null) return;
    modelsLoaded = true;
    if (refresh) showToast(`Refreshed · ${total} models`);
  } catch {
    // the built-in lists stay
  }
}

async function refreshModels(): Promise<void> {
  const button = byId('btn-arena-refresh-models') as HTMLButtonElement | null;
  if (button) {
    button.disabled = true;
    button.textContent = '↻ refreshing…';
  }
  await arenaHydrateModels({ refresh: true });
  if (button) {
    button.disabled = false;
    button.textContent = '↻ refresh models';
  }
}

// ---- Rows --------------------------------------------------------------------------

const rowsEl = () => byId('arena-contestants');
const rowEls = () => [...(rowsEl()?.querySelectorAll<HTMLElement>('.arena-row') ?? [])];

function cliStatus(vendor: string): CliStatus | undefined {
  const map = window.__orvexCliStatus as Record<string, CliStatus> | undefined;
  return map && typeof map === 'object' ? map[vendor] : undefined;
}

/** Sets a row's model: hidden value, button text and tooltip. */
function setRowModel(row: HTMLElement, model: string): void {
  (row.querySelector('.arena-model-value') as HTMLInputElement).value = model;
  const button = row.querySelector('.arena-model-btn') as HTMLButtonElement;
  button.textContent = model || 'pick a model…';
  button.title = model;
}

function setRowVendor(row: HTMLElement, vendor: string): void {
  (row.querySelector('.arena-vendor') as HTMLSelectElement).value = vendor;
  row.dataset.vendor = vendor;
  row.style.setProperty('--vendor-color', vendorColor(vendor));
  const chipSlot = row.querySelector('.arena-row-chip');
  chipSlot?.replaceChildren(agentChip(vendor, 22));
}

export function arenaContestantRow(index: number, preset?: Partial<RowPreset>): HTMLElement {
  const vendor = preset?.vendor && vendorByKey(preset.vendor) ? preset.vendor : ARENA_VENDORS[index % ARENA_VENDORS.length].key;
  const row = el('div', { className: 'arena-row' });
  const letter = el('span', { className: 'arena-row-letter', textContent: arenaLetter(index) });
  const vendorSelect = el('select', { className: 'arena-vendor' });
  for (const v of ARENA_VENDORS) {
    const status = cliStatus(v.key);
    const option = el('option', { value: v.key, textContent: v.label, title: status?.auth_hint ?? '' });
    if (status?.status === 'not_installed') {
      option.textContent = `${v.label} · not installed`;
      option.disabled = true;
    } else if (status?.status === 'needs_auth') option.textContent = `${v.label} · sign in needed`;
    vendorSelect.appendChild(option);
  }
  const modelValue = el('input', { type: 'hidden', className: 'arena-model-value' });
  const modelButton = el('button', { type: 'button', className: 'arena-model-btn' });
  const effort = el('select', { className: 'arena-effort' });
  for (const value of ARENA_EFFORTS) effort.appendChild(el('option', { value, textContent: value || 'default' }));
  effort.value = preset?.effort !== undefined && ARENA_EFFORTS.includes(preset.effort) ? preset.effort : 'high';
  const remove = el('button', { type: 'button', className: 'arena-row-remove', textContent: '×', title: 'Remove contestant' });
  row.append(letter, el('span', { className: 'arena-row-chip' }), vendorSelect, modelButton, modelValue, effort, remove);
  setRowVendor(row, vendor);
  setRowModel(row, rowModel(vendor, preset?.model));

  vendorSelect.addEventListener('change', () => {
    setRowVendor(row, vendorSelect.value);
    setRowModel(row, vendorByKey(vendorSelect.value)?.models[0] ?? '');
  });
  modelButton.addEventListener('click', () =>
    openModelPicker(modelButton, {
      vendor: row.dataset.vendor ?? vendor,
      model: modelValue.value,
      pick(pickedVendor, model) {
        if (pickedVendor !== row.dataset.vendor) setRowVendor(row, pickedVendor);
        setRowModel(row, model);
      },
    }),
  );
  remove.addEventListener('click', () => {
    if (rowEls().length <= MIN_CONTESTANTS) return showToast(`min ${MIN_CONTESTANTS} contestants`);
    row.remove();
    arenaRelabelContestants();
  });
  return row;
}

export function arenaRelabelContestants(): void {
  rowEls().forEach((row, i) => {
    const letter = row.querySelector('.arena-row-letter');
    if (letter) letter.textContent = arenaLetter(i);
  });
}

function setRows(presets: RowPreset[]): void {
  closeModelPicker();
  rowsEl()?.replaceChildren(...presets.map((preset, i) => arenaContestantRow(i, preset)));
}

export function arenaResetContestants(count = 4): void {
  setRows(defaultRows(count));
}

/** The rows as they stand. */
export function readRows(): RowPreset[] {
  return rowEls().map((row) => ({
    vendor: row.dataset.vendor ?? '',
    model: (row.querySelector('.arena-model-value') as HTMLInputElement).value,
    effort: (row.querySelector('.arena-effort') as HTMLSelectElement).value,
  }));
}

function addRow(): void {
  const count = rowEls().length;
  if (count >= MAX_CONTESTANTS) return showToast(`max ${MAX_CONTESTANTS} contestants`);
  rowsEl()?.appendChild(arenaContestantRow(count, rotationRow(count)));
}

export function arenaSelectMode(mode: ArenaMode): void {
  arenaState.mode = mode;
  for (const chip of document.querySelectorAll<HTMLElement>('#arena-modal .arena-mode')) chip.classList.toggle('active', chip.dataset.mode === mode);
  arenaResetContestants(modeSize(mode));
}

export function arenaCompareEfforts(): void {
  const first = readRows()[0];
  if (!first) return;
  arenaSelectMode('trio');
  setRows(compareEffortRows(first.vendor, first.model));
  showToast(`Compare efforts: ${first.model} · medium / high / xhigh`);
}

export function arenaApplyQuickCompare(): void {
  const field = byId('arena-quick-compare-input') as HTMLInputElement | null;
  if (!field) return;
  const parts = splitQuickCompare(field.value);
  if (parts.length === 0) {
    field.focus();
    return;
  }
  const matches = parts.map((part) => findBestMatch(part));
  const missing = parts.filter((_, i) => !matches[i]);
  if (missing.length) return showToast(`No match for: ${missing.join(', ')}`);
  arenaSelectMode(modeForCount(parts.length));
  rowEls().forEach((row, i) => {
    const match = matches[i];
    if (!match) return;
    setRowVendor(row, match.vendor);
    setRowModel(row, match.id);
  });
  showToast(`Queued: ${matches.map((m) => m!.id).join(' · vs · ')}`);
  field.blur();
}

// ---- The dialog ----------------------------------------------------------------------

function section(title: string, hint: string, ...body: (Node | string)[]): HTMLElement {
  const head = el('div', { className: 'arena-section-head' }, el('span', { textContent: title }));
  if (hint) head.appendChild(el('span', { className: 'arena-hint', textContent: hint }));
  return el('section', { className: 'arena-section' }, head, ...body);
}

function radios(name: string, options: [string, string][]): HTMLElement {
  const group = el('div', { className: 'arena-radios' });
  options.forEach(([value, label], i) => {
    const input = el('input', { type: 'radio', name, value, checked: i === 0 });
    group.appendChild(el('label', { className: 'arena-radio' }, input, el('span', { textContent: label })));
  });
  return group;
}

function build(modal: HTMLElement): void {
  const close = el('button', { type: 'button', id: 'btn-arena-close', className: 'arena-close', textContent: '×', title: 'Close' });
  const head = el(
    'header',
    { className: 'arena-head' },
    el('div', {}, el('h2', { textContent: '⚒ OrvexArena' }), el('div', { className: 'arena-tagline', textContent: 'real CLIs · real tools · your judgment' })),
    close,
  );
  const modes = el('div', { className: 'arena-modes' });
  for (const { mode, label, hint } of ARENA_MODES) {
    const chip = el('button', { type: 'button', className: `arena-mode${mode === arenaState.mode ? ' active' : ''}` }, el('b', { textContent: label }), el('small', { textContent: hint }));
    chip.dataset.mode = mode;
    chip.addEventListener('click', () => arenaSelectMode(mode));
    modes.appendChild(chip);
  }
  const workspace = el('input', { id: 'arena-workspace-input', type: 'text', className: 'arena-input', placeholder: 'https://… or git@… or ~/path/to/folder — empty for a scratch contest', spellcheck: false });
  const prompt = el('textarea', { id: 'arena-prompt', className: 'arena-input arena-prompt', placeholder: 'Paste a real task — SVG creation, animation, bug fix, terraform, landing page…', rows: 5 });
  const presets = el('div', { id: 'arena-presets', className: 'arena-presets' });
  const quick = el('input', { id: 'arena-quick-compare-input', type: 'text', className: 'arena-input', placeholder: 'opus 4.7 vs gpt-5.4 | gemini 2.5 pro', spellcheck: false });
  const go = el('button', { type: 'button', id: 'btn-arena-quick-compare', className: 'arena-btn', textContent: 'go' });
  const rows = el('div', { id: 'arena-contestants', className: 'arena-contestants' });
  const add = el('button', { type: 'button', id: 'btn-arena-add', className: 'arena-btn', textContent: '+ add contestant' });
  const efforts = el('button', { type: 'button', id: 'btn-arena-compare-efforts', className: 'arena-btn', textContent: 'Compare efforts' });
  const refresh = el('button', { type: 'button', id: 'btn-arena-refresh-models', className: 'arena-btn', textContent: '↻ refresh models' });
  const start = el('button', { type: 'button', id: 'btn-arena-start', className: 'arena-start', textContent: '⚔ Start Battle' });

  const panel = el(
    'div',
    { className: 'arena-panel', role: 'dialog' } as Partial<HTMLDivElement>,
    head,
    section('Mode', '', modes),
    // Working copies are named by letter only, so a blind contest's folders name no vendor.
    section('Starting point', '(optional — each agent gets its own clone)', workspace, el('div', { className: 'arena-hint arena-hint-line', textContent: '⚒ agents will get individual clones under ~/.orvex/workspaces/<id>/<letter>/' })),
    section('Prompt library', '', presets),
    section('Prompt', '', prompt),
    section('Contestants', '(2–4)', el('div', { className: 'arena-quick' }, quick, go), rows, el('div', { className: 'arena-row-actions' }, add, efforts, refresh)),
    el(
      'div',
      { className: 'arena-choices' },
      section('Reveal', '', radios('arena-reveal', [['named', 'Named'], ['blind', 'Blind']])),
      section('Judge', '', radios('arena-judge', [['human', 'You'], ['llm', 'LLM (phase 2)']])),
    ),
    el('footer', { className: 'arena-foot' }, start),
  );
  modal.replaceChildren(panel);

  close.addEventListener('click', arenaCloseModal);
  modal.addEventListener('mousedown', (e) => {
    if (e.target === modal) arenaCloseModal();
  });
  go.addEventListener('click', arenaApplyQuickCompare);
  quick.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      arenaApplyQuickCompare();
    }
  });
  add.addEventListener('click', addRow);
  efforts.addEventListener('click', arenaCompareEfforts);
  refresh.addEventListener('click', () => void refreshModels());
  start.addEventListener('click', arenaStart);
  modal.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    // The picker's search takes the focus a moment after it opens: an Escape
    // pressed before that reaches the dialog, and still means the picker.
    if (document.querySelector('.arena-picker')) closeModelPicker();
    else arenaCloseModal();
  });
}

function drawPresets(): void {
  const box = byId('arena-presets');
  if (!box) return;
  box.replaceChildren(
    ...ARENA_PRESETS.map(({ label, prompt }) => {
      const chip = el('button', { type: 'button', className: 'arena-preset', textContent: label });
      chip.addEventListener('click', () => {
        const field = byId('arena-prompt') as HTMLTextAreaElement | null;
        if (!field) return;
        field.value = prompt;
        field.focus();
      });
      return chip;
    }),
  );
}

export function arenaOpenModal(): void {
  const modal = byId('arena-modal');
  if (!modal) return;
  if (!modal.querySelector('.arena-panel')) build(modal);
  drawPresets();
  if (rowEls().length === 0) arenaResetContestants(4);
  modal.classList.add('open');
  (byId('arena-prompt') as HTMLTextAreaElement | null)?.focus();
  void arenaHydrateModels();
}

export function arenaCloseModal(): void {
  closeModelPicker();
  byId('arena-modal')?.classList.remove('open');
}

const checked = (name: string) => (document.querySelector(`#arena-modal input[name="${name}"]:checked`) as HTMLInputElement | null)?.value;

/** "⚔ Start Battle": the contest record from the dialog, then the launch. */
export function arenaStart(): void {
  const field = byId('arena-prompt') as HTMLTextAreaElement | null;
  const prompt = field?.value.trim() ?? '';
  if (!prompt) {
    field?.focus();
    return;
  }
  const contestants: Contestant[] = readRows().map((row, i) => ({
    letter: arenaLetter(i), vendor: row.vendor, model: row.model, effort: row.effort, score: 5, thumbs: null, notes: '', winner: false,
  }));
  const refused = contestants.find((c) => 'error' in launchLine(c));
  if (refused) return showToast(`Contestant ${refused.letter}: ${(launchLine(refused) as { error: string }).error}`);
  arenaState.reveal = checked('arena-reveal') === 'blind' ? 'blind' : 'named';
  arenaState.judge = checked('arena-judge') === 'llm' ? 'llm' : 'human';
  arenaState.identitiesRevealed = arenaState.reveal !== 'blind';
  const id = newContestId();
  arenaState.sessionId = id;
  window.__orvexArenaId = id;
  arenaState.prompt = prompt;
  arenaState.startedAt = Date.now();
  arenaState.workspaceSource = (byId('arena-workspace-input') as HTMLInputElement | null)?.value.trim() ?? '';
  if (arenaState.reveal === 'blind') assignBlindAliases(contestants);
  arenaState.contestants = contestants;
  arenaCloseModal();
  void arenaLaunch();
}

export function startArenaSetup(): void {
  byId('btn-orvex-arena')?.addEventListener('click', arenaOpenModal);
  arenaSetSetupOpener(arenaOpenModal);
  window.arenaRefreshModels = () => arenaHydrateModels({ refresh: true });
  setTimeout(() => void arenaHydrateModels(), MODELS_FIRST_LOAD_MS);
}
