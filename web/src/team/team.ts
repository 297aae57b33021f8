// The team set-up dialog and the quick launch: a lead and workers, each an
// agent CLI in a session of its own, all briefed to talk in one new room.
import { tabs, transport } from '../terminal/client';
import { swarmApplyLayout, swarmCloseSession, swarmRenderAll, swarmState, swarmToggle } from '../grid/grid';
import { zazivIrazLoadHistory, zazivIrazState, zazivIrazToggle } from '../room/room';
import { showToast } from '../workspace/page-helpers';
import { sidecarFetch } from '../workspace/sidecar';
import { QUICK_LEADS, quickLeadDefaults, TEAM_TITLE_PREFIXES, VENDOR_PRESETS, vendorLabel, workerPreset } from './presets';
import {
  buildOrchestratorOpener,
  buildWorkerBriefing,
  launchLine,
  leadTitle,
  seedText,
  teamGridLayout,
  teamRoomId,
  workerTitle,
  type Member,
} from './texts';
import { spawnSession, waitForReadyThenPrompt } from './launch';

const ORCH_VENDORS = ['claude', 'codex', 'gemini', 'opencode'];
const NOT_CONNECTED = 'Not connected — team not launched';
const ORCH_EFFORTS = ['', 'minimal', 'low', 'medium', 'high', 'xhigh'];
const WORKER_EFFORTS = ['', 'low', 'medium', 'high'];

const el = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

function make<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}): HTMLElementTagNameMap[K] {
  return Object.assign(document.createElement(tag), props);
}

function effortMenu(efforts: string[], selected: string, className: string): HTMLSelectElement {
  const select = make('select', { className });
  for (const e of efforts) select.add(new Option(e || 'effort', e, false, e === selected));
  return select;
}

/** One worker row: vendor, model, effort, remove, and the role text. */
export function teamWorkerRow(vendor = 'codex'): HTMLElement {
  const key = VENDOR_PRESETS[vendor] ? vendor : 'codex';
  const preset = workerPreset(key);
  const row = make('div', { className: 'team-worker' });
  const vendorSelect = make('select', { className: 'team-worker-vendor' });
  for (const [k, p] of Object.entries(VENDOR_PRESETS)) vendorSelect.add(new Option(p.label, k, false, k === key));
  const model = make('input', { className: 'team-worker-model', type: 'text', value: preset.models[0], placeholder: 'model' });
  const effort = effortMenu(WORKER_EFFORTS, 'medium', 'team-worker-effort');
  const remove = make('button', { className: 'team-worker-remove', type: 'button', title: 'Remove', textContent: '×' });
  const role = make('textarea', { className: 'team-worker-role', rows: 2, value: preset.role });
  vendorSelect.addEventListener('change', () => {
    const next = workerPreset(vendorSelect.value);
    model.value = next.models[0];
    role.value = next.role;
  });
  remove.addEventListener('click', () => row.remove());
  const line = make('div', { className: 'team-worker-line' });
  line.append(vendorSelect, model, effort, remove);
  row.append(line, role);
  return row;
}

