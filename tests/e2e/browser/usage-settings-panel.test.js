// The usage section of the settings dialog, the tray feed and the model-usage
// panel in the real page, with a scripted double of the desktop window's
// bridge and the real companion server reading a generated transcript tree.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, saveScreenshot, startServer, waitFor } from './harness.js';
import { claudeUsageAnswer, codexUsageAnswer, installUsageBridge } from '../../fakes/usage-bridge.js';
import { makeTranscriptTree } from '../../fakes/transcripts.mjs';
import { scopeCost, usageFmt } from '../../../web/src/usage/panel.ts';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeBin = path.resolve(here, '../../fakes/agents/bin');
const READY = { status: 'ready', binary_path: '/usr/local/bin/tool', auth_hint: null, expires_at: null };
const NEEDS_AUTH = { status: 'needs_auth', binary_path: '/usr/local/bin/codex', auth_hint: 'codex login', expires_at: null };
const SETTINGS = { model: 'opus', effortLevel: 'high', env: { IS_DEMO: true, CLAUDE_CODE_EFFORT_LEVEL: 'max', CLAUDE_CODE_HIDE_ACCOUNT_INFO: '1' }, attribution: { commit: '', pr: '' } };

let server;
let browser;
let tree;
let current;

beforeAll(async () => {
  server = await startServer({ env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_DELAY_MS: '0' } });
  tree = makeTranscriptTree(path.join(server.home, '.claude', 'projects'), { projects: 3, sessions: 4, turns: 5 });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});
afterEach(async () => {
  await current?.page.close().catch(() => {});
  current = null;
});

async function openUsagePage({ script = {}, storage = {}, viewport } = {}) {
  const full = {
    orvex_sidecar_port: [{ ok: server.port }],
    orvex_cli_status: [{ ok: { claude: READY, codex: READY } }],
    claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 5, weekly: 1 }) }],
    codex_get_usage: [{ ok: codexUsageAnswer({ primary: 22, secondary: 3 }) }],
    claude_read_settings: [{ ok: SETTINGS }],
    ...script,
  };
  const items = { 'qv-splash-seen': '1', 'qv-theme': 'dark', 'qv-theme-manual': '1', ...storage };
  const content =
    `(${installUsageBridge})(${JSON.stringify(full)});\n` +
    `localStorage.clear(); for (const [k, v] of Object.entries(${JSON.stringify(items)})) localStorage.setItem(k, v);`;
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  const requests = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/usage') requests.push(u.search);
  });
  await page.addInitScript({ content });
  await page.goto(`http://127.0.0.1:${server.port}/`, { waitUntil: 'load' });
  current = { page, errors, requests };
  return current;
}

