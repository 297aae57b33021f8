// The workspace inside the real desktop window, on both roads: the page from
// the companion server (WebSocket transport) and the page from the embedded
// assets (native session commands and events), each with a real shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { newSession, startDriver } from './webdriver.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const build = path.resolve(repoRoot, process.env.BUILD || 'build');
const binary = path.join(build, 'bin', 'orvexline');
const screenshots = path.join(build, 'screenshots');

// The terminal's rows as the DOM renderer draws them, tested against a pattern.
const SCREEN_MATCHES =
  'const rows = Array.from(document.querySelectorAll(".xterm-rows > div"), (r) => r.textContent);' +
  'return new RegExp(arguments[0], "m").test(rows.join("\\n"));';

let home;
let driver;
let session;

beforeAll(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-desktop-home-'));
  fs.writeFileSync(path.join(home, '.bashrc'), "PS1='$ '\nunset PROMPT_COMMAND\nHISTFILE=/dev/null\n");
  driver = await startDriver({
    ...process.env,
    HOME: home,
    SHELL: '/bin/bash',
    ORVEX_AUTOMATION: '1',
    ORVEX_SERVER_JS: path.join(repoRoot, 'server.js'),
  });
  session = await newSession(driver, binary);
  await session.waitFor('return document.getElementById("status-text")?.textContent === "Connected"');
});

