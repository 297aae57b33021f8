// The usage section of the settings dialog: the trackers' switches, the
// notices and poll interval, and a few Claude Code settings edited in
// ~/.claude/settings.json through the native commands.
import { errorText } from '../terminal/bridge';
import { readStored, writeStored } from '../terminal/local-store';
import { showToast } from '../terminal/notice';
import type { UsageTracker } from './tracker';
import { invoke, isObject } from './utils';

export interface SettingsTrackers {
  claude: UsageTracker;
  codex: UsageTracker;
}

type Entries = ReadonlyArray<readonly [value: string, text: string]>;

export const POLL_ENTRIES: Entries = [
  ['smart', 'Smart (adaptive)'],
  ['60', 'Every 1 min'],
  ['120', 'Every 2 min'],
  ['300', 'Every 5 min'],
  ['600', 'Every 10 min'],
  ['900', 'Every 15 min'],
  ['1800', 'Every 30 min'],
  ['3600', 'Every 1 hour'],
];

export const MODEL_ENTRIES: Entries = [
  ['', '(plan default)'],
  ['opus', 'Opus (alias)'],
  ['sonnet', 'Sonnet (alias)'],
  ['haiku', 'Haiku (alias)'],
  ['claude-opus-4-7', 'claude-opus-4-7'],
  ['claude-opus-4-7[1m]', 'claude-opus-4-7 · 1M context'],
  ['claude-sonnet-4-6', 'claude-sonnet-4-6'],
  ['claude-haiku-4-5', 'claude-haiku-4-5'],
];

const EFFORT_LEVELS = ['low', 'medium', 'high', 'xhigh', 'max'] as const;
export const EFFORT_ENTRIES: Entries = [['', '(unset)'], ...EFFORT_LEVELS.map((e) => [e, e] as const)];
export const EFFORT_LOCK_ENTRIES: Entries = [['', '(off)'], ...EFFORT_LEVELS.map((e) => [e, e] as const)];

interface EnvSwitch {
  id: string;
  label: string;
  tip: string;
  key: string;
  onValue: string;
  isOn(v: unknown): boolean;
}

export const ENV_SWITCHES: readonly EnvSwitch[] = [
  {
    id: 'cu-toggle-hide-info',
    label: 'Hide email/org (recommended)',
    tip: "Sets env.CLAUDE_CODE_HIDE_ACCOUNT_INFO='1'. Targeted — no side effects.",
    key: 'CLAUDE_CODE_HIDE_ACCOUNT_INFO',
    onValue: '1',
    isOn: (v) => v === '1',
  },
  {
    id: 'cu-toggle-demo',
    label: 'Demo mode (IS_DEMO, has side effects)',
    tip: "Sets env.IS_DEMO='1'. Side effects: disables statusline, auto-trusts dirs.",
    key: 'IS_DEMO',
    onValue: '1',
    isOn: (v) => v === '1' || v === 1 || v === true,
  },
  {
    id: 'cu-toggle-no-tel',
    label: 'Disable Claude telemetry',
    tip: "Sets env.CLAUDE_CODE_ENABLE_TELEMETRY='0'",
    key: 'CLAUDE_CODE_ENABLE_TELEMETRY',
    onValue: '0',
    isOn: (v) => v === '0',
  },
  {
    id: 'cu-toggle-no-traffic',
    label: 'Disable non-essential traffic',
    tip: "Sets env.CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC='1'",
    key: 'CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC',
    onValue: '1',
    isOn: (v) => v === '1',
  },
];

function row(label: string, control: HTMLElement, tip?: string): HTMLElement {
  const r = document.createElement('div');
  r.className = 'setting-row settings-row';
  const l = document.createElement('span');
  l.className = 'setting-label';
  l.textContent = label;
  if (tip) r.title = tip;
  r.append(l, control);
  return r;
}

function makeSwitch(id: string, label: string): HTMLElement {
  const s = document.createElement('div');
  s.className = 'cu-switch';
  s.id = id;
  s.tabIndex = 0;
  s.setAttribute('role', 'switch');
  s.setAttribute('aria-checked', 'false');
  s.setAttribute('aria-label', label);
  return s;
}