function buildTeamModal(modal: HTMLElement): void {
  const card = make('div', { className: 'team-card' });
  const head = make('div', { className: 'team-head' });
  head.append(
    make('h3', { textContent: 'Compose a swarm team' }),
    make('button', { id: 'btn-team-modal-close', className: 'team-close', type: 'button', title: 'Close', textContent: '×' }),
  );

  const goal = make('textarea', {
    id: 'team-goal',
    rows: 3,
    placeholder: 'What should the team accomplish? (plain English — the orchestrator plans the rest)',
  });

  const orchVendor = make('select', { id: 'team-orch-vendor' });
  for (const k of ORCH_VENDORS) orchVendor.add(new Option(vendorLabel(k), k, false, k === 'claude'));
  const orchModel = make('input', { id: 'team-orch-model', type: 'text', value: 'claude-opus-4-7', placeholder: 'model (e.g. claude-opus-4-7)' });
  const orchEffort = effortMenu(ORCH_EFFORTS, 'high', '');
  orchEffort.id = 'team-orch-effort';
  const orchLine = make('div', { className: 'team-worker-line' });
  orchLine.append(orchVendor, orchModel, orchEffort);

  const workers = make('div', { id: 'team-workers', className: 'team-workers' });
  const add = make('button', { id: 'btn-team-add-worker', className: 'team-add', type: 'button', textContent: '+ add worker' });
  const launch = make('button', { id: 'btn-team-launch', className: 'team-launch', type: 'button', textContent: 'Launch team' });
  const actions = make('div', { className: 'team-actions' });
  actions.append(add, launch);

  const label = (text: string, hint?: string) => {
    const l = make('div', { className: 'team-label', textContent: text });
    if (hint) l.append(' ', make('span', { className: 'team-hint', textContent: hint }));
    return l;
  };
  card.append(
    head,
    label('Goal for the team'),
    goal,
    label('Orchestrator', '— plans + delegates'),
    orchLine,
    label('Workers', '— describe their role so Claude knows when to call them'),
    workers,
    actions,
  );
  modal.replaceChildren(card);

  el('btn-team-modal-close')?.addEventListener('click', teamModalClose);
  modal.addEventListener('click', (ev) => {
    if (ev.target === modal) teamModalClose();
  });
  add.addEventListener('click', () => workers.append(teamWorkerRow('codex')));
  launch.addEventListener('click', () => void teamLaunch());
}

export function teamModalOpen(): void {
  const list = el('team-workers');
  if (!list) return;
  list.replaceChildren(teamWorkerRow('gemini'), teamWorkerRow('codex'));
  el('swarm-team-modal')?.classList.add('open');
  el<HTMLTextAreaElement>('team-goal')?.focus();
}

export function teamModalClose(): void {
  el('swarm-team-modal')?.classList.remove('open');
}

function readWorkers(): Member[] {
  const rows = el('team-workers')?.querySelectorAll<HTMLElement>('.team-worker') ?? [];
  return [...rows].map((row) => ({
    vendor: row.querySelector<HTMLSelectElement>('.team-worker-vendor')?.value ?? 'codex',
    model: (row.querySelector<HTMLInputElement>('.team-worker-model')?.value ?? '').trim(),
    effort: row.querySelector<HTMLSelectElement>('.team-worker-effort')?.value ?? '',
    role: (row.querySelector<HTMLTextAreaElement>('.team-worker-role')?.value ?? '').trim(),
  }));
}

function notInstalled(vendor: string): boolean {
  const status = window.__orvexCliStatus?.[vendor];
  return typeof status === 'object' && status !== null && (status as { status?: unknown }).status === 'not_installed';
}

async function postSeed(roomId: string, text: string, topic: string): Promise<void> {
  try {
    await sidecarFetch(`/api/rooms/${encodeURIComponent(roomId)}/post`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ author: 'system', vendor: null, text, kind: 'system', topic }),
    });
  } catch {
    // A server that cannot be reached does not stop the launch.
  }
}

function closePreviousTeam(): void {
  for (const tab of tabs) {
    if (TEAM_TITLE_PREFIXES.some((prefix) => tab.title.startsWith(prefix))) swarmCloseSession(tab.id);
  }
}

function switchRoom(roomId: string): void {
  zazivIrazState.roomId = roomId;
  zazivIrazState.topic = '';
  document.getElementById('swarm-room-messages')?.replaceChildren();
}

function applyGridLayout(layout: string): void {
  // The grid goes on in "auto" so that it does not fill a fixed layout with
  // shells of its own before the team's sessions arrive.
  if (!swarmState.active) {
    swarmState.layout = 'auto';
    swarmToggle(true);
  }
  swarmState.layout = layout;
  const select = el<HTMLSelectElement>('swarm-layout-select');
  if (select) select.value = layout;
  swarmApplyLayout();
  swarmRenderAll();
}

