// The CLI-update panel behind the toolbar button: each AI tool's installed and
// latest version as the companion server reports them, the toolbar dot, one
// notification per new set of outdated versions, update runs with their result
// blocks, and the registration of our MCP server with every tool.
import { canInvoke, invoke } from '../terminal/bridge';
import { apiFetch } from '../workspace/sidecar';
import {
  outdatedEntries,
  outdatedKey,
  retryMethods,
  runningLine,
  shouldNotify,
  updateOutput,
  updatesNotice,
  type CliVersion,
  type UpdateAnswer,
  type VersionMap,
} from './updates-text';

const FIRST_CHECK_MS = 2000;
const CHECK_EVERY_MS = 60 * 60 * 1000;
const OFFLINE = 'Sidecar offline — CLI checks unavailable.';

let _lastVersions: VersionMap = {};
let _lastCliState: string | null = null;
// The server runs one update or MCP install at a time and refuses another
// with "already running", which would put a failure in the output while the
// first still runs: while one runs, the buttons that start one are off.
let panelBusy = false;
const RUN_BUTTONS = '#btn-update-all, #btn-update-mcp-install, #update-panel .clu-update, #update-panel .clu-retry-btn';

function setRunButtonsEnabled(enabled: boolean): void {
  for (const b of document.querySelectorAll<HTMLButtonElement>(RUN_BUTTONS)) b.disabled = !enabled;
}

/** Runs `work` unless a run is going on, with the run buttons off meanwhile. */
async function runAlone(work: () => Promise<void>): Promise<void> {
  if (panelBusy) return;
  panelBusy = true;
  setRunButtonsEnabled(false);
  try {
    await work();
  } finally {
    panelBusy = false;
    setRunButtonsEnabled(true);
  }
}

const byId = (id: string) => document.getElementById(id);

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: { className?: string; text?: string; title?: string } = {}): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (props.className) node.className = props.className;
  if (props.text !== undefined) node.textContent = props.text;
  if (props.title !== undefined) node.title = props.title;
  return node;
}

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The answer's JSON; a refused request becomes an error with the server's text. */
async function readAnswer<T>(res: Response): Promise<T> {
  let body: unknown = null;
  try {
    body = await res.json();
  } catch {
    // an answer that is not JSON
  }
  if (!res.ok) {
    const text = body && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string' ? (body as { error: string }).error : '';
    throw new Error(text || `HTTP ${res.status}`);
  }
  if (!body || typeof body !== 'object') throw new Error('unreadable answer');
  return body as T;
}

async function post(path: string, body: unknown): Promise<Response> {
  let res: Response | null;
  try {
    res = await apiFetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  } catch {
    res = null;
  }
  if (!res) throw new Error('sidecar offline');
  return res;
}

function versionCell(v: CliVersion): HTMLElement {
  const cell = el('span', { className: 'clu-ver' });
  if (!v.available) {
    cell.classList.add('clu-missing');
    cell.textContent = 'not installed';
    return cell;
  }
  if (v.outdated) {
    cell.append(`${v.installed} → `, el('b', { text: v.latest || '?' }));
    return cell;
  }
  cell.textContent = `✓ ${v.installed}`;
  // A registry that did not answer leaves "latest" unknown: say so rather than look current.
  const why = (v as { latest_error?: unknown }).latest_error;
  if (!v.latest && typeof why === 'string' && why) cell.append(el('span', { className: 'clu-unknown', text: ' · latest unknown', title: why }));
  return cell;
}

function renderList(versions: VersionMap): void {
  const list = byId('update-panel-list');
  if (!list) return;
  list.replaceChildren();
  const keys = Object.keys(versions);
  if (!keys.length) {
    list.append(el('i', { text: 'no CLIs detected' }));
    return;
  }
  for (const key of keys) {
    const v = versions[key] ?? {};
    const row = el('div', { className: 'clu-row' });
    row.dataset.cli = key;
    row.append(el('span', { className: 'clu-key', text: key }), versionCell(v));
    if (v.install_kind && v.install_kind !== 'unknown') row.append(el('span', { className: 'clu-kind', text: v.install_kind, title: v.install_path ?? '' }));
    if (v.outdated) {
      const button = el('button', { className: 'clu-update', text: '⤓ Update', title: `Run ${v.update_cmd ?? ''}` });
      button.type = 'button';
      button.disabled = panelBusy;
      button.addEventListener('click', () => void cliUpdateRun(key));
      row.append(button);
    }
    list.append(row);
  }
}

export async function notifyUpdates(outdated: Array<[string, CliVersion]>): Promise<void> {
  const { title, body } = updatesNotice(outdated);
  if (canInvoke()) {
    try {
      let granted = (await invoke<unknown>('plugin:notification|is_permission_granted')) === true;
      if (!granted) granted = (await invoke<unknown>('plugin:notification|request_permission')) === 'granted';
      if (granted) await invoke('plugin:notification|notify', { options: { title, body } });
      return;
    } catch {
      // the window's notifications failed: try the page's own
    }
  }
  if (typeof Notification === 'undefined') return;
  try {
    const show = () => new Notification(title, { body, icon: '/favicon.png' });
    if (Notification.permission === 'granted') show();
    else if (Notification.permission !== 'denied' && (await Notification.requestPermission()) === 'granted') show();
  } catch {
    // notifications are a courtesy
  }
}