function makeList(id: string, entries: Entries, label: string): HTMLSelectElement {
  const sel = document.createElement('select');
  sel.id = id;
  sel.className = 'cu-select';
  sel.setAttribute('aria-label', label);
  for (const [value, text] of entries) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = text;
    sel.append(o);
  }
  return sel;
}

function showSwitch(el: HTMLElement, on: boolean): void {
  el.classList.toggle('on', on);
  el.setAttribute('aria-checked', on ? 'true' : 'false');
}

/** A switch flips at once; when its action fails it flips back. */
export function wireSwitch(el: HTMLElement, initial: boolean, action: (on: boolean) => unknown): void {
  showSwitch(el, initial);
  const flip = async () => {
    const on = !el.classList.contains('on');
    showSwitch(el, on);
    try {
      await action(on);
    } catch (err) {
      showSwitch(el, !on);
      console.warn('toggle failed', err);
    }
  };
  el.addEventListener('click', () => void flip());
  el.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    void flip();
  });
}

function selectValue(sel: HTMLSelectElement, value: string): void {
  // A value the list does not offer (set by hand in the file) is shown as it is.
  if (![...sel.options].some((o) => o.value === value)) {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = value;
    sel.append(o);
  }
  sel.value = value;
}

function refetchEnabled(trackers: SettingsTrackers): void {
  for (const t of [trackers.claude, trackers.codex]) if (t.enabled) void t.fetchNow(false);
}

function text(el: HTMLElement, tag: string, content: string): HTMLElement {
  const node = document.createElement(tag);
  node.textContent = content;
  el.append(node);
  return node;
}

function buildSection(): HTMLElement {
  const section = document.createElement('div');
  section.className = 'settings-section';
  section.id = 'cu-settings-section';
  text(section, 'h3', 'AI Usage · Community');
  text(
    section,
    'p',
    'Real-time usage limits for Claude Code and Codex CLI in your toolbar. Reads the OAuth tokens those CLIs already store and calls the same endpoints they use internally — no new credentials, no data sent anywhere except the provider. Unofficial & undocumented · may break without notice.',
  ).className = 'cu-settings-note';
  section.append(
    row('Claude tracker', makeSwitch('cu-toggle-claude', 'Claude tracker')),
    row('Codex tracker', makeSwitch('cu-toggle-codex', 'Codex tracker')),
    row('Desktop notifications', makeSwitch('cu-toggle-notif', 'Desktop notifications')),
    row('Poll interval', makeList('cu-poll-interval', POLL_ENTRIES, 'Poll interval')),
    row('Default Claude model', makeList('cu-claude-model', MODEL_ENTRIES, 'Default Claude model'), "Writes 'model' to ~/.claude/settings.json."),
    row(
      'Default effort (settings)',
      makeList('cu-claude-effort', EFFORT_ENTRIES, 'Default effort (settings)'),
      "Writes 'effortLevel' to ~/.claude/settings.json (session default).",
    ),
    row(
      'Lock effort (env override)',
      makeList('cu-claude-effort-env', EFFORT_LOCK_ENTRIES, 'Lock effort (env override)'),
      'Writes env.CLAUDE_CODE_EFFORT_LEVEL. Overrides live /effort when set.',
    ),
    row(
      'Hide Claude git attribution',
      makeSwitch('cu-toggle-attrib', 'Hide Claude git attribution'),
      'Writes attribution.commit and attribution.pr to ~/.claude/settings.json.',
    ),
    ...ENV_SWITCHES.map((s) => row(s.label, makeSwitch(s.id, s.label), s.tip)),
  );
  const foot = document.createElement('p');
  foot.className = 'cu-settings-note';
  foot.append('All Claude toggles above edit ');
  text(foot, 'code', '~/.claude/settings.json');
  foot.append('. A daily backup is kept in ');
  text(foot, 'code', '~/.claude/backups/');
  foot.append(' before any write. Your other keys (permissions, MCP servers, etc.) are preserved exactly.');
  section.append(foot);
  return section;
}