export interface LaunchOptions {
  selfCompose?: boolean;
  workerCount?: number;
}

export async function teamLaunch({ selfCompose = false, workerCount }: LaunchOptions = {}): Promise<void> {
  const goal = (el<HTMLTextAreaElement>('team-goal')?.value ?? '').trim();
  if (!goal) {
    showToast('Enter a goal first');
    return;
  }
  const lead: Member = {
    vendor: el<HTMLSelectElement>('team-orch-vendor')?.value ?? 'claude',
    model: (el<HTMLInputElement>('team-orch-model')?.value ?? '').trim(),
    effort: el<HTMLSelectElement>('team-orch-effort')?.value ?? '',
  };
  const count = typeof workerCount === 'number' && Number.isFinite(workerCount) ? workerCount : null;
  const composed = selfCompose ? [] : readWorkers();

  // Nothing is typed or posted when any member's line would be refused.
  for (const member of [lead, ...composed]) {
    const checked = launchLine(member);
    if ('error' in checked) {
      showToast(checked.error);
      return;
    }
  }
  if (notInstalled(lead.vendor)) {
    showToast(`Not installed: ${vendorLabel(lead.vendor)} — nothing launched`);
    return;
  }
  // Without the server no session can open: nothing is posted, closed or claimed.
  if (!transport.isConnected) {
    showToast(NOT_CONNECTED, { failure: true });
    return;
  }
  const skipped = composed.filter((w) => notInstalled(w.vendor));
  const workers = composed.filter((w) => !notInstalled(w.vendor));

  const roomId = teamRoomId();
  switchRoom(roomId);
  await postSeed(roomId, seedText(goal, lead, workers, selfCompose), goal);
  // Asked after the seed post, so the history brings the goal as the room's topic.
  zazivIrazLoadHistory();
  closePreviousTeam();

  const lineOf = (m: Member) => {
    const checked = launchLine(m);
    return 'line' in checked ? checked.line : '';
  };
  const leadName = leadTitle(lead.vendor);
  const opener = buildOrchestratorOpener({ goal, lead, workers, roomId, selfCompose, workerCount: count });
  const spawned = [spawnSession(leadName, lineOf(lead))];
  void spawned[0].then((id) => waitForReadyThenPrompt(id, lead.vendor, opener, leadName));
  for (const worker of workers) {
    const title = workerTitle(worker);
    const briefing = buildWorkerBriefing(goal, worker, roomId);
    const spawn = spawnSession(title, lineOf(worker));
    spawned.push(spawn);
    void spawn.then((id) => waitForReadyThenPrompt(id, worker.vendor, briefing, title));
  }

  teamModalClose();
  if (!zazivIrazState.open) zazivIrazToggle(true);
  const members = workers.length + 1;
  applyGridLayout(teamGridLayout(selfCompose, members));
  const skippedNote = skipped.length ? ` (not installed, skipped: ${skipped.map((w) => vendorLabel(w.vendor)).join(', ')})` : '';
  const launched = selfCompose
    ? `Lead launched — planning team, room ${roomId}`
    : `Team launched — ${members} tabs, grid on, chat on, room ${roomId}${skippedNote}`;
  // Told once every member's tab is there: it then comes after their "New tab"
  // notices instead of being covered by them, so the room id can be read, and
  // it claims no tab the server has not opened.
  void Promise.all(spawned).then(() => showToast(launched));
}

