// The contest set-up dialog in headless Chromium against the real companion
// server, whose model lists come from the fake CLIs: default rows, quick
// compare, row limits, tool status in the vendor menus, the model picker with
// search, filters and keys, compare efforts, and a blind set-up.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, startServer, waitFor } from './harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const fakeBin = path.resolve(here, '../../fakes/agents/bin');

let browser;
let server;
let opened;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 860 } });
  server = await startServer({ env: { PATH: `${fakeBin}:${process.env.PATH}`, ORVEX_FAKE_DELAY_MS: '0' } });
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

const seenSplash = () => {
  localStorage.setItem('qv-splash-seen', '1');
  localStorage.setItem('qv-theme', 'dark');
};

beforeEach(async () => {
  opened = await openPage(browser, `http://127.0.0.1:${server.port}/`, { initScript: seenSplash });
  await waitFor(async () => (await opened.page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
});
afterEach(async () => {
  expect(opened.errors).toEqual([]);
  expect(opened.failedRequests).toEqual([]);
  await opened.page.close();
});

const rows = (page) =>
  page.$$eval('#arena-contestants .arena-row', (els) =>
    els.map((r) => ({
      letter: r.querySelector('.arena-row-letter').textContent,
      vendor: r.querySelector('.arena-vendor').value,
      model: r.querySelector('.arena-model-value').value,
      effort: r.querySelector('.arena-effort').value,
    })),
  );
const toast = (page) => page.textContent('#toast');
const activeMode = (page) => page.getAttribute('#arena-modal .arena-mode.active', 'data-mode');

async function openDialog(page) {
  await page.click('#btn-orvex-arena');
  await page.waitForSelector('#arena-modal.open .arena-panel');
}

describe('contest set-up dialog', () => {
  it('opens from the toolbar with four default rows, presets and the prompt focused', async () => {
    const { page } = opened;
    await openDialog(page);
    expect(await rows(page)).toEqual([
      { letter: 'A', vendor: 'claude', model: 'claude-opus-4-7', effort: 'high' },
      { letter: 'B', vendor: 'codex', model: 'gpt-5.4', effort: 'high' },
      { letter: 'C', vendor: 'gemini', model: 'gemini-3.1-pro-preview', effort: 'high' },
      { letter: 'D', vendor: 'opencode', model: 'anthropic/claude-opus-4-7', effort: 'high' },
    ]);
    expect(await activeMode(page)).toBe('battle');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('arena-prompt');
    expect(await page.$$eval('#arena-presets .arena-preset', (els) => els.length)).toBe(9);
    await page.click('#arena-presets .arena-preset >> text=Terraform');
    expect(await page.inputValue('#arena-prompt')).toMatch(/^Write a minimal Terraform module/);
    await saveScreenshot(page, 'arena-setup-dialog');
    await page.setViewportSize({ width: 560, height: 860 });
    await saveScreenshot(page, 'arena-setup-dialog-narrow');
    await page.setViewportSize({ width: 1280, height: 860 });
    // Rows stay between openings.
    await page.selectOption('#arena-contestants .arena-row >> nth=1 >> .arena-effort', 'low');
    await page.click('#btn-arena-close');
    expect(await page.$('#arena-modal.open')).toBeNull();
    await openDialog(page);
    expect((await rows(page)).map((r) => r.effort)).toEqual(['high', 'low', 'high', 'high']);
  });

  it('quick compare sets the mode and rows, and refuses parts without a match', async () => {
    const { page } = opened;
    await openDialog(page);
    await page.fill('#arena-quick-compare-input', 'opus 4.7 vs gpt-5.4');
    await page.press('#arena-quick-compare-input', 'Enter');
    expect(await toast(page)).toBe('Queued: claude-opus-4-7 · vs · gpt-5.4');
    expect(await activeMode(page)).toBe('sxs');
    expect((await rows(page)).map((r) => [r.vendor, r.model])).toEqual([['claude', 'claude-opus-4-7'], ['codex', 'gpt-5.4']]);
    expect(await page.evaluate(() => document.activeElement?.id)).not.toBe('arena-quick-compare-input');

    await page.fill('#arena-quick-compare-input', 'kimi k2 | nothing-like-this');
    await page.click('#btn-arena-quick-compare');
    expect(await toast(page)).toBe('No match for: kimi k2, nothing-like-this');
    expect((await rows(page)).length).toBe(2);

    await page.fill('#arena-quick-compare-input', 'sonnet → gemini flash -> o3');
    await page.click('#btn-arena-quick-compare');
    expect(await activeMode(page)).toBe('trio');
    expect((await rows(page)).map((r) => r.model)).toEqual(['claude-sonnet-4-6', 'gemini-2.5-flash', 'o3']);
  });

  it('keeps two rows at least and six at most, and re-letters after a removal', async () => {
    const { page } = opened;
    await openDialog(page);
    await page.click('#arena-modal .arena-mode[data-mode="sxs"]');
    await page.click('#arena-contestants .arena-row >> nth=0 >> .arena-row-remove');
    expect(await toast(page)).toBe('min 2 contestants');
    expect((await rows(page)).length).toBe(2);
    for (let i = 0; i < 4; i += 1) await page.click('#btn-arena-add');
    expect((await rows(page)).map((r) => r.vendor)).toEqual(['claude', 'codex', 'gemini', 'opencode', 'ollama', 'claude']);
    await page.click('#btn-arena-add');
    expect(await toast(page)).toBe('max 6 contestants');
    await page.click('#arena-contestants .arena-row >> nth=1 >> .arena-row-remove');
    expect((await rows(page)).map((r) => `${r.letter}${r.vendor}`)).toEqual(['Aclaude', 'Bgemini', 'Copencode', 'Dollama', 'Eclaude']);
  });

  it("marks tools that are not installed or need a sign-in in every new row's vendor menu", async () => {
    const { page } = opened;
    await page.evaluate(() => {
      window.__orvexCliStatus = { codex: { status: 'not_installed' }, gemini: { status: 'needs_auth', auth_hint: 'Run gemini to sign in.' } };
    });
    await openDialog(page);
    const menu = await page.$eval('#arena-contestants .arena-row .arena-vendor', (s) => [...s.options].map((o) => [o.textContent, o.disabled, o.title]));
    expect(menu).toEqual([
      ['Claude', false, ''],
      ['Codex · not installed', true, ''],
      ['Gemini · sign in needed', false, 'Run gemini to sign in.'],
      ['OpenCode', false, ''],
      ['Ollama', false, ''],
    ]);
  });

  it("takes the installed tools' live model lists and refreshes them on request", async () => {
    const { page } = opened;
    await openDialog(page);
    await page.click('#btn-arena-refresh-models');
    await waitFor(async () => /^Refreshed · \d+ models$/.test(await toast(page)), { what: 'the refresh notice' });
    await waitFor(async () => (await page.textContent('#btn-arena-refresh-models')) === '↻ refresh models', { what: 'the refresh button back' });
    // A row switched to Ollama takes the first model of `ollama list`.
    await page.selectOption('#arena-contestants .arena-row >> nth=0 >> .arena-vendor', 'ollama');
    expect((await rows(page))[0]).toMatchObject({ vendor: 'ollama', model: 'qwen3:8b' });
    await page.selectOption('#arena-contestants .arena-row >> nth=0 >> .arena-vendor', 'opencode');
    expect((await rows(page))[0].model).toBe('anthropic/claude-sonnet-4-6');
  });

  it('picker: search across vendors, the free filter, keys, and a pick that switches the vendor', async () => {
    const { page } = opened;
    await page.evaluate(() => window.arenaRefreshModels());
    await openDialog(page);
    await page.click('#arena-contestants .arena-row >> nth=0 >> .arena-model-btn');
    await page.waitForSelector('.arena-picker');
    await waitFor(() => page.evaluate(() => document.activeElement?.classList.contains('arena-picker-search')), { what: 'the search focused' });
    expect(await page.textContent('.arena-picker-item.current .arena-picker-id')).toBe('claude-opus-4-7');
    await saveScreenshot(page, 'arena-model-picker');
    const shown = () => page.$$eval('.arena-picker-item:not([hidden])', (els) => els.map((e) => `${e.dataset.vendor}:${e.dataset.model}`));
    await page.fill('.arena-picker-search', 'gpt 5.4');
    expect(await shown()).toEqual(['codex:gpt-5.4', 'opencode:openai/gpt-5.4']);
    expect(await page.textContent('.arena-picker-count')).toMatch(/^2\/\d+$/);
    await page.fill('.arena-picker-search', '');
    await page.click('.arena-picker-filter[data-cap="free"]');
    expect(await shown()).toEqual(['opencode:openrouter/deepseek/deepseek-r1:free']);
    expect(await page.textContent('.arena-picker-item:not([hidden]) .arena-chip.free')).toBe('🆓 FREE');
    // A second click on the active filter goes back to all.
    await page.click('.arena-picker-filter[data-cap="free"]');
    expect((await shown()).length).toBeGreaterThan(10);
    await page.fill('.arena-picker-search', 'pickle');
    await page.press('.arena-picker-search', 'ArrowDown');
    await page.press('.arena-picker-search', 'ArrowUp');
    await page.press('.arena-picker-search', 'Enter');
    await page.waitForSelector('.arena-picker', { state: 'detached', timeout: 5000 });
    expect((await rows(page))[0]).toMatchObject({ vendor: 'opencode', model: 'opencode/big-pickle' });
    expect(await page.textContent('#arena-contestants .arena-row >> nth=0 >> .arena-model-btn')).toBe('opencode/big-pickle');
    // Escape and a press outside close the picker; the dialog stays.
    await page.click('#arena-contestants .arena-row >> nth=1 >> .arena-model-btn');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.arena-picker', { state: 'detached', timeout: 5000 });
    expect(await page.$('#arena-modal.open')).not.toBeNull();
    // An Escape before the search has taken the focus closes the picker too, not the dialog.
    expect(
      await page.evaluate(() => {
        const button = document.querySelectorAll('#arena-contestants .arena-row')[1].querySelector('.arena-model-btn');
        button.click();
        const opened = !!document.querySelector('.arena-picker');
        button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return { opened, picker: !!document.querySelector('.arena-picker'), dialog: !!document.querySelector('#arena-modal.open') };
      }),
    ).toEqual({ opened: true, picker: false, dialog: true });
    await page.click('#arena-contestants .arena-row >> nth=1 >> .arena-model-btn');
    await page.click('#arena-prompt');
    await page.waitForSelector('.arena-picker', { state: 'detached', timeout: 5000 });
  });

  it('compare efforts turns the first row into a trio of efforts', async () => {
    const { page } = opened;
    await openDialog(page);
    await page.selectOption('#arena-contestants .arena-row >> nth=0 >> .arena-vendor', 'codex');
    await page.click('#btn-arena-compare-efforts');
    expect(await toast(page)).toBe('Compare efforts: gpt-5.4 · medium / high / xhigh');
    expect(await activeMode(page)).toBe('trio');
    expect((await rows(page)).map((r) => `${r.vendor}/${r.model}/${r.effort}`)).toEqual(['codex/gpt-5.4/medium', 'codex/gpt-5.4/high', 'codex/gpt-5.4/xhigh']);
  });

  it('Start: an empty prompt goes back to the field, a model with a control character types nothing, a blind start gives aliases', async () => {
    const { page } = opened;
    await openDialog(page);
    await page.click('#arena-modal .arena-mode[data-mode="sxs"]');
    await page.fill('#arena-prompt', '');
    await page.click('#arena-prompt');
    await page.click('#btn-arena-start');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('arena-prompt');
    await page.fill('#arena-prompt', 'Draw a fox.');
    const tabsBefore = await page.$$eval('#tab-bar .tab', (els) => els.length);
    await page.evaluate(() => {
      document.querySelectorAll('#arena-contestants .arena-model-value')[1].value = 'gpt-5.4\nrm -rf ~';
    });
    await page.click('#btn-arena-start');
    expect(await toast(page)).toBe('Contestant B: model or effort holds control characters');
    expect(await page.isVisible('#arena-modal')).toBe(true);
    expect(await page.evaluate(() => window.arenaState.sessionId)).toBeNull();
    expect(await page.$$eval('#tab-bar .tab', (els) => els.length)).toBe(tabsBefore);

    await page.click('#arena-modal .arena-mode[data-mode="trio"]');
    await page.check('#arena-modal input[name="arena-reveal"][value="blind"]');
    await page.click('#btn-arena-start');
    await page.waitForSelector('#arena-overlay.open');
    const state = await page.evaluate(() => ({ ...window.arenaState, id: window.__orvexArenaId }));
    expect(state).toMatchObject({ reveal: 'blind', identitiesRevealed: false, mode: 'trio', prompt: 'Draw a fox.' });
    expect(state.id).toBe(state.sessionId);
    expect(state.contestants.map((c) => c.blindAlias).sort()).toEqual([1, 2, 3]);
    expect(state.contestants.map((c) => [c.letter, c.score, c.thumbs, c.notes, c.winner])).toEqual([
      ['A', 5, null, '', false], ['B', 5, null, '', false], ['C', 5, null, '', false],
    ]);
    await page.click('#btn-arena-exit');
    expect(await page.evaluate(() => window.arenaState.sessionId)).toBeNull();
  });
});