afterAll(async () => {
  await session?.delete();
  await driver?.stop();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

async function waitScreen(pattern, timeout) {
  try {
    await session.waitFor(SCREEN_MATCHES, { args: [pattern], timeout });
  } catch (err) {
    const rows = await session
      .execute('return Array.from(document.querySelectorAll(".xterm-rows > div"), (r) => r.textContent).join("\\n")')
      .catch(() => '(unreadable)');
    throw new Error(`${err.message.slice(0, 200)}; screen was:\n${rows}`);
  }
}

async function typeLine(text) {
  const input = await session.find('.xterm-helper-textarea');
  await session.sendKeys(input, `${text}\n`);
}

describe('workspace in the desktop window', () => {
  it('drives the companion server over the WebSocket and reports the tools', async () => {
    const where = await session.execute('return [location.hostname, !!window.__ORVEX__, "_ws" in window.transport]');
    expect(where).toEqual(['127.0.0.1', true, true]);
    await waitScreen('[$#] *$');
    await typeLine('echo $((6*7))');
    await waitScreen('^42 *$');
    // The tool status came from the native command and was kept for the page.
    await session.waitFor('return Object.keys(window.__orvexCliStatus || {}).length > 0');
    const tools = await session.execute('return Object.keys(window.__orvexCliStatus).sort()');
    expect(tools).toEqual(['claude', 'codex', 'copilot', 'gemini', 'ollama', 'opencode']);
  });

  it('shows the whole end of a long burst of output and the prompt after it', async () => {
    // The web engine reads the socket far faster than the terminal draws; a
    // terminal handed more than it holds throws output away, this end included.
    const file = path.join(home, 'burst.txt');
    const line = `${'0123456789abcdefghijklmnopqrstuvwxyz'.repeat(3)}\n`;
    const block = line.repeat(Math.ceil((1024 * 1024) / line.length));
    const fd = fs.openSync(file, 'w');
    for (let mb = 0; mb < 200; mb += 1) fs.writeSync(fd, block);
    fs.writeSync(fd, 'last-line-of-the-burst\n');
    fs.closeSync(fd);
    try {
      await typeLine(`clear; cat ${file}; echo burst-$((6*7))`);
      // A page that is busy for a while (a long task, a collection) meanwhile.
      await session.execute('const until = Date.now() + 5000; while (Date.now() < until);');
      await session.waitFor(SCREEN_MATCHES, { args: ['^last-line-of-the-burst *\\n+burst-42 *\\n+[$#] *$'], timeout: 180000 });
    } finally {
      fs.rmSync(file, { force: true });
    }
  }, 210000);

  it('draws a terminal that is behind five times a second, and all of its output', async () => {
    // 8 MB handed to the page at once, as the socket's messages of a burst
    // (64 KB each) would be when the page is slower than the shell.
    const frames = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const sessionId = document.querySelector('#tab-bar .tab.active').dataset.sessionId;
      const frames = [];
      // Each frame changes the rows, in a task or two right after each other.
      const rows = document.querySelector('.xterm-rows');
      new MutationObserver(() => {
        const now = performance.now();
        if (!(now - frames[frames.length - 1] < 8)) frames.push(now);
        if (/^end-of-the-flood *$/m.test(Array.from(rows.children, (r) => r.textContent).join('\\n'))) done(frames);
      }).observe(rows, { childList: true, subtree: true, characterData: true });
      const line = '0123456789abcdef'.repeat(7) + '\\r\\n';
      const piece = line.repeat(Math.ceil(65536 / line.length));
      for (let i = 0; i < 128; i += 1) window.transport.deliver({ type: 'output', sessionId, data: piece });
      window.transport.deliver({ type: 'output', sessionId, data: 'end-of-the-flood\\r\\n' });`);
    await waitScreen('^(0123456789abcdef){7} *\\n+end-of-the-flood *$');
    const span = frames[frames.length - 1] - frames[0];
    // At the engine's pace there would be twelve frames in 200 ms; the first and the last may come sooner.
    expect(frames.length).toBeLessThanOrEqual(span / 200 + 2);
  });

  // The prompt of a full screen and the status line of a full-screen program sit on the last row.
  it.each([[1200, 800], [1024, 700], [900, 600], [700, 600]])('ends the last terminal row inside the terminal in a %i × %i page', async (width, height) => {
    const rect = await session.call('GET', '/window/rect');
    const [innerWidth, innerHeight] = await session.execute('return [window.innerWidth, window.innerHeight]');
    // The window's frame, if any, stays as it is: the page gets the size asked for.
    await session.call('POST', '/window/rect', { width: rect.width - innerWidth + width, height: rect.height - innerHeight + height });
    await session.waitFor('return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]', { args: [width, height] });
    const measure = `
      const container = document.getElementById('terminal-container').getBoundingClientRect();
      const rows = document.querySelectorAll('#terminal-container .xterm-rows > div');
      const last = rows[rows.length - 1].getBoundingClientRect();
      const screen = document.querySelector('#terminal-container .xterm-screen').getBoundingClientRect();
      const padding = parseFloat(getComputedStyle(document.querySelector('#terminal-container .xterm')).paddingBottom);
      return { rows: rows.length, lastBottom: last.bottom, rowHeight: last.height, screenRight: screen.right, padding,
               container: { bottom: container.bottom, right: container.right } };`;
    // Fitted: no row ends below the container and no more than one more row would fit.
    const fitted = await session
      .waitFor(`const m = (() => {${measure}})(); return m.lastBottom <= m.container.bottom + 0.5 && m.screenRight <= m.container.right + 0.5 && m.container.bottom - m.padding - m.lastBottom < m.rowHeight`, { timeout: 10000 })
      .catch(() => null);
    const m = await session.execute(measure);
    expect(fitted, JSON.stringify(m)).not.toBeNull();
    expect(m.lastBottom).toBeLessThanOrEqual(m.container.bottom + 0.5);
    expect(m.screenRight).toBeLessThanOrEqual(m.container.right + 0.5);
    if (width === 1024 || width === 900) {
      await typeLine(`clear; for i in $(seq ${m.rows}); do echo; done; printf 'last-row_%sx%s' ${width} ${height}`);
      await waitScreen(`last-row_${width}x${height}[$#] *$`);
      await session.waitFor('return !document.getElementById("splash")');
      fs.mkdirSync(screenshots, { recursive: true });
      fs.writeFileSync(path.join(screenshots, `desktop-terminal-last-row-${width}x${height}.png`), await session.screenshot());
    }
  });

  it('drives native sessions from the embedded page and marks an exited one dead', async () => {
    await session.navigate('orvex://app/index.html');
    await session.waitFor('return document.getElementById("status-text")?.textContent === "Connected"');
    expect(await session.execute('return [location.protocol, window.transport._ready === true]')).toEqual(['orvex:', true]);
    await waitScreen('[$#] *$');
    await typeLine('echo native-$((6*7))');
    await waitScreen('^native-42 *$');
    // A first visit of this origin plays the splash; it leaves within 3.5 s.
    await session.waitFor('return document.getElementById("splash") === null', { timeout: 12000 });
    // A second native session, shown beside the first.
    await session.execute('document.getElementById("btn-new-tab").click()');
    await session.waitFor('return document.querySelectorAll("#tab-bar .tab").length === 2');
    await waitScreen('[$#] *$');
    await typeLine('echo second-$((2+2))');
    await waitScreen('^second-4 *$');
    fs.mkdirSync(screenshots, { recursive: true });
    fs.writeFileSync(path.join(screenshots, 'desktop-workspace-native.png'), await session.screenshot());

    await typeLine('exit');
    await waitScreen('^\\[Process exited\\] *$');
    await session.waitFor('return !!document.querySelector("#tab-bar .tab.active .tab-dead")');
    // The window's session list agrees once asked again.
    await session.execute('window.transport.send({ type: "list-tabs" })');
    await new Promise((r) => setTimeout(r, 300));
    expect(await session.execute('return !!document.querySelector("#tab-bar .tab.active .tab-dead")')).toBe(true);
  });

  it('takes a 4 MiB paste whole and in order into a native session', async () => {
    expect(await session.execute('return location.protocol')).toBe('orvex:');
    const tabs = await session.execute('return document.querySelectorAll("#tab-bar .tab").length');
    await session.execute('document.getElementById("btn-new-tab").click()');
    await session.waitFor(`return document.querySelectorAll("#tab-bar .tab").length === ${tabs + 1}`);
    await waitScreen('[$#] *$');
    const size = 4 * 1024 * 1024;
    await typeLine(`stty raw -echo; echo READ""Y; head -c ${size} | sha256sum; stty sane`);
    await waitScreen('^READY');
    // Numbered lines, so a lost, doubled or swapped piece changes the digest.
    await session.execute(
      `let text = '';
       for (let n = 0; text.length < arguments[0]; n += 1) text += n + (n % 50 === 49 ? '\\n' : ' ');
       const clipboardData = new DataTransfer();
       clipboardData.setData('text/plain', text.slice(0, arguments[0]));
       document.querySelector('.xterm-helper-textarea')
         .dispatchEvent(new ClipboardEvent('paste', { clipboardData, bubbles: true, cancelable: true }));`,
      [size],
    );
    let text = '';
    for (let n = 0; text.length < size; n += 1) text += `${n}${n % 50 === 49 ? '\n' : ' '}`;
    // The terminal sends a pasted line end as the Enter key does.
    const digest = crypto.createHash('sha256').update(text.slice(0, size).replace(/\n/g, '\r')).digest('hex');
    await session.waitFor(SCREEN_MATCHES, { args: [`${digest}  -`], timeout: 60000 });
  }, 90000);
});
