import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startApp } from './harness.js';

const silentShell = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fakes/silent-shell.sh');

let app;
beforeAll(async () => {
  app = await startApp();
});
afterAll(() => app?.stop());

describe('the page from the companion server', () => {
  it('loads "/" as the page with its script', async () => {
    expect(app.response.status()).toBe(200);
    expect(app.response.headers()['content-type']).toMatch(/^text\/html/);
    expect(await app.page.title()).toBe('OrvexLine');
    const scripts = await app.page.$$eval('script[src]', (els) => els.map((el) => new URL(el.src).pathname));
    expect(scripts).toContain('/bundle.js');
    const bundle = await app.page.request.get(`${app.baseUrl}/bundle.js`);
    expect(bundle.status()).toBe(200);
    expect(bundle.headers()['content-type']).toMatch(/javascript/);
  });

  it('gets every asset it asks for, without console errors', async () => {
    await app.page.waitForLoadState('networkidle');
    await app.screenshot('page-load');
    expect(app.failedRequests).toEqual([]);
    expect(app.errors).toEqual([]);
  });

  it('draws its interface font from its own assets and asks nothing off the machine', async () => {
    await app.page.waitForLoadState('networkidle');
    await app.page.evaluate(() => document.fonts.ready);
    expect(app.browser.blocked).toEqual([]);
    const title = await app.page.$eval('.app-title', (el) => ({
      family: getComputedStyle(el).fontFamily,
      weight: getComputedStyle(el).fontWeight,
    }));
    expect(title.family.startsWith('"Plus Jakarta Sans"')).toBe(true);
    const faces = await app.page.evaluate(() =>
      Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'Plus Jakarta Sans' && f.status === 'loaded').map((f) => f.weight),
    );
    expect(faces).toContain(title.weight);
  });

  it('shows its icons from the icon font, whose sheet applies in its place between the font sheets and its own styles, once the first prompt is on screen', async () => {
    await app.page.waitForFunction(() => document.getElementById('icon-sheet')?.media === 'all');
    await app.page.waitForLoadState('networkidle');
    await app.page.evaluate(() => document.fonts.ready);
    const sheets = await app.page.evaluate(() =>
      Array.from(document.styleSheets, (sheet) => ({ href: sheet.href && new URL(sheet.href).pathname, media: sheet.media.mediaText })),
    );
    // The page's own styles come first after the linked sheets; the terminal adds its own later.
    expect(sheets.slice(0, 4).map((sheet) => sheet.href)).toEqual(['/xterm.css', '/plus-jakarta-sans.css', '/lucide.css', null]);
    const icon = await app.page.$eval('#btn-settings .icon-settings', (el) => ({
      family: getComputedStyle(el).fontFamily,
      glyph: getComputedStyle(el, '::before').content,
    }));
    expect(icon.family).toBe('lucide');
    expect(icon.glyph).not.toBe('none');
    const lucide = await app.page.evaluate(() => Array.from(document.fonts).filter((f) => f.family.replace(/"/g, '') === 'lucide').map((f) => f.status));
    expect(lucide).toContain('loaded');
  });
});

describe('the page whose shell never writes', () => {
  let quiet;
  beforeAll(async () => {
    quiet = await startApp({ serverEnv: { SHELL: silentShell } });
  });
  afterAll(() => quiet?.stop());

  it('still applies the icon sheet, without a prompt to wait for', async () => {
    await quiet.page.waitForFunction(() => document.getElementById('icon-sheet')?.media === 'all');
    const screen = await quiet.page.evaluate(() => Array.from(document.querySelectorAll('.xterm-rows > div'), (r) => r.textContent).join('').trim());
    expect(screen).toBe('');
  });
});
