// Usage chips and popovers in the real page, with a scripted double of the
// desktop window's bridge answering the usage commands with recorded
// provider answers.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openPage, screenshotDir, startServer, waitFor } from './harness.js';
import { claudeUsageAnswer, codexUsageAnswer, installUsageBridge } from '../../fakes/usage-bridge.js';

const READY = { status: 'ready', binary_path: '/usr/local/bin/tool', auth_hint: null, expires_at: null };
const CLAUDE_ACCOUNT = { subscription_type: 'max', rate_limit_tier: 'default_claude_max_20x', scopes: ['user:inference'], from_file: true };
const RESET = new Date(Date.now() + 3 * 3600_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
const WEEKLY_RESET = new Date(Date.now() + 4.4 * 86400_000).toISOString().replace(/\.\d{3}Z$/, 'Z');

let server;
let browser;
let current;

beforeAll(async () => {
  server = await startServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 720 } });
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});
afterEach(async () => {
  await current?.page.close().catch(() => {});
  current = null;
});

// A new page (own session storage) whose local storage starts as given and
// whose bridge double follows the script.
async function openUsagePage({ script = {}, storage = {}, clock = false } = {}) {
  const full = {
    orvex_sidecar_port: [{ ok: server.port }],
    orvex_cli_status: [{ ok: { claude: READY, codex: READY } }],
    claude_get_account: [{ ok: CLAUDE_ACCOUNT }],
    claude_read_settings: [{ ok: { model: 'opus', env: { ANTHROPIC_API_KEY: 'sk-ant-fixture-secret' } } }],
    claude_live_state: [{ ok: { model: null, effort: null } }],
    codex_read_config: [{ ok: { model: 'gpt-5-codex', effort: 'high' } }],
    ...script,
  };
  const items = { 'qv-splash-seen': '1', ...storage };
  const content =
    `(${installUsageBridge})(${JSON.stringify(full)});\n` +
    `if (!sessionStorage.getItem('cu-test-init')) { localStorage.clear();` +
    ` for (const [k, v] of Object.entries(${JSON.stringify(items)})) localStorage.setItem(k, v);` +
    ` sessionStorage.setItem('cu-test-init', '1'); }`;
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (clock) await page.clock.install();
  await page.addInitScript({ content });
  await page.goto(`http://127.0.0.1:${server.port}/`, { waitUntil: 'load' });
  current = { page, errors };
  return current;
}