function wireTrackerControls(section: HTMLElement, trackers: SettingsTrackers): void {
  const el = (id: string) => section.querySelector(`#${id}`) as HTMLElement;
  wireSwitch(el('cu-toggle-claude'), trackers.claude.enabled, (on) => trackers.claude.setEnabled(on));
  wireSwitch(el('cu-toggle-codex'), trackers.codex.enabled, (on) => trackers.codex.setEnabled(on));
  wireSwitch(el('cu-toggle-notif'), readStored('qv-usage-notify') !== '0', async (on) => {
    writeStored('qv-usage-notify', on ? '1' : '0');
    if (!on) return;
    try {
      if ((await invoke<unknown>('plugin:notification|is_permission_granted')) !== true) await invoke('plugin:notification|request_permission');
    } catch {
      // the notices themselves ask again
    }
  });
  const poll = el('cu-poll-interval') as HTMLSelectElement;
  const mode = readStored('qv-usage-poll-mode');
  selectValue(poll, mode === 'smart' || mode === null ? 'smart' : (readStored('qv-usage-poll-sec') ?? '300'));
  poll.addEventListener('change', () => {
    if (poll.value === 'smart') writeStored('qv-usage-poll-mode', 'smart');
    else {
      writeStored('qv-usage-poll-mode', 'fixed');
      writeStored('qv-usage-poll-sec', poll.value);
    }
    for (const t of [trackers.claude, trackers.codex]) if (t.enabled) t.scheduleNext();
  });
}

const CLAUDE_SETTINGS_FILE = '~/.claude/settings.json';

/** A write of Claude Code's settings file; a refusal is told to the user, then passed on. */
async function writeClaudeSettings(command: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await invoke(command, args);
  } catch (err) {
    showToast(`${CLAUDE_SETTINGS_FILE} was not written: ${errorText(err)}`, { failure: true });
    throw err;
  }
}

async function wireClaudeControls(section: HTMLElement, trackers: SettingsTrackers): Promise<void> {
  let settings: Record<string, unknown> = {};
  try {
    const read = await invoke<unknown>('claude_read_settings');
    if (isObject(read)) settings = read;
  } catch {
    // an unreadable file leaves every control empty or off
  }
  const env = isObject(settings.env) ? settings.env : {};
  const el = (id: string) => section.querySelector(`#${id}`) as HTMLElement;
  const textOf = (v: unknown) => (typeof v === 'string' ? v : '');
  const list = (id: string, value: string, write: (v: string | null) => Promise<unknown>) => {
    const sel = el(id) as HTMLSelectElement;
    selectValue(sel, value);
    sel.addEventListener('change', async () => {
      try {
        await write(sel.value === '' ? null : sel.value);
      } catch (err) {
        console.warn('setting failed', err);
        return;
      }
      refetchEnabled(trackers);
    });
  };
  list('cu-claude-model', textOf(settings.model), (value) => writeClaudeSettings('claude_set_top_string', { key: 'model', value }));
  list('cu-claude-effort', textOf(settings.effortLevel), (value) => writeClaudeSettings('claude_set_top_string', { key: 'effortLevel', value }));
  list('cu-claude-effort-env', textOf(env.CLAUDE_CODE_EFFORT_LEVEL), (value) =>
    writeClaudeSettings('claude_set_env', { key: 'CLAUDE_CODE_EFFORT_LEVEL', value }),
  );
  const attribution = isObject(settings.attribution) ? settings.attribution : {};
  wireSwitch(el('cu-toggle-attrib'), attribution.commit === '' && attribution.pr === '', (hide) => writeClaudeSettings('claude_set_attribution', { hide }));
  for (const s of ENV_SWITCHES) {
    wireSwitch(el(s.id), s.isOn(env[s.key]), (on) => writeClaudeSettings('claude_set_env', { key: s.key, value: on ? s.onValue : null }));
  }
}

/** Adds the section to the settings dialog once; later calls do nothing. */
export function injectSettingsSection(trackers: SettingsTrackers): void {
  const panel = document.querySelector('.settings-panel');
  if (!panel || document.getElementById('cu-settings-section')) return;
  const section = buildSection();
  const last = panel.lastElementChild;
  // Before the dialog's reset section, which stays last.
  if (last && last.classList.contains('settings-section')) panel.insertBefore(section, last);
  else panel.append(section);
  wireTrackerControls(section, trackers);
  void wireClaudeControls(section, trackers);
}