export async function cliVersionsCheck({ refresh = false, notify = true }: { refresh?: boolean; notify?: boolean } = {}): Promise<VersionMap | null> {
  const list = byId('update-panel-list');
  try {
    let res: Response | null;
    try {
      res = await apiFetch(refresh ? '/api/cli-versions?refresh=1' : '/api/cli-versions');
    } catch {
      res = null;
    }
    if (!res) {
      if (list) list.textContent = OFFLINE;
      return null;
    }
    const answer = await readAnswer<{ versions?: VersionMap }>(res);
    const versions = answer.versions && typeof answer.versions === 'object' ? answer.versions : {};
    _lastVersions = versions;
    const outdated = outdatedEntries(versions);
    byId('update-dot')?.classList.toggle('on', outdated.length > 0);
    renderList(versions);
    const key = outdatedKey(versions);
    const previous = _lastCliState;
    _lastCliState = key;
    if (shouldNotify(previous, key, notify)) void notifyUpdates(outdated);
    return versions;
  } catch (err) {
    if (list) list.textContent = `Check failed: ${messageOf(err)}`;
    return null;
  }
}

function showOutput(text: string): HTMLElement | null {
  const out = byId('update-panel-output');
  if (!out) return null;
  out.hidden = false;
  out.textContent = text;
  return out;
}

export function cliUpdateRun(key?: string, method?: string): Promise<void> {
  return runAlone(() => updateRun(key, method));
}

async function updateRun(key?: string, method?: string): Promise<void> {
  const out = showOutput(runningLine(key, method));
  try {
    const res = await post(key ? `/api/cli-update-all?only=${encodeURIComponent(key)}` : '/api/cli-update-all', method ? { method } : {});
    const answer = await readAnswer<UpdateAnswer>(res);
    if (out) out.textContent = updateOutput(answer);
    const results = Array.isArray(answer.results) ? answer.results : [];
    if (key && out && results.length === 1) {
      const others = retryMethods(results[0], _lastVersions[key]);
      if (others.length) {
        const retry = el('div', { className: 'clu-retry', text: 'Try another method:' });
        for (const other of others) {
          const button = el('button', { className: 'clu-retry-btn', text: `Retry via ${other}` });
          button.type = 'button';
          button.disabled = panelBusy;
          button.addEventListener('click', () => void cliUpdateRun(key, other));
          retry.append(button);
        }
        out.append('\n', retry);
      }
    }
    await cliVersionsCheck({ refresh: true, notify: false });
  } catch (err) {
    showOutput(`update failed: ${messageOf(err)}`);
  }
}

async function installMcp(): Promise<void> {
  showOutput('🔌 installing orvexline MCP across configured CLIs…');
  try {
    const answer = await readAnswer<{ stdout?: string; stderr?: string }>(await post('/api/mcp-install', {}));
    showOutput(`${answer.stdout ?? ''}${answer.stderr ?? ''}`);
  } catch (err) {
    showOutput(`install failed: ${messageOf(err)}`);
  }
}

function togglePanel(): void {
  const panel = byId('update-panel');
  if (!panel) return;
  if (panel.classList.contains('open')) {
    panel.classList.remove('open');
    return;
  }
  panel.classList.add('open');
  // Its own close button also stops the usage panel's polling.
  if (byId('usage-panel')?.classList.contains('open')) {
    const close = byId('btn-usage-close');
    if (close) close.click();
    else byId('usage-panel')?.classList.remove('open');
  }
  void cliVersionsCheck({ refresh: false, notify: false });
}

function button(id: string, text: string, title: string): HTMLButtonElement {
  const b = el('button', { className: 'clu-action', text, title });
  b.type = 'button';
  b.id = id;
  return b;
}

/** Fills the panel, wires the toolbar button and starts the schedule; once per page. */
export function startCliUpdates(): void {
  const panel = byId('update-panel');
  if (!panel || panel.dataset.mounted) return;
  panel.dataset.mounted = '1';
  const head = el('div', { className: 'up-head' });
  const btns = el('span', { className: 'up-btns' });
  for (const [id, title, icon] of [
    ['btn-update-refresh', 'Re-check versions', 'icon-refresh-cw'],
    ['btn-update-close', 'Close', 'icon-x'],
  ]) {
    const b = el('button', { className: 'up-btn', title });
    b.type = 'button';
    b.id = id;
    b.append(el('i', { className: icon }));
    btns.append(b);
  }
  head.append(el('div', { className: 'up-title', text: 'CLI updates' }), btns);
  const list = el('div', { className: 'clu-list', text: 'Checking…' });
  list.id = 'update-panel-list';
  const actions = el('div', { className: 'clu-actions' });
  actions.append(
    button('btn-update-all', '⤓ Update all outdated', 'Run update commands for every outdated CLI'),
    button('btn-update-mcp-install', '🔌 Install orvexline MCP', "Register orvexline MCP server in every CLI's config"),
  );
  const output = el('pre', { className: 'clu-output' });
  output.id = 'update-panel-output';
  output.hidden = true;
  panel.replaceChildren(head, list, actions, output);

  byId('btn-cli-updates')?.addEventListener('click', togglePanel);
  byId('btn-update-close')?.addEventListener('click', () => panel.classList.remove('open'));
  byId('btn-update-refresh')?.addEventListener('click', () => void cliVersionsCheck({ refresh: true, notify: true }));
  byId('btn-update-all')?.addEventListener('click', () => void cliUpdateRun());
  byId('btn-update-mcp-install')?.addEventListener('click', () => void runAlone(installMcp));

  setTimeout(() => void cliVersionsCheck({ refresh: false, notify: true }), FIRST_CHECK_MS);
  setInterval(() => void cliVersionsCheck({ refresh: true, notify: true }), CHECK_EVERY_MS);
}