const calls = (page, name) => page.evaluate((n) => window.__usageBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
const chipState = (page, id) =>
  page.evaluate((pid) => {
    const chip = document.getElementById(`cu-chip-${pid}`);
    return chip && { level: chip.dataset.level, label: chip.querySelector('.cu-label').textContent, title: chip.title, flash: chip.classList.contains('threshold-flash') };
  }, id);
const setAnswer = (page, name, answers) => page.evaluate(([n, a]) => { window.__usageBridge.script[n] = a; }, [name, answers]);

async function shot(page, name, clip) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`), clip });
}

describe('usage chips', () => {
  it('a fresh profile shows no chip and asks for nothing', async () => {
    const { page } = await openUsagePage({ script: { claude_get_usage: [{ ok: claudeUsageAnswer() }] } });
    await page.waitForTimeout(500);
    expect(await page.locator('.cu-chip').count()).toBe(0);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(0);
    expect(await page.locator('#cu-styles').count()).toBe(1);
  });

  it('shows chips in the toolbar status area for the enabled providers', async () => {
    const { page, errors } = await openUsagePage({
      script: { claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 37, resetsAt: RESET }) }], codex_get_usage: [{ ok: codexUsageAnswer({ primary: 22, secondary: 41 }) }] },
      storage: { 'qv-usage-claude-enabled': '1' },
    });
    await waitFor(async () => (await chipState(page, 'claude'))?.label === '37%', { what: 'claude chip' });
    expect(await page.locator('#cu-chip-codex').count()).toBe(0);
    expect(await page.evaluate(() => document.querySelector('.toolbar .status').firstElementChild.id)).toBe('cu-chip-claude');
    expect(await chipState(page, 'claude')).toEqual({ level: 'green', label: '37%', flash: false, title: 'Claude — 5-hour session: 37% used · Weekly · all models: 12% used' });

    await page.evaluate(() => window.__usageTrackers.codex.setEnabled(true));
    await waitFor(async () => (await chipState(page, 'codex'))?.label === '41%', { what: 'codex chip' });
    expect(await page.evaluate(() => [...document.querySelectorAll('.toolbar .status > .cu-chip')].map((c) => c.id))).toEqual(['cu-chip-codex', 'cu-chip-claude']);
    // The account kept for the plan line holds none of the settings file's secrets.
    const cache = await page.evaluate(() => localStorage.getItem('qv-usage-claude-cache'));
    expect(cache).toContain('"subscription_type":"max"');
    expect(cache).not.toContain('sk-ant');

    await page.evaluate(() => window.__usageTrackers.codex.setEnabled(false));
    expect(await page.locator('#cu-chip-codex').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it('draws the cached reading at once while the first fetch runs, and drops what an old cache held beyond the plan fields', async () => {
    const cached = {
      at: Date.now() - 5 * 60_000,
      data: { buckets: [{ id: 'five_hour', name: '5-hour session', pct: 55, reset_iso: RESET, window_seconds: null }], credits: null },
      account: { subscription_type: 'pro', __claudeSettings: { model: 'sonnet', env: { ANTHROPIC_API_KEY: 'sk-ant-old-secret' } } },
    };
    const { page } = await openUsagePage({
      script: { claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 57, resetsAt: RESET }), ms: 1500 }] },
      storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-claude-cache': JSON.stringify(cached) },
    });
    await page.locator('#cu-chip-claude').waitFor();
    expect(await chipState(page, 'claude')).toMatchObject({ label: '55%', level: 'green' });
    expect(await page.locator('#cu-chip-claude').getAttribute('class')).toBe('cu-chip loading');
    expect(await page.evaluate(() => JSON.stringify(window.__usageTrackers.claude.account))).toBe('{"subscription_type":"pro","__claudeSettings":{"model":"sonnet"}}');
    await waitFor(async () => (await chipState(page, 'claude'))?.label === '57%', { what: 'fresh reading' });
    expect(await page.evaluate(() => localStorage.getItem('qv-usage-claude-cache'))).not.toContain('sk-ant');
  });

  it('opens the popover under its chip with the plan, rows, forecast and trend, and closes it on an outside click', async () => {
    const now = Date.now();
    const history = [0, 1, 2, 3].map((i) => ({ t: now - (3 - i) * 1800_000, top: 20 + i * 6, buckets: { five_hour: 20 + i * 6, seven_day: 12 } }));
    const { page } = await openUsagePage({
      script: { claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 38, resetsAt: RESET, weeklyResetsAt: WEEKLY_RESET }) }] },
      storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-claude-history': JSON.stringify(history), 'qv-theme': 'dark' },
    });
    await waitFor(async () => (await chipState(page, 'claude'))?.label === '38%', { what: 'chip' });
    await page.click('#cu-chip-claude');
    const pop = page.locator('#cu-popover-claude.open');
    await pop.waitFor();
    await page.waitForTimeout(250);
    const [chipBox, popBox] = [await page.locator('#cu-chip-claude').boundingBox(), await pop.boundingBox()];
    expect(Math.round(popBox.x + popBox.width)).toBe(Math.round(chipBox.x + chipBox.width));
    expect(Math.round(popBox.y)).toBe(Math.round(chipBox.y + chipBox.height + 6));
    expect(popBox.width).toBe(340);

    expect(await pop.locator('.cu-title').textContent()).toBe('Claude usage');
    expect(await pop.locator('.cu-plan').textContent()).toBe('Max · 20xOpus · medium');
    expect(await pop.locator('.cu-row .cu-row-name').allTextContents()).toEqual(['5-hour session', 'Weekly · all models']);
    expect(await pop.locator('.cu-row').first().getAttribute('data-level')).toBe('green');
    expect(await pop.locator('.cu-row-reset').first().textContent()).toMatch(/^resets 2h 5\dm$/);
    expect(await pop.locator('.cu-forecast-line').textContent()).toMatch(/^At \d+\.\d\d%\/hour, limit in .+ · (safe — resets .+ before then|will hit 100% before reset)$/);
    expect(await pop.locator('.cu-trend-box .cu-section-head').textContent()).toBe('Trend · last 5 samples');
    expect(await pop.locator('.cu-footer').textContent()).toBe(
      'Usage aggregates across all your Claude sessions.Unofficial · community · api.anthropic.com/api/oauth/usage. Source: claude.ai usage settings.',
    );

    await pop.locator('.cu-btn-detail').click();
    expect(await pop.locator('.cu-row-detail').first().textContent()).toMatch(/62% left · at /);
    expect(await page.evaluate(() => localStorage.getItem('qv-usage-claude-detail'))).toBe('1');
    // The taller detail content still fits: nothing is scrolled away.
    const body = await pop.locator('.cu-body').evaluate((el) => [el.scrollHeight, el.clientHeight]);
    expect(body[0]).toBe(body[1]);
    await page.waitForTimeout(600);
    await shot(page, 'usage-popover-detail-dark', { x: 820, y: 0, width: 460, height: 460 });

    await page.mouse.click(400, 400);
    expect(await page.locator('#cu-popover-claude.open').count()).toBe(0);
  });

  it('a rising usage turns the chip amber, then red, and notifies each threshold once', async () => {
    const { page } = await openUsagePage({
      script: { claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 40, resetsAt: RESET }) }] },
      storage: { 'qv-usage-claude-enabled': '1', 'qv-theme': 'dark' },
    });
    await waitFor(async () => (await chipState(page, 'claude'))?.label === '40%', { what: 'first reading' });
    await page.click('#cu-chip-claude');
    const refresh = async (pct) => {
      await setAnswer(page, 'claude_get_usage', [{ ok: claudeUsageAnswer({ fiveHour: pct, resetsAt: RESET }) }]);
      await page.click('#cu-popover-claude .cu-btn-refresh');
      await waitFor(async () => (await chipState(page, 'claude'))?.label === `${pct}%`, { what: `${pct}%` });
      return chipState(page, 'claude');
    };
    expect((await refresh(72))).toMatchObject({ level: 'amber', flash: true });
    await page.waitForTimeout(1100);
    expect((await chipState(page, 'claude')).flash).toBe(false);
    expect((await refresh(75))).toMatchObject({ level: 'amber', flash: false });
    expect((await refresh(93))).toMatchObject({ level: 'red', flash: true });
    await refresh(96);
    await page.waitForTimeout(200);
    const titles = (await calls(page, 'plugin:notification|notify')).map((a) => a.options.title);
    expect(titles).toEqual(['Claude · 5-hour session at 72%', 'Claude · 5-hour session at 93%', 'Claude · 5-hour session at 96%']);
    expect((await calls(page, 'plugin:notification|notify'))[0].options.body).toMatch(/^Resets 2h 5\dm\.$/);
    expect(await page.locator('#cu-popover-claude .cu-row').first().getAttribute('data-level')).toBe('red');
    await shot(page, 'usage-chip-red-dark', { x: 760, y: 0, width: 520, height: 44 });
  });

  it('errors show their states: rate limit beside cached data, offline without data, sign-in needed', async () => {
    const { page } = await openUsagePage({
      script: {
        claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 64, resetsAt: RESET, weeklyResetsAt: WEEKLY_RESET }) }],
        codex_get_usage: [{ err: 'request failed: error sending request for url' }],
      },
      storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-codex-enabled': '1', 'qv-theme': 'light' },
    });
    await waitFor(async () => (await chipState(page, 'claude'))?.label === '64%', { what: 'claude reading' });
    await waitFor(async () => (await chipState(page, 'codex'))?.label === 'offline', { what: 'codex offline' });
    expect(await chipState(page, 'codex')).toMatchObject({ level: 'amber', title: 'Codex — No internet connection. Will retry automatically.' });
    await page.click('#cu-chip-codex');
    expect(await page.locator('#cu-popover-codex .cu-body').textContent()).toBe('📡 No internet. Will retry automatically.');
    await page.click('#cu-chip-codex');

    await setAnswer(page, 'claude_get_usage', [{ err: 'upstream 429 Too Many Requests: {"error":{"type":"rate_limit_error"}}' }]);
    await page.evaluate(() => window.__usageTrackers.claude.fetchNow(true));
    const limited = await chipState(page, 'claude');
    expect(limited).toMatchObject({ level: 'amber', label: '64% ·429' });
    expect(limited.title).toMatch(/^Claude — Claude usage endpoint rate-limited you\. Backing off — retrying in (59|60)s\. · last sync /);
    await page.click('#cu-chip-claude');
    const banner = page.locator('#cu-popover-claude .cu-banner');
    expect(await banner.textContent()).toMatch(/^⏳ Provider rate-limited us\. Showing cached data; auto-retrying\. Retry now · last sync /);
    expect(await page.locator('#cu-popover-claude .cu-row').count()).toBe(2);
    await page.waitForTimeout(250);
    await shot(page, 'usage-popover-rate-limited-light', { x: 820, y: 0, width: 460, height: 420 });

    // Retry now presses the refresh button: a user fetch that goes out during the back-off.
    await setAnswer(page, 'claude_get_usage', [{ ok: claudeUsageAnswer({ fiveHour: 65, resetsAt: RESET }) }]);
    await page.click('#cu-popover-claude .cu-retry');
    await waitFor(async () => (await chipState(page, 'claude'))?.label === '65%', { what: 'retry' });
    expect(await page.locator('#cu-popover-claude .cu-banner').count()).toBe(0);

    await page.evaluate(() => {
      window.__orvexCliStatus = { ...window.__orvexCliStatus, codex: { status: 'needs_auth', binary_path: '/usr/bin/codex', auth_hint: 'Please sign in. Run `codex login` in a terminal.', expires_at: null } };
      window.dispatchEvent(new CustomEvent('orvex-cli-status', { detail: window.__orvexCliStatus }));
    });
    expect(await chipState(page, 'codex')).toMatchObject({ level: 'amber', label: 'sign in', title: 'Codex — Please sign in. Run `codex login` in a terminal.' });
    await page.evaluate(() => {
      window.__orvexCliStatus = { ...window.__orvexCliStatus, codex: { status: 'not_installed', binary_path: null, auth_hint: 'x', expires_at: null } };
      window.dispatchEvent(new CustomEvent('orvex-cli-status', { detail: window.__orvexCliStatus }));
    });
    expect(await page.locator('#cu-chip-codex').count()).toBe(0);
  });

  it('a chip removed for an expired sign-in comes back with the next state', async () => {
    const { page } = await openUsagePage({
      script: { codex_get_usage: [{ err: 'upstream 401 Unauthorized: {"detail":"token expired"}' }] },
      storage: { 'qv-usage-codex-enabled': '1' },
    });
    await waitFor(async () => (await calls(page, 'codex_get_usage')).length === 1, { what: 'first fetch' });
    await waitFor(async () => (await page.locator('#cu-chip-codex').count()) === 0, { what: 'chip removed' });
    await setAnswer(page, 'codex_get_usage', [{ err: 'request failed: operation timed out' }]);
    await page.evaluate(() => window.__usageTrackers.codex.fetchNow(true));
    expect(await chipState(page, 'codex')).toMatchObject({ level: 'amber', label: 'offline' });
    expect(await page.locator('#cu-chip-codex').getAttribute('class')).toBe('cu-chip');
  });

  it('asks for nothing while the window is blurred, also when a fetch ends meanwhile', async () => {
    const { page } = await openUsagePage({
      clock: true,
      script: { claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 20, resetsAt: RESET }) }] },
      storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-poll-mode': 'fixed', 'qv-usage-poll-sec': '30' },
    });
    await page.clock.runFor(1000);
    await waitFor(async () => (await calls(page, 'claude_get_usage')).length === 1, { what: 'first fetch' });
    await page.clock.runFor(30_000);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(2);

    await setAnswer(page, 'claude_get_usage', [{ ok: claudeUsageAnswer({ fiveHour: 21, resetsAt: RESET }), ms: 2000 }]);
    await page.clock.runFor(30_000);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(3);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.clock.runFor(10 * 60_000);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(3);
    expect((await chipState(page, 'claude')).label).toBe('21%');

    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(2000);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(3);
    await page.clock.runFor(30_000);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(4);
  });
});

describe('usage timing', () => {
  it('a tool that needs a sign-in at start shows "sign in", asks nothing and does not spin', async () => {
    const { page } = await openUsagePage({
      script: {
        orvex_cli_status: [{ ok: { claude: READY, codex: { status: 'needs_auth', binary_path: '/usr/bin/codex', auth_hint: null, expires_at: null } } }],
        codex_get_usage: [{ ok: codexUsageAnswer() }],
      },
      storage: { 'qv-usage-codex-enabled': '1' },
    });
    await waitFor(async () => (await chipState(page, 'codex'))?.label === 'sign in', { what: 'sign-in chip' });
    await page.waitForTimeout(300);
    expect(await page.locator('#cu-chip-codex').getAttribute('class')).toBe('cu-chip');
    expect(await chipState(page, 'codex')).toMatchObject({ level: 'amber', title: 'Codex — Please sign in.' });
    expect(await calls(page, 'codex_get_usage')).toHaveLength(0);
    // The refresh button always goes out.
    await page.click('#cu-chip-codex');
    await page.click('#cu-popover-codex .cu-btn-refresh');
    await waitFor(async () => (await calls(page, 'codex_get_usage')).length === 1, { what: 'user fetch' });
  });

  it('an opened popover refetches stale data only, and focus after 30 idle minutes fetches at once', async () => {
    const { page } = await openUsagePage({
      clock: true,
      script: { claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 20, resetsAt: RESET }) }] },
      storage: { 'qv-usage-claude-enabled': '1' },
    });
    await page.clock.runFor(1000);
    await waitFor(async () => (await calls(page, 'claude_get_usage')).length === 1, { what: 'first fetch' });
    await page.clock.runFor(10 * 60_000);
    await page.click('#cu-chip-claude');
    await page.clock.runFor(100);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(1);
    await page.click('#cu-chip-claude');
    await page.clock.runFor(6 * 60_000);
    await page.click('#cu-chip-claude');
    await page.clock.runFor(100);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(2);

    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await page.clock.runFor(31 * 60_000);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(2);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.runFor(100);
    expect(await calls(page, 'claude_get_usage')).toHaveLength(3);
  });
});

describe('usage screenshots', () => {
  for (const theme of ['dark', 'light']) {
    it(`chips and an open popover in the ${theme} theme`, async () => {
      const now = Date.now();
      const history = Array.from({ length: 12 }, (_, i) => ({ t: now - (12 - i) * 1200_000, top: 30 + i * 4, buckets: { five_hour: 30 + i * 4 } }));
      const { page, errors } = await openUsagePage({
        script: {
          claude_get_usage: [{ ok: claudeUsageAnswer({ fiveHour: 78, resetsAt: RESET, weeklyResetsAt: WEEKLY_RESET, extra: { currency: 'USD', is_enabled: true, monthly_limit: 5000, used_credits: 1234, utilization: 24.68 } }) }],
          codex_get_usage: [{ ok: codexUsageAnswer({ primary: 93, secondary: 41 }) }],
          codex_get_account: [{ ok: { email: null, plan_type: 'plus', account_id: null } }],
        },
        storage: { 'qv-usage-claude-enabled': '1', 'qv-usage-codex-enabled': '1', 'qv-usage-claude-history': JSON.stringify(history), 'qv-theme': theme },
      });
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await waitFor(async () => (await chipState(page, 'claude'))?.label === '78%' && (await chipState(page, 'codex'))?.label === '93%', { what: 'both chips' });
      await page.waitForTimeout(1200);
      await shot(page, `usage-chips-${theme}`, { x: 760, y: 0, width: 520, height: 44 });
      await page.click('#cu-chip-claude');
      await page.waitForTimeout(700);
      await shot(page, `usage-popover-${theme}`);
      await page.click('#cu-chip-codex');
      await page.waitForTimeout(700);
      // One popover at a time: the other chip's click closes the open one.
      expect(await page.locator('.cu-popover.open').evaluateAll((els) => els.map((e) => e.id))).toEqual(['cu-popover-codex']);
      await shot(page, `usage-popover-codex-${theme}`, { x: 780, y: 0, width: 500, height: 420 });
      expect(errors).toEqual([]);
    });
  }
});
