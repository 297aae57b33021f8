// The CLI-update panel in the real page against the real companion server,
// with the fake agents and a fake npm on its PATH: claude is outdated.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeNpmPrefix } from '../../fakes/npm/prefix.mjs';
import { installUsageBridge } from '../../fakes/usage-bridge.js';
import { startApp, waitFor } from './harness.js';

// Records the page's notifications instead of showing them.
function recordNotifications() {
  localStorage.setItem('qv-splash-seen', '1');
  window.__notes = [];
  window.Notification = class {
    static permission = 'granted';
    static requestPermission = async () => 'granted';
    constructor(title, options) {
      window.__notes.push({ title, ...options });
    }
  };
}

describe('CLI-update panel', () => {
  let prefix;
  let app;
  const versionChecks = [];

  beforeAll(async () => {
    prefix = makeNpmPrefix(['claude', 'codex', 'gemini']);
    app = await startApp({ serverEnv: prefix.env(), initScript: recordNotifications, viewport: { width: 1200, height: 760 } });
    app.page.on('response', (r) => {
      if (r.url().includes('/api/cli-versions')) versionChecks.push(r.url());
    });
  });
  afterAll(async () => {
    await app?.stop();
    prefix?.remove();
  });

  const notes = () => app.page.evaluate(() => window.__notes);
  const text = (sel) => app.page.locator(sel).innerText();

  it('the first check marks the button with the dot and notifies once; an identical check does not notify again', async () => {
    await app.page.locator('#update-dot.on').waitFor({ timeout: 15000 });
    await waitFor(async () => (await notes()).length === 1, { what: 'one notification' });
    expect(await notes()).toEqual([{ title: '1 CLI update available', body: 'claude: 1.0.0 → 1.2.0', icon: '/favicon.png' }]);

    await app.page.click('#btn-cli-updates');
    await expect.poll(() => app.page.locator('#update-panel').evaluate((el) => el.classList.contains('open'))).toBe(true);
    await app.page.locator('.clu-row[data-cli="claude"]').waitFor();
    // Rows drawn by an earlier check are marked; the refresh check draws new ones.
    await app.page.evaluate(() => document.querySelectorAll('.clu-row').forEach((row) => (row.dataset.old = '1')));
    const before = versionChecks.length;
    await app.page.click('#btn-update-refresh');
    await waitFor(() => versionChecks.slice(before).some((u) => u.endsWith('?refresh=1')), { what: 'the refresh check' });
    await app.page.locator('.clu-row[data-cli="claude"]:not([data-old])').waitFor();
    expect((await notes()).length).toBe(1);

    const row = (key) => `.clu-row[data-cli="${key}"]`;
    expect(await text(`${row('claude')} .clu-ver`)).toBe('1.0.0 → 1.2.0');
    expect(await app.page.locator(`${row('claude')} .clu-ver b`).textContent()).toBe('1.2.0');
    expect(await app.page.locator(`${row('claude')} .clu-kind`).textContent()).toBe('npm');
    expect(await text(`${row('codex')} .clu-ver`)).toBe('✓ 1.0.0');
    expect(await text(`${row('gemini')} .clu-ver`)).toBe('✓ 0.3.1 · latest unknown');
    expect(await text(`${row('opencode')} .clu-ver`)).toBe('not installed');
    expect(await app.page.locator(`${row('opencode')} .clu-update`).count()).toBe(0);
    expect(await app.page.locator('.clu-row[data-cli="claude"] .clu-update').getAttribute('title')).toMatch(/^Run .*npm install -g @anthropic-ai\/claude-code@latest$/);
    await app.screenshot('cli-updates-panel');
  });

  it('runs an update from the row, shows its block and clears the dot', async () => {
    await app.page.click('.clu-row[data-cli="claude"] .clu-update');
    await waitFor(async () => (await text('#update-panel-output')).includes('── claude ── ✓ 1.0.0 → 1.2.0  [via npm]'), {
      timeout: 20000,
      what: 'the result block',
      detail: () => '',
    });
    expect(await text('#update-panel-output')).toMatch(/\$ .*npm install -g @anthropic-ai\/claude-code@latest/);
    await waitFor(async () => (await text('.clu-row[data-cli="claude"]')).includes('✓ 1.2.0'), { what: 'the re-check' });
    expect(await app.page.locator('#update-dot').evaluate((el) => el.classList.contains('on'))).toBe(false);
    expect((await notes()).length).toBe(1);
    await app.screenshot('cli-updates-after-run');
    await app.page.setViewportSize({ width: 420, height: 720 });
    await app.screenshot('cli-updates-narrow');
    await app.page.setViewportSize({ width: 1200, height: 760 });
  });

  it('installs the MCP server and shows what each tool got', async () => {
    await app.page.click('#btn-update-mcp-install');
    await waitFor(async () => /registered in 3 CLIs/.test(await text('#update-panel-output')), { timeout: 20000, what: 'the install output' });
    expect(await text('#update-panel-output')).toMatch(/✓ claude: \$ claude mcp add --scope user orvexline -- node \S+mcp-stdio\.js/);
    expect(await text('#update-panel-output')).toContain('– opencode: not installed, skipped');
  });

  it('opening the panel closes the usage panel, and the usage panel closes this one', async () => {
    const isOpen = (id) => app.page.locator(`#${id}`).evaluate((el) => el.classList.contains('open'));
    await app.page.click('#btn-usage');
    expect(await isOpen('usage-panel')).toBe(true);
    expect(await isOpen('update-panel')).toBe(false);
    await app.page.click('#btn-cli-updates');
    expect(await isOpen('update-panel')).toBe(true);
    expect(await isOpen('usage-panel')).toBe(false);
    await app.page.click('#btn-update-close');
    expect(await isOpen('update-panel')).toBe(false);
    expect(app.errors).toEqual([]);
  });
});

