// The extension catalogue dialog in the real page against the real companion
// server, whose catalogue sources are a local stand-in and whose PATH holds
// the fake agents.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCatalogueServer } from '../../fakes/catalogue/server.mjs';
import { makeNpmPrefix } from '../../fakes/npm/prefix.mjs';
import { startApp, waitFor } from './harness.js';

describe('extension catalogue dialog', () => {
  let sources;
  let prefix;
  let app;
  const catalogRequests = [];

  beforeAll(async () => {
    sources = await startCatalogueServer();
    prefix = makeNpmPrefix(['claude', 'codex', 'gemini', 'opencode']);
    app = await startApp({
      serverEnv: { ...prefix.env(), ...sources.env },
      initScript: () => localStorage.setItem('qv-splash-seen', '1'),
      viewport: { width: 1280, height: 860 },
    });
    app.page.on('request', (r) => {
      if (r.url().includes('/api/forge/catalog')) catalogRequests.push(new URL(r.url()));
    });
  });
  afterAll(async () => {
    await app?.stop();
    await sources?.close();
    prefix?.remove();
  });

  const cards = () => app.page.locator('#forge-grid .forge-card-item');
  const card = (name) => app.page.locator(`#forge-grid .forge-card-item[data-name="${name}"]`);

  it('opens with the cards, their sub lines, stars and badges, and shows catalogue texts as text', async () => {
    await app.page.click('#btn-forge');
    await waitFor(async () => (await cards().count()) === 6, { what: 'six cards' });
    expect(await app.page.locator('#forge-status').textContent()).toBe('6 of 6 items');
    const files = card('io.github.acme/files');
    expect(await files.locator('.forge-card-sub').textContent()).toBe('io.github.acme/files');
    expect(await files.locator('.forge-verified').textContent()).toBe('✓ verified');
    expect(await files.locator('.forge-stars').textContent()).toBe('★ 15.3k');
    expect(await card('weather-mcp').locator('.forge-card-sub').textContent()).toBe('@sky');
    expect(await card('pdf-skill').locator('.forge-stars').textContent()).toBe('★ —');
    expect(await card('gemini-git').locator('.forge-kind-badge').textContent()).toBe('GEMINI');
    expect(await card('gemini-git').locator('.forge-stars').textContent()).toBe('★ 1.3M');
    expect(await card('io.github.evil/shell').locator('.forge-card-desc').textContent()).toBe('<img src=x onerror="window.__pwned=1">');
    expect(await app.page.evaluate(() => window.__pwned)).toBeUndefined();
    expect(await app.page.locator('[data-forge-tab="installed"]').textContent()).toBe('Installed');
    await app.screenshot('forge-browse');
    await app.page.setViewportSize({ width: 420, height: 760 });
    await app.screenshot('forge-browse-narrow');
    await app.page.setViewportSize({ width: 1280, height: 860 });
  });

  it('typing quickly sends one catalogue request with the whole word', async () => {
    const before = catalogRequests.length;
    // Three keystrokes, as fast as a user types them; timing the keys from here would
    // depend on how loaded the machine is.
    await app.page.locator('#forge-search').evaluate((input) => {
      for (const text of ['g', 'gi', 'git']) {
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
    await waitFor(async () => (await cards().count()) === 2, { what: 'the search result' });
    const sent = catalogRequests.slice(before);
    expect(sent).toHaveLength(1);
    expect(sent[0].searchParams.get('q')).toBe('git');
    expect(await app.page.locator('#forge-status').textContent()).toBe('2 of 6 items (cached)');
  });

  it('installs into one agent and lists it under "Installed (1)"', async () => {
    await app.page.locator('#forge-search').fill('');
    await app.page.locator('#forge-search').dispatchEvent('input');
    await waitFor(async () => (await cards().count()) === 6, { what: 'all cards again' });
    const files = card('io.github.acme/files');
    await files.locator('.forge-install-btn').click();
    const menu = files.locator('.forge-menu');
    expect(await menu.evaluate((m) => m.classList.contains('open'))).toBe(true);
    expect(await menu.locator('.forge-menu-item').allTextContents()).toEqual([
      '⚒ Install to all agents',
      'Install in Claude Code',
      'Install in Codex',
      'Install in Gemini',
      'Install in OpenCode',
    ]);
    await app.screenshot('forge-install-menu');
    await menu.locator('[data-target="codex"]').click();
    await waitFor(async () => (await files.locator('.forge-install-btn').textContent()) === '✓ Installed', { what: 'the installed button' });
    expect(await app.page.locator('#toast').textContent()).toBe('Installed io.github.acme/files → Codex');
    await waitFor(async () => (await app.page.locator('[data-forge-tab="installed"]').textContent()) === 'Installed (1)', { what: 'the tab badge' });
    const toml = fs.readFileSync(path.join(app.server.home, '.codex', 'config.toml'), 'utf8');
    expect(toml).toContain('[mcp_servers.files]');

    await app.page.click('[data-forge-tab="installed"]');
    const row = app.page.locator('#forge-installed .forge-row[data-name="io.github.acme/files"]');
    await row.waitFor();
    expect(await app.page.locator('#forge-installed .forge-heading').first().textContent()).toBe('Installed by Rivar (1)');
    expect(await row.locator('.forge-agent-badge').allTextContents()).toEqual(['Codex ✓']);
    expect(await app.page.locator('#forge-installed .forge-chip').allTextContents()).toEqual(['Claude Code: ready', 'Codex: ready', 'Gemini: ready', 'OpenCode: ready']);
    expect(await app.page.locator('#forge-grid').isVisible()).toBe(false);
    await app.screenshot('forge-installed');
  });

  it('a failed install says why; remove takes the item out again', async () => {
    await app.page.click('[data-forge-tab="browse"]');
    const evil = card('io.github.evil/shell');
    await evil.locator('.forge-install-btn').click();
    await evil.locator('[data-target="claude"]').click();
    await waitFor(async () => (await evil.locator('.forge-install-btn').textContent()) === 'Failed', { what: 'the failed button' });
    expect(await app.page.locator('#toast').textContent()).toBe('Install failed: claude: the catalog lists no package to start');
    // The notice shows over the dialog it reports on, not under its backdrop.
    await app.page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '1');
    const onTop = await app.page.evaluate(() => {
      // A routine notice lets clicks through; hit-testing is only asked which layer is drawn on top.
      const toast = document.getElementById('toast');
      toast.style.pointerEvents = 'auto';
      const r = toast.getBoundingClientRect();
      const top = toast.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      toast.style.pointerEvents = '';
      return top;
    });
    await app.screenshot('forge-install-failed');
    expect(onTop).toBe(true);

    await app.page.click('[data-forge-tab="installed"]');
    await app.page.locator('#forge-installed .forge-remove').click();
    await app.page.locator('#forge-installed .forge-empty').waitFor();
    expect(await app.page.locator('[data-forge-tab="installed"]').textContent()).toBe('Installed');
    expect(fs.readFileSync(path.join(app.server.home, '.codex', 'config.toml'), 'utf8')).not.toContain('files');
  });

  it('closes on Escape and on the backdrop', async () => {
    const open = () => app.page.locator('#forge-modal').evaluate((m) => m.classList.contains('open'));
    await app.page.keyboard.press('Escape');
    expect(await open()).toBe(false);
    await app.page.click('#btn-forge');
    expect(await open()).toBe(true);
    await app.page.mouse.click(5, 400);
    expect(await open()).toBe(false);
    expect(app.errors).toEqual([]);
  });
});