function buildQuickBar(panel: HTMLElement): HTMLElement {
  const bar = make('div', { id: 'swarm-room-quickbar', className: 'swarm-room-quickbar' });
  bar.hidden = true;
  const lead = make('select', { id: 'swarm-quick-lead' });
  for (const l of QUICK_LEADS) lead.add(new Option(l.label, l.value));
  const count = make('select', { id: 'swarm-quick-count' });
  for (let n = 1; n <= 5; n += 1) count.add(new Option(String(n), String(n), false, n === 2));
  const input = make('textarea', { id: 'swarm-quick-input', rows: 3, placeholder: 'Goal for the swarm…' });
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      quickLaunch();
    }
  });
  const cancel = make('button', { id: 'btn-swarm-quick-cancel', className: 'team-quick-cancel', type: 'button', textContent: 'Cancel' });
  const go = make('button', { id: 'btn-swarm-quick-go', className: 'team-launch', type: 'button', textContent: 'Launch swarm' });
  cancel.addEventListener('click', quickClose);
  go.addEventListener('click', quickLaunch);

  const picks = make('div', { className: 'quick-picks' });
  const pick = (text: string, select: HTMLSelectElement) => {
    const l = make('label', { className: 'quick-pick', textContent: text });
    l.append(select);
    return l;
  };
  picks.append(pick('Lead', lead), pick('Workers', count));
  const actions = make('div', { className: 'team-actions' });
  actions.append(cancel, go);
  bar.append(
    make('div', { className: 'quick-title', textContent: '⚡ Activate swarm' }),
    make('div', { className: 'quick-line', textContent: 'Pick your lead. It will plan + assemble the team itself.' }),
    picks,
    input,
    actions,
  );
  const head = panel.querySelector('.swarm-room-head');
  if (head) head.after(bar);
  else panel.prepend(bar);
  return bar;
}

export function quickOpen(): void {
  if (!zazivIrazState.open) zazivIrazToggle(true);
  const bar = el('swarm-room-quickbar');
  if (bar) bar.hidden = false;
  el<HTMLTextAreaElement>('swarm-quick-input')?.focus();
}

export function quickClose(): void {
  const bar = el('swarm-room-quickbar');
  if (bar) bar.hidden = true;
}

export function quickLaunch(): void {
  const input = el<HTMLTextAreaElement>('swarm-quick-input');
  const goal = (input?.value ?? '').trim();
  if (!goal) {
    input?.focus();
    return;
  }
  // The bar and its goal stay for the next try.
  if (!transport.isConnected) {
    showToast(NOT_CONNECTED, { failure: true });
    return;
  }
  const vendor = el<HTMLSelectElement>('swarm-quick-lead')?.value || 'claude';
  const count = Number.parseInt(el<HTMLSelectElement>('swarm-quick-count')?.value ?? '', 10);
  const { model, effort } = quickLeadDefaults(vendor);
  const set = (id: string, value: string) => {
    const field = el<HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement>(id);
    if (field) field.value = value;
  };
  set('team-goal', goal);
  set('team-orch-vendor', ORCH_VENDORS.includes(vendor) ? vendor : 'claude');
  set('team-orch-model', model);
  set('team-orch-effort', effort);
  el('team-workers')?.replaceChildren();
  void teamLaunch({ selfCompose: true, workerCount: Number.isFinite(count) ? count : 2 });
  quickClose();
  if (input) input.value = '';
}

function headButton(id: string, title: string, icon: string): HTMLButtonElement {
  const b = make('button', { id, className: 'room-head-btn', title, type: 'button' });
  b.append(make('i', { className: icon }));
  return b;
}

export function startTeam(): void {
  const modal = el('swarm-team-modal');
  const panel = el('swarm-room');
  if (!modal || !panel) return;
  buildTeamModal(modal);
  buildQuickBar(panel);
  const quick = headButton('btn-swarm-room-quick', 'Activate swarm — pick a lead, it assembles the team', 'icon-zap');
  const team = headButton('btn-swarm-room-team', 'Compose a team — pick orchestrator + workers (advanced)', 'icon-users');
  const side = el('btn-swarm-room-side');
  if (side) side.before(quick, team);
  else panel.querySelector('.swarm-room-head')?.append(quick, team);
  quick.addEventListener('click', quickOpen);
  team.addEventListener('click', teamModalOpen);
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && modal.classList.contains('open')) teamModalClose();
  });
}