describe('an update that takes its time', () => {
  let prefix;
  let app;

  beforeAll(async () => {
    prefix = makeNpmPrefix(['claude', 'codex']);
    app = await startApp({ serverEnv: prefix.env({ ORVEX_FAKE_NPM_SLOW_MS: '4000' }), initScript: recordNotifications });
  });
  afterAll(async () => {
    await app?.stop();
    prefix?.remove();
  });

  const disabled = (sel) => app.page.locator(sel).evaluate((el) => el.disabled);

  it('keeps every update button off while it runs, so a second click cannot report it as failed', async () => {
    await app.page.locator('#update-dot.on').waitFor({ timeout: 15000 });
    await app.page.click('#btn-cli-updates');
    await app.page.locator('.clu-row[data-cli="claude"] .clu-update').waitFor();
    prefix.setMode('slow');
    await app.page.click('.clu-row[data-cli="claude"] .clu-update');
    await waitFor(() => prefix.npmCalls().some((c) => c.args[0] === 'install'), { what: 'the install to start' });
    prefix.setMode('ok');
    for (const sel of ['#btn-update-all', '#btn-update-mcp-install', '.clu-row[data-cli="claude"] .clu-update']) expect(await disabled(sel)).toBe(true);
    // A re-check while the update runs draws its rows with the button off too.
    await app.page.evaluate(() => document.querySelectorAll('.clu-row').forEach((row) => (row.dataset.old = '1')));
    await app.page.click('#btn-update-refresh');
    await app.page.locator('.clu-row[data-cli="claude"]:not([data-old])').waitFor();
    expect(await disabled('.clu-row[data-cli="claude"] .clu-update')).toBe(true);
    await app.page.click('#btn-update-all', { force: true });
    await app.page.click('#btn-update-mcp-install', { force: true });
    expect(await app.page.locator('#update-panel-output').innerText()).toBe('⤓ running update for claude…\n');
    await app.screenshot('cli-updates-running');

    await waitFor(async () => (await app.page.locator('#update-panel-output').innerText()).includes('── claude ── ✓ 1.0.0 → 1.2.0'), {
      timeout: 20000,
      what: 'the result block',
    });
    await waitFor(async () => !(await disabled('#btn-update-all')), { what: 'the buttons to come back' });
    expect(await disabled('#btn-update-mcp-install')).toBe(false);
    expect(prefix.npmCalls().filter((c) => c.args[0] === 'install')).toHaveLength(1);
    expect(app.errors).toEqual([]);
  });
});

describe('CLI-update notifications in the desktop window', () => {
  let prefix;
  let app;

  beforeAll(async () => {
    prefix = makeNpmPrefix(['claude']);
    app = await startApp({ serverEnv: prefix.env(), initScript: recordNotifications });
  });
  afterAll(async () => {
    await app?.stop();
    prefix?.remove();
  });

  // A page with the bridge double; the browser's own notifications are recorded too.
  async function windowPage(script) {
    const full = { orvex_sidecar_port: [{ ok: app.server.port }], ...script };
    const content = `(${recordNotifications})();\n(${installUsageBridge})(${JSON.stringify(full)});`;
    const opened = await app.newPage(`${app.baseUrl}/`, { initScript: content });
    const calls = (name) => opened.page.evaluate((n) => window.__usageBridge.calls.filter((c) => c.name === n).map((c) => c.args), name);
    return { ...opened, calls };
  }

  it('go through the bridge when permission is granted', async () => {
    const { page, calls } = await windowPage({ 'plugin:notification|is_permission_granted': [{ ok: true }] });
    await waitFor(async () => (await calls('plugin:notification|notify')).length === 1, { timeout: 15000, what: 'the bridge notification' });
    expect(await calls('plugin:notification|notify')).toEqual([{ options: { title: '1 CLI update available', body: 'claude: 1.0.0 → 1.2.0' } }]);
    expect(await page.evaluate(() => window.__notes)).toEqual([]);
    await page.close();
  });

  it('end there when permission is refused: no browser notification either', async () => {
    const { page, calls } = await windowPage({
      'plugin:notification|is_permission_granted': [{ ok: false }],
      'plugin:notification|request_permission': [{ ok: 'denied' }],
    });
    await waitFor(async () => (await calls('plugin:notification|request_permission')).length === 1, { timeout: 15000, what: 'the permission request' });
    await page.locator('#update-dot.on').waitFor();
    expect(await calls('plugin:notification|notify')).toEqual([]);
    expect(await page.evaluate(() => window.__notes)).toEqual([]);
    await page.close();
  });
});
