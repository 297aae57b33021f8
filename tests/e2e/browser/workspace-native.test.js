// The workspace on the native road: the page served from an origin other than
// the loopback names, with a scripted double of the desktop window's page
// bridge standing in for the native session commands and events.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, waitFor } from './harness.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const publicDir = path.join(repoRoot, 'public');
const APP = 'http://orvex-app.test';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.png': 'image/png', '.ttf': 'font/ttf', '.woff2': 'font/woff2', '.woff': 'font/woff' };

// A bridge double: sessions with a tiny line-echoing shell, events to the page,
// and a log of every call in `window.__bridgeCalls`.
function bridgeDouble() {
  const calls = [];
  const listeners = {};
  // The native sessions outlive a reload of the page, as they do in the window.
  const sessions = new Map(JSON.parse(sessionStorage.getItem('double-sessions') || '[]'));
  let n = sessions.size;
  const keep = () => sessionStorage.setItem('double-sessions', JSON.stringify([...sessions]));
  // Several listeners of one event, as the window's bridge allows.
  const emit = (name, payload) => setTimeout(() => (listeners[name] ?? []).slice().forEach((cb) => cb({ event: name, payload })), 5);
  const run = (id, line) => {
    if (line === 'exit') return emit('pty-exit', { sessionId: id });
    const m = /^echo \$\(\((\d+)\*(\d+)\)\)$/.exec(line);
    emit('pty-output', { sessionId: id, data: `\r\n${m ? Number(m[1]) * Number(m[2]) : line}\r\n$ ` });
  };
  window.__bridgeCalls = calls;
  // Sessions that "someone else" opened or ended, for the dispatcher cases.
  window.__addSession = (id, title) => sessions.set(id, { id, title, alive: true, cols: 80, rows: 24, line: '' });
  window.__dropSession = (id) => sessions.delete(id);
  window.__ORVEX__ = {
    core: {
      async invoke(name, args = {}) {
        calls.push([name, args]);
        switch (name) {
          case 'create_session': {
            n += 1;
            const s = { id: `0000000${n}-aaaa-4bbb-8ccc-dddddddddddd`, title: args.title ?? `Terminal ${n}`, alive: true, cols: args.cols, rows: args.rows, line: '' };
            sessions.set(s.id, s);
            keep();
            emit('pty-output', { sessionId: s.id, data: '$ ' });
            return { id: s.id, title: s.title, alive: true, cols: s.cols, rows: s.rows };
          }
          case 'list_sessions':
            return [...sessions.values()].map(({ id, title, alive, cols, rows }) => ({ id, title, alive, cols, rows }));
          case 'write_input': {
            const s = sessions.get(args.sessionId);
            if (!s) throw 'Session not found';
            for (const ch of args.data) {
              if (ch === '\r') {
                run(s.id, s.line);
                s.line = '';
              } else {
                s.line += ch;
                emit('pty-output', { sessionId: s.id, data: ch });
              }
            }
            return null;
          }
          case 'mark_session_dead':
            if (sessions.has(args.sessionId)) sessions.get(args.sessionId).alive = false;
            keep();
            return null;
          case 'orvex_cli_status':
            return { claude: { status: 'ready', binary_path: '/usr/bin/claude', auth_hint: null, expires_at: null } };
          case 'orvex_sidecar_port':
            return 0;
          default:
            return null;
        }
      },
      convertFileSrc: (p) => p,
    },
    event: {
      async listen(name, cb) {
        (listeners[name] ??= []).push(cb);
        return () => listeners[name].splice(listeners[name].indexOf(cb), 1);
      },
    },
  };
}

let browser;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1100, height: 640 } });
  // The page as the desktop window's asset scheme would serve it: same files, another origin.
  await browser.context.route(`${APP}/**`, (route) => {
    let file = new URL(route.request().url()).pathname;
    if (file === '/') file = '/index.html';
    const full = path.join(publicDir, file);
    if (!full.startsWith(publicDir) || !fs.existsSync(full)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: TYPES[path.extname(full)] ?? 'application/octet-stream', body: fs.readFileSync(full) });
  });
});
afterAll(async () => {
  await browser?.close();
});

