// The usage feature against real terminals: the real companion server with
// the stand-in claude and codex first on PATH, the page with a scripted double
// of the desktop window's bridge (the page is served from loopback, so its
// terminals still run over the companion server's WebSocket).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, screenshotDir, startServer, waitFor } from './harness.js';
import { claudeUsageAnswer, installUsageBridge } from '../../fakes/usage-bridge.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeBin = path.resolve(here, '../../fakes/agents/bin');
const READY = { status: 'ready', binary_path: '/usr/local/bin/tool', auth_hint: null, expires_at: null };

// A server whose shells find the stand-ins first; `scenario` picks what claude shows.
async function startWithFakes(scenario = 'ready') {
  const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-fake-log-')), 'agents.jsonl');
  fs.writeFileSync(log, '');
  const server = await startServer({
    env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_LOG: log, ORVEX_FAKE_CLAUDE_SCENARIO: scenario, ORVEX_FAKE_DELAY_MS: '300' },
  });
  const events = () =>
    fs
      .readFileSync(log, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  return {
    server,
    events,
    async stop() {
      await server.stop();
      fs.rmSync(path.dirname(log), { recursive: true, force: true });
    },
  };
}

// Opens the page with the bridge double; the page's messages to the server,
// the tab bar's titles and the active tab are recorded from the start.
async function openPage(browser, server, { storage = {}, script = {} } = {}) {
  const full = {
    orvex_sidecar_port: [{ ok: server.port }],
    orvex_cli_status: [{ ok: { claude: READY, codex: READY } }],
    claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 5, weekly: 1 }) }],
    claude_read_settings: [{ ok: {} }],
    ...script,
  };
  const items = { 'qv-splash-seen': '1', 'qv-theme': 'dark', 'qv-theme-manual': '1', ...storage };
  const content =
    `(${installUsageBridge})(${JSON.stringify(full)});\n` +
    `localStorage.clear(); for (const [k, v] of Object.entries(${JSON.stringify(items)})) localStorage.setItem(k, v);\n` +
    `window.__seen = { sent: [], tabTitles: new Set(), active: new Set() };\n` +
    `addEventListener('DOMContentLoaded', () => new MutationObserver(() => {\n` +
    `  for (const t of document.querySelectorAll('#tab-bar .tab .tab-title')) window.__seen.tabTitles.add(t.textContent);\n` +
    `  const a = document.querySelector('#tab-bar .tab.active .tab-title'); if (a) window.__seen.active.add(a.textContent);\n` +
    `}).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true }));\n` +
    `const hook = setInterval(() => { const t = window.transport; if (!t) return; clearInterval(hook);\n` +
    `  const send = t.send.bind(t); t.send = (m) => { window.__seen.sent.push(m); return send(m); }; }, 1);`;
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.addInitScript({ content });
  await page.goto(`http://127.0.0.1:${server.port}/`, { waitUntil: 'load' });
  await page.waitForSelector('#tab-bar .tab.active');
  return { page, errors };
}

const calls = (page, name) => page.evaluate((n) => window.__usageBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const chipLabel = (page, id) => page.evaluate((pid) => document.querySelector(`#cu-chip-${pid} .cu-label`)?.textContent ?? null, id);
const seen = (page) => page.evaluate(() => ({ sent: window.__seen.sent, tabTitles: [...window.__seen.tabTitles], active: [...window.__seen.active] }));
const turns = (events, vendor) => events.filter((e) => e.vendor === vendor && e.event === 'turn').map((e) => e.text);
const inputs = (events, vendor) => events.filter((e) => e.vendor === vendor && e.event === 'input').map((e) => e.data);

let browser;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 720 } });
});
afterAll(async () => {
  await browser?.close();
});