const calls = (page, name) => page.evaluate((n) => window.__usageBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const trayPushes = async (page) => (await calls(page, 'tray_update')).map((a) => a.providers);
const switchOn = (page, id) => page.$eval(`#${id}`, (el) => [el.classList.contains('on'), el.getAttribute('aria-checked')]);

async function openSettings(page) {
  await page.click('#btn-settings');
  await page.waitForSelector('#cu-settings-section');
}

describe('tray feed', () => {
  it('sends both trackers once at start-up, even when both are off', async () => {
    const { page } = await openUsagePage();
    await waitFor(async () => (await trayPushes(page)).length >= 1, { what: 'the first tray update' });
    await page.waitForTimeout(300);
    expect(await trayPushes(page)).toEqual([
      [
        { id: 'claude', label: 'Claude', enabled: false, top_pct: null, buckets: [], error: null },
        { id: 'codex', label: 'Codex', enabled: false, top_pct: null, buckets: [], error: null },
      ],
    ]);
  });

  it('follows a fetch, and a switch at once and again after its first fetch', async () => {
    const { page } = await openUsagePage({ storage: { 'qv-usage-claude-enabled': '1' } });
    await waitFor(async () => (await trayPushes(page)).some((p) => p[0].top_pct === 5), { what: 'the tray after the fetch' });
    const last = (await trayPushes(page)).at(-1);
    expect(last[0]).toMatchObject({ enabled: true, top_pct: 5, buckets: [{ name: '5-hour session', pct: 5, reset_rel: expect.any(String) }, { name: 'Weekly · all models', pct: 1 }] });
    await openSettings(page);
    const before = (await trayPushes(page)).length;
    await page.click('#cu-toggle-codex');
    await waitFor(async () => (await trayPushes(page)).length >= before + 2, { what: 'two tray updates' });
    const [onSwitch, afterFetch] = (await trayPushes(page)).slice(before);
    expect(onSwitch[1]).toMatchObject({ id: 'codex', enabled: true, buckets: [] });
    expect(afterFetch[1]).toMatchObject({ id: 'codex', enabled: true, top_pct: 22 });
  });

  it('"Refresh now" fetches every enabled tracker, also one whose tool is not ready; "Usage settings…" opens the dialog', async () => {
    const { page } = await openUsagePage({
      storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-codex-enabled': '1' },
      script: { orvex_cli_status: [{ ok: { claude: READY, codex: NEEDS_AUTH } }] },
    });
    await waitFor(async () => (await calls(page, 'claude_get_usage')).length === 1, { what: 'the first fetch' });
    expect(await calls(page, 'codex_get_usage')).toHaveLength(0);
    await page.evaluate(() => window.__usageBridge.emit('cu-tray-refresh', null));
    await waitFor(async () => (await calls(page, 'codex_get_usage')).length === 1 && (await calls(page, 'claude_get_usage')).length === 2, { what: 'both to fetch' });
    await page.evaluate(() => window.__usageBridge.emit('cu-tray-open-settings', null));
    expect(await page.$eval('#settings-modal', (m) => m.classList.contains('open'))).toBe(true);
  });
});

describe('usage settings section', () => {
  it('is added once, before the reset section, with every control in its initial state', async () => {
    const { page, errors } = await openUsagePage({ storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-poll-mode': 'fixed', 'qv-usage-poll-sec': '900' } });
    await openSettings(page);
    await page.click('#settings-close');
    await page.click('#btn-settings');
    expect(await page.locator('#cu-settings-section').count()).toBe(1);
    expect(await page.$eval('#cu-settings-section', (s) => s.nextElementSibling?.querySelector('h3')?.textContent)).toBe('Reset');
    expect(await page.$$eval('#cu-settings-section .setting-label', (ls) => ls.map((l) => l.textContent))).toEqual([
      'Claude tracker', 'Codex tracker', 'Desktop notifications', 'Poll interval', 'Default Claude model', 'Default effort (settings)',
      'Lock effort (env override)', 'Hide Claude git attribution', 'Hide email/org (recommended)', 'Demo mode (IS_DEMO, has side effects)',
      'Disable Claude telemetry', 'Disable non-essential traffic',
    ]);
    await waitFor(async () => (await page.inputValue('#cu-claude-model')) === 'opus', { what: 'the settings to be read' });
    expect(await page.inputValue('#cu-claude-effort')).toBe('high');
    expect(await page.inputValue('#cu-claude-effort-env')).toBe('max');
    expect(await page.inputValue('#cu-poll-interval')).toBe('900');
    const states = {};
    for (const id of ['claude', 'codex', 'notif', 'attrib', 'hide-info', 'demo', 'no-tel', 'no-traffic']) states[id] = (await switchOn(page, `cu-toggle-${id}`))[0];
    expect(states).toEqual({ claude: true, codex: false, notif: true, attrib: true, 'hide-info': true, demo: true, 'no-tel': false, 'no-traffic': false });
    expect(errors).toEqual([]);
  });

  it('each switch and list writes what it says', async () => {
    const { page } = await openUsagePage({ storage: { 'qv-usage-claude-enabled': '1' } });
    await openSettings(page);
    await waitFor(async () => (await page.inputValue('#cu-claude-model')) === 'opus', { what: 'the settings to be read' });
    const rows = [
      ['cu-toggle-demo', 'claude_set_env', { key: 'IS_DEMO', value: null }],
      ['cu-toggle-no-tel', 'claude_set_env', { key: 'CLAUDE_CODE_ENABLE_TELEMETRY', value: '0' }],
      ['cu-toggle-no-traffic', 'claude_set_env', { key: 'CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC', value: '1' }],
      ['cu-toggle-hide-info', 'claude_set_env', { key: 'CLAUDE_CODE_HIDE_ACCOUNT_INFO', value: null }],
      ['cu-toggle-attrib', 'claude_set_attribution', { hide: false }],
    ];
    for (const [id, command, args] of rows) {
      await page.click(`#${id}`);
      await waitFor(async () => (await calls(page, command)).some((a) => JSON.stringify(a) === JSON.stringify(args)), { what: `${id} to write` });
    }
    // The keyboard flips a switch too.
    await page.focus('#cu-toggle-no-tel');
    await page.keyboard.press('Space');
    await waitFor(async () => (await calls(page, 'claude_set_env')).some((a) => a.key === 'CLAUDE_CODE_ENABLE_TELEMETRY' && a.value === null), { what: 'Space to flip' });

    const fetches = (await calls(page, 'claude_get_usage')).length;
    await page.selectOption('#cu-claude-model', '');
    await waitFor(async () => (await calls(page, 'claude_set_top_string')).some((a) => a.key === 'model' && a.value === null), { what: 'the model key to go' });
    await waitFor(async () => (await calls(page, 'claude_get_usage')).length > fetches, { what: 'a refetch' });
    await page.selectOption('#cu-claude-effort-env', 'low');
    await waitFor(async () => (await calls(page, 'claude_set_env')).some((a) => a.key === 'CLAUDE_CODE_EFFORT_LEVEL' && a.value === 'low'), { what: 'the effort lock' });

    await page.selectOption('#cu-poll-interval', '120');
    expect(await page.evaluate(() => [localStorage.getItem('qv-usage-poll-mode'), localStorage.getItem('qv-usage-poll-sec'), window.__usageTrackers.claude.nextDelayMs])).toEqual(['fixed', '120', 120000]);
    await page.selectOption('#cu-poll-interval', 'smart');
    expect(await page.evaluate(() => localStorage.getItem('qv-usage-poll-mode'))).toBe('smart');

    await page.click('#cu-toggle-notif');
    expect(await page.evaluate(() => localStorage.getItem('qv-usage-notify'))).toBe('0');
    await page.click('#cu-toggle-claude');
    expect(await page.evaluate(() => [localStorage.getItem('qv-usage-claude-enabled'), !!document.getElementById('cu-chip-claude')])).toEqual(['0', false]);
  });

  it('a switch whose command fails flips back; a list stays and starts no refetch; both say the file was not written and why', async () => {
    const refusal = 'refusing to write: ~/.claude/settings.json is not valid JSON (line 3, column 1). Fix or remove the file first.';
    const { page } = await openUsagePage({
      storage: { 'qv-usage-claude-enabled': '1' },
      script: { claude_set_env: [{ err: 'settings.json is not valid JSON' }], claude_set_top_string: [{ err: refusal }] },
    });
    const notice = () => page.evaluate(() => {
      const toast = document.getElementById('toast');
      return { text: toast.textContent, shown: toast.classList.contains('show'), failure: toast.classList.contains('failure') };
    });
    await openSettings(page);
    await waitFor(async () => (await page.inputValue('#cu-claude-model')) === 'opus', { what: 'the settings to be read' });
    const warnings = [];
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    await page.click('#cu-toggle-no-traffic');
    await waitFor(async () => (await switchOn(page, 'cu-toggle-no-traffic'))[1] === 'false' && warnings.length > 0, { what: 'the switch to flip back' });
    expect(warnings[0]).toContain('toggle failed');
    await waitFor(async () => (await notice()).shown, { what: 'the switch\'s notice' });
    expect(await notice()).toEqual({ text: '~/.claude/settings.json was not written: settings.json is not valid JSON', shown: true, failure: true });
    const fetches = (await calls(page, 'claude_get_usage')).length;
    await page.selectOption('#cu-claude-effort', 'low');
    await waitFor(async () => (await calls(page, 'claude_set_top_string')).length === 1, { what: 'the write' });
    await page.waitForTimeout(300);
    expect(await page.inputValue('#cu-claude-effort')).toBe('low');
    expect(await calls(page, 'claude_get_usage')).toHaveLength(fetches);
    expect(await notice()).toEqual({ text: `~/.claude/settings.json was not written: ${refusal}`, shown: true, failure: true });
    await saveScreenshot(page, 'usage-settings-write-refused');
  });

  it.each(['dark', 'light'])('looks right in the %s theme', async (theme) => {
    const { page } = await openUsagePage({ storage: { 'qv-usage-claude-enabled': '1', 'qv-theme': theme } });
    await openSettings(page);
    await page.$eval('#cu-settings-section', (s) => s.scrollIntoView());
    await page.waitForTimeout(300);
    const box = await page.locator('.settings-panel').boundingBox();
    expect(box.width).toBeGreaterThan(300);
    await saveScreenshot(page, `usage-settings-${theme}`);
  });
});

describe('model-usage panel', () => {
  it('shows the totals of the transcripts, polls without a query and refreshes with ?fresh=1', async () => {
    const { page, requests, errors } = await openUsagePage();
    await page.evaluate(() => document.getElementById('update-panel').classList.add('open'));
    await page.click('#btn-usage');
    expect(await page.$eval('#update-panel', (p) => p.classList.contains('open'))).toBe(false);
    await page.waitForSelector('#usage-body .up-scope');
    const today = tree.expected.today;
    const all = tree.expected.all;
    expect(await page.$$eval('#usage-body .up-cost', (c) => c.map((e) => e.textContent))).toEqual([`~$${scopeCost(today).toFixed(2)}`, `~$${scopeCost(all).toFixed(2)}`, '$4.20']);
    const grid = await page.$eval('#usage-body [data-vendor="claude"] .up-scope', (s) => [...s.querySelectorAll('.up-v')].map((e) => e.textContent));
    expect(grid).toEqual([today.totals.messages, today.totals.input, today.totals.output, today.totals.cache_read, today.totals.cache_write].map(usageFmt).concat(String(today.totals.files)));
    expect(await page.textContent('#usage-at')).toMatch(/^updated /);
    await page.click('#btn-usage-refresh');
    await waitFor(() => requests.includes('?fresh=1'), { what: 'a fresh request' });
    expect(requests[0]).toBe('');
    await page.click('#btn-usage-close');
    expect(await page.$eval('#usage-panel', (p) => p.classList.contains('open'))).toBe(false);
    expect(errors).toEqual([]);
  });

  it.each([
    ['dark', { width: 1280, height: 800 }],
    ['light', { width: 1280, height: 800 }],
    ['dark-narrow', { width: 420, height: 700 }],
  ])('looks right: %s', async (name, viewport) => {
    const { page } = await openUsagePage({ storage: { 'qv-theme': name.startsWith('light') ? 'light' : 'dark' }, viewport });
    await page.click('#btn-usage');
    await page.waitForSelector('#usage-body .up-scope');
    const box = await page.locator('#usage-panel').boundingBox();
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(viewport.width);
    await saveScreenshot(page, `usage-panel-${name}`);
  });
});
