// What the grid's browser tests share: a page past its splash, its tabs and
// tiles, and keys typed straight into a session.
import { waitFor } from './harness.js';

export const seenSplash = () => {
  if (!localStorage.getItem('qv-splash-seen')) {
    localStorage.setItem('qv-splash-seen', '1');
    localStorage.setItem('qv-theme', 'dark');
  }
};

export const status = (page) => page.textContent('#status-text');
export const tabIds = (page) => page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.dataset.sessionId));
export const tileText = (page, id) =>
  page.evaluate((sid) => {
    const rows = document.querySelector(`.swarm-tile[data-session-id="${sid}"] .xterm-rows`);
    return rows ? Array.from(rows.children, (r) => r.textContent).join('\n') : null;
  }, id);
export const typeInto = (page, sessionId, data) => page.evaluate(([sid, d]) => window._transportSend({ type: 'input', sessionId: sid, data: d }), [sessionId, data]);

export async function waitTile(page, id, pattern, what) {
  let last = null;
  await waitFor(async () => pattern.test((last = await tileText(page, id)) ?? ''), { timeout: 15000, what, detail: () => String(last) });
}

export async function openTabs(page, count) {
  await waitFor(async () => (await status(page)) === 'Connected' && (await tabIds(page)).length === 1, { timeout: 15000, what: 'first tab' });
  for (let n = 2; n <= count; n += 1) {
    await page.click('#btn-new-tab');
    await waitFor(async () => (await tabIds(page)).length === n, { what: `tab ${n}` });
  }
  return tabIds(page);
}