const screenText = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('.xterm-rows > div'), (r) => r.textContent).join('\n'));

describe('workspace on the native road', () => {
  it('types into a native session, shows its output and marks it dead when it exits', async () => {
    const { page, errors } = await openPage(browser, null, { initScript: () => localStorage.setItem('qv-splash-seen', '1') });
    // The double is in place before the page script runs, as the shell's script is.
    await page.addInitScript(bridgeDouble);
    await page.goto(`${APP}/`);

    await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { what: 'Connected' });
    await waitFor(async () => /\$ *$/m.test(await screenText(page)), { what: 'prompt' });
    expect(await page.$$eval('#tab-bar .tab .tab-title', (els) => els.map((e) => e.textContent))).toEqual(['Shell']);

    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type('echo $((6*7))');
    await page.keyboard.press('Enter');
    await waitFor(async () => /^42 *$/m.test(await screenText(page)), { what: '42' });
    const calls = await page.evaluate(() => window.__bridgeCalls);
    const sessionId = await page.getAttribute('#tab-bar .tab.active', 'data-session-id');
    const typed = calls.filter(([name]) => name === 'write_input').map(([, a]) => a);
    expect(typed.every((a) => a.sessionId === sessionId)).toBe(true);
    expect(typed.map((a) => a.data).join('')).toBe('echo $((6*7))\r');
    expect(calls.find(([name]) => name === 'create_session')[1]).toMatchObject({ title: 'Shell' });

    // The tool status reached the page.
    expect(await page.evaluate(() => window.__orvexCliStatus.claude.status)).toBe('ready');

    await page.keyboard.type('exit');
    await page.keyboard.press('Enter');
    await waitFor(async () => /^\[Process exited\] *$/m.test(await screenText(page)), { what: '[Process exited]' });
    expect(await page.getAttribute('#tab-bar .tab.active .tab-dead', 'title')).toBe('Process exited');
    const after = await page.evaluate(() => window.__bridgeCalls);
    expect(after.some(([name, a]) => name === 'mark_session_dead' && a.sessionId === sessionId)).toBe(true);
    // A fresh tab list no longer reports the session alive.
    await page.evaluate(() => window.transport.send({ type: 'list-tabs' }));
    await page.waitForTimeout(100);
    expect(await page.$('#tab-bar .tab.active .tab-dead')).not.toBeNull();
    expect(errors).toEqual([]);
  });

  it('re-attaches after a reload to the stored tab while the window still lists it', async () => {
    const { page, errors } = await openPage(browser, null, { initScript: () => localStorage.setItem('qv-splash-seen', '1') });
    await page.addInitScript(bridgeDouble);
    await page.goto(`${APP}/`);
    await waitFor(async () => (await page.$$('#tab-bar .tab')).length === 1, { what: 'first tab' });
    await page.click('#btn-new-tab');
    await waitFor(async () => (await page.$$('#tab-bar .tab')).length === 2, { what: 'second tab' });
    const second = await page.getAttribute('#tab-bar .tab.active', 'data-session-id');
    await page.reload();
    await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { what: 'Connected' });
    await waitFor(async () => (await page.$$('#tab-bar .tab')).length === 2, { what: 'tabs after reload' });
    expect(await page.getAttribute('#tab-bar .tab.active', 'data-session-id')).toBe(second);
    const calls = await page.evaluate(() => window.__bridgeCalls);
    expect(calls.some(([name]) => name === 'create_session')).toBe(false);
    // Typing goes to the re-attached session.
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type('x');
    await waitFor(
      () => page.evaluate(() => window.__bridgeCalls.some(([n, a]) => n === 'write_input' && a.data === 'x')),
      { what: 'input' },
    );
    const write = (await page.evaluate(() => window.__bridgeCalls)).find(([n]) => n === 'write_input');
    expect(write[1].sessionId).toBe(second);
    expect(errors).toEqual([]);
  });

  it('dispatches tab messages: outside tabs, focus requests, lists that lose the active tab', async () => {
    const { page, errors } = await openPage(browser, null, { initScript: () => localStorage.setItem('qv-splash-seen', '1') });
    await page.addInitScript(bridgeDouble);
    await page.goto(`${APP}/`);
    await waitFor(async () => (await page.$$('#tab-bar .tab')).length === 1, { what: 'first tab' });
    const first = await page.getAttribute('#tab-bar .tab.active', 'data-session-id');
    const deliver = (msg) => page.evaluate((m) => window.transport._handlers.message(m), msg);
    const active = () => page.getAttribute('#tab-bar .tab.active', 'data-session-id');
    const ids = () => page.$$eval('#tab-bar .tab', (els) => els.map((e) => e.dataset.sessionId));
    const toast = () => page.textContent('#toast');

    await page.evaluate(() => {
      window.__addSession('ext-1', 'agent <b>x</b>');
      window.__addSession('probe-1', '__orvex_probe__codex-1');
    });
    await deliver({ type: 'tab-created', sessionId: 'ext-1', title: 'agent <b>x</b>', external: true });
    expect(await ids()).toEqual([first, 'ext-1']);
    expect(await active()).toBe(first);
    expect(await toast()).toBe('MCP opened tab: agent <b>x</b>');
    expect(await page.$('#tab-bar b')).toBeNull();

    await deliver({ type: 'tab-created', sessionId: 'probe-1', title: '__orvex_probe__codex-1', external: false });
    expect(await active()).toBe(first);
    expect(await ids()).toEqual([first, 'ext-1']);

    await deliver({ type: 'tab-focus', sessionId: 'ext-1' });
    await page.waitForTimeout(100);
    expect(await active()).toBe('ext-1');
    expect(await toast()).toBe('MCP focused: agent <b>x</b>');

    // A list without the active tab moves to the first tab that is left (never the probe).
    await page.evaluate(() => window.__dropSession('ext-1'));
    await deliver({ type: 'tab-list', tabs: [{ id: 'probe-1', title: '__orvex_probe__codex-1', alive: true, cols: 80, rows: 24 }, { id: first, title: 'Shell', alive: true, cols: 80, rows: 24 }] });
    await page.waitForTimeout(100);
    expect(await active()).toBe(first);
    expect(await ids()).toEqual([first]);

    // An empty list empties the bar and keeps the stored active id.
    await deliver({ type: 'tab-list', tabs: [] });
    expect(await ids()).toEqual([]);
    expect(await page.evaluate(() => localStorage.getItem('qv-active'))).toBe(first);

    await deliver({ type: 'error', message: '' });
    expect(await toast()).toBe('Error');
    expect(errors).toEqual([]);
  });

  it('hides a notice when the time of the one before it is up', async () => {
    const { page } = await openPage(browser, null, { initScript: () => localStorage.setItem('qv-splash-seen', '1') });
    await page.addInitScript(bridgeDouble);
    // The page's own clock, so a slow machine cannot stretch the 2.5 s windows.
    await page.clock.install();
    await page.goto(`${APP}/`);
    // Jumping ahead runs every timer the load set, the "New tab" notice's hiding included.
    await page.clock.pauseAt(new Date(Date.now() + 10_000));
    const shown = () => page.evaluate(() => document.getElementById('toast').classList.contains('show'));
    await page.evaluate(() => window.showToast('first'));
    await page.clock.runFor(1000);
    await page.evaluate(() => window.showToast('second'));
    await page.clock.runFor(1100);
    expect(await shown()).toBe(true);
    expect(await page.textContent('#toast')).toBe('second');
    await page.clock.runFor(700);
    expect(await shown()).toBe(false);
  });
});