describe('panels typed by the user', () => {
  let fakes;
  beforeAll(async () => {
    fakes = await startWithFakes();
  });
  afterAll(() => fakes?.stop());

  it('"/usage" typed in a user\'s tab updates the chip without a usage request', async () => {
    const { page, errors } = await openPage(browser, fakes.server, { storage: { 'qv-usage-claude-enabled': '1' } });
    await waitFor(async () => (await chipLabel(page, 'claude')) === '5%', { what: 'the first fetch' });
    const fetched = (await calls(page, 'claude_get_usage')).length;
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type('claude');
    await page.keyboard.press('Enter');
    await waitFor(() => fakes.events().some((e) => e.vendor === 'claude' && e.event === 'start'), { what: 'claude to start' });
    await waitFor(async () => (await page.evaluate(() => window.__usageTrackers.claude.liveState?.model)) === 'Opus 4.7 (1M context)', { what: 'the start banner' });
    await page.keyboard.type('/usage');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await chipLabel(page, 'claude')) === '42%', { what: 'the chip to show the panel' });
    expect((await calls(page, 'claude_get_usage')).length).toBe(fetched);
    // Only the user's own claude ran: no probe answered for it.
    expect(fakes.events().filter((e) => e.vendor === 'claude' && e.event === 'start')).toHaveLength(1);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('qv-usage-claude-cache')).source)).toBe('passive-tui');
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('hidden probe', () => {
  let fakes;
  beforeAll(async () => {
    fakes = await startWithFakes();
  });
  afterAll(() => fakes?.stop());

  it('runs by itself after start, stays out of the tab bar and the view, and ends with Ctrl+C Ctrl+D and close-tab', async () => {
    const { page, errors } = await openPage(browser, fakes.server, { storage: { 'qv-usage-claude-enabled': '1' } });
    const userTab = await page.textContent('#tab-bar .tab.active .tab-title');
    // The first probe is due 15 seconds after the tracker starts.
    await waitFor(async () => (await chipLabel(page, 'claude')) === '42%', { timeout: 40000, what: 'the probe\'s panel' });
    await waitFor(async () => (await seen(page)).sent.some((m) => m.type === 'close-tab'), { what: 'the probe to close its tab' });
    const { sent, tabTitles, active } = await seen(page);
    const create = sent.find((m) => m.type === 'create-tab' && String(m.title).startsWith('__orvex_probe__claude-'));
    expect(create).toMatchObject({ cols: 100, rows: 30 });
    const probeId = sent.find((m) => m.type === 'close-tab').sessionId;
    expect(sent.filter((m) => m.sessionId === probeId).map((m) => m.data ?? m.type)).toEqual(['claude\r', '/usage\r', '\x03\x04', 'close-tab']);
    expect(tabTitles.some((t) => t.includes('__orvex_probe__'))).toBe(false);
    expect(active).toEqual([userTab]);
    expect(await page.textContent('#tab-bar .tab.active .tab-title')).toBe(userTab);
    expect(turns(fakes.events(), 'claude')).toEqual(['/usage']);
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe.concurrent('a probe that finds the tool not ready types no slash command', () => {
  it.each(['never-ready', 'first-run', 'trust'])('%s', async (scenario) => {
    const fakes = await startWithFakes(scenario);
    try {
      const { page } = await openPage(browser, fakes.server, { storage: { 'qv-usage-claude-enabled': '1' } });
      // A probe asked for before the page knows the tool is installed does nothing.
      await waitFor(() => page.evaluate(() => window.__usageTrackers?.claude.cliStatus()?.status === 'ready'), { what: 'claude to be found' });
      await page.evaluate(() => window.__usageTrackers.claude.activeProbe());
      const { sent } = await seen(page);
      const probeId = sent.find((m) => m.type === 'close-tab')?.sessionId;
      expect(sent.filter((m) => m.sessionId === probeId).map((m) => m.data ?? m.type)).toEqual(['claude\r', '\x03\x04', 'close-tab']);
      // The tool ran and showed its screen, and got nothing but (at most) the
      // keys that end it: no carriage return answered its screen.
      expect(fakes.events().filter((e) => e.vendor === 'claude' && e.event === 'start')).toHaveLength(1);
      expect(inputs(fakes.events(), 'claude').join('')).not.toMatch(/\r|\/usage/);
      expect(turns(fakes.events(), 'claude')).toEqual([]);
      await page.close();
    } finally {
      await fakes.stop();
    }
  });
});

describe('two probes at once', () => {
  let fakes;
  beforeAll(async () => {
    fakes = await startWithFakes();
  });
  afterAll(() => fakes?.stop());

  it('leave the user\'s terminal drawn once, and the user\'s keys still reach the user\'s shell', async () => {
    const { page, errors } = await openPage(browser, fakes.server, {
      storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-codex-enabled': '1' },
    });
    const userTab = await page.textContent('#tab-bar .tab.active .tab-title');
    const screenText = () => page.evaluate(() => window.orvexline.getScrollback());
    const count = (text, word) => text.split(word).length - 1;
    await page.evaluate(() => window.orvexline.exec('echo MARK-$((6*7))'));
    await waitFor(async () => count(await screenText(), 'MARK-42') === 1, { what: 'the user\'s line' });
    await waitFor(
      () => page.evaluate(() => ['claude', 'codex'].every((id) => window.__usageTrackers?.[id].cliStatus()?.status === 'ready')),
      { what: 'both tools to be found' },
    );
    await page.evaluate(() => {
      void window.__usageTrackers.claude.activeProbe();
      void window.__usageTrackers.codex.activeProbe();
    });
    const probesClosed = async () => (await seen(page)).sent.filter((m) => m.type === 'close-tab').length === 2;
    await waitFor(probesClosed, { timeout: 40000, what: 'both probes to close their tabs' });
    expect(count(await screenText(), 'MARK-42')).toBe(1);
    await page.evaluate(() => window.orvexline.exec('echo AFTER-$((5+5))'));
    await waitFor(async () => count(await screenText(), 'AFTER-10') === 1, { what: 'the user\'s keys to reach the user\'s shell' });
    expect(count(await screenText(), 'MARK-42')).toBe(1);
    expect(await page.textContent('#tab-bar .tab.active .tab-title')).toBe(userTab);
    fs.mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'usage-two-probes.png') });
    expect(errors).toEqual([]);
    await page.close();
  });
});
