// The chat room in headless Chromium against the real companion server: posts
// shown once in every open page, agents' posts over HTTP, messages that try to
// become markup staying inert, and the pop-out window.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, startServer, waitFor } from './harness.js';
import { httpRequest } from '../../../companion/tests/support.js';
import { callTool, connectMcp } from '../../../companion/tests/mcp-client.js';

let browser;
let server;
beforeAll(async () => {
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  server = await startServer();
});
afterEach(async () => {
  await server?.stop();
});

const seenSplash = () => {
  if (!localStorage.getItem('qv-splash-seen')) {
    localStorage.setItem('qv-splash-seen', '1');
    localStorage.setItem('qv-theme', 'dark');
  }
};

async function openRoomPage(query = '') {
  const opened = await openPage(browser, `http://127.0.0.1:${server.port}/${query}`, { initScript: seenSplash });
  await waitFor(async () => (await opened.page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
  return opened;
}

// A script's post; `pagePost` posts as the page's team launch does, from its own origin.
function agentPost(room, body, extraHeaders = {}) {
  const { port } = server;
  return httpRequest(port, {
    method: 'POST',
    path: `/api/rooms/${room}/post`,
    headers: { host: `127.0.0.1:${port}`, 'content-type': 'application/json', ...extraHeaders },
    body: JSON.stringify(body),
  }).then((res) => {
    if (res.status !== 200) throw new Error(`post answered ${res.status}: ${res.body}`);
    return JSON.parse(res.body).message;
  });
}

const pagePost = (room, body) => agentPost(room, body, { origin: `http://127.0.0.1:${server.port}` });

const shownTexts = (page) => page.$$eval('#swarm-room-messages .room-msg .room-msg-body', (els) => els.map((e) => e.textContent.trim()));

async function postFromComposer(page, text) {
  await page.fill('#swarm-room-input', text);
  await page.press('#swarm-room-input', 'Enter');
}

describe('chat room', () => {
  it('shows a post exactly once in two open pages, with history, addressee and counter', async () => {
    const opening = await pagePost('main', { author: 'system', text: 'Room opened', kind: 'system', topic: 'Ship the release' });
    const a = await openRoomPage();
    const b = await openRoomPage();
    for (const { page } of [a, b]) {
      await page.click('#btn-swarm-room');
      await waitFor(async () => (await shownTexts(page)).join('|') === 'Room opened', { what: 'history' });
      expect(await page.textContent('#swarm-room-topic')).toBe('Ship the release');
    }
    await postFromComposer(a.page, '@Codex please review');
    expect(await a.page.inputValue('#swarm-room-input')).toBe('');
    for (const { page } of [a, b]) {
      await waitFor(async () => (await shownTexts(page)).length === 2, { what: 'the post' });
      expect(await shownTexts(page)).toEqual(['Room opened', 'please review']);
      expect(await page.textContent('#swarm-room-messages .room-msg:last-child .room-to')).toBe('→ @codex');
      expect(await page.textContent('#swarm-room-count')).toBe('2');
    }
    // "@codex" alone is plain text, not an addressee.
    await postFromComposer(b.page, '@codex');
    await waitFor(async () => (await shownTexts(a.page)).length === 3, { what: 'the plain mention' });
    expect(await a.page.$('#swarm-room-messages .room-msg:last-child .room-to')).toBeNull();
    // Closing and opening again asks for nothing more and draws nothing twice.
    await a.page.click('#btn-swarm-room-close');
    await a.page.click('#btn-swarm-room');
    await a.page.waitForTimeout(300);
    expect(await shownTexts(a.page)).toEqual(['Room opened', 'please review', '@codex']);
    // The same message again, from a history and as a new message, is not drawn twice.
    await a.page.evaluate((m) => {
      const deliver = window.transport._handlers.message;
      deliver({ type: 'room-history', topic: 'Ship the release', messages: [m] });
      deliver({ type: 'room-message', message: m });
    }, opening);
    expect(await shownTexts(a.page)).toEqual(['Room opened', 'please review', '@codex']);
    expect(await a.page.textContent('#swarm-room-count')).toBe('3');
    expect(a.errors).toEqual([]);
    expect(b.errors).toEqual([]);
  });

  it('keeps markup, scripts and unsafe addresses in messages inert', async () => {
    const { page, errors } = await openRoomPage();
    await page.click('#btn-swarm-room');
    await agentPost('main', {
      author: 'claude',
      vendor: 'claude',
      text: '<img src=x onerror="window.__xss=1"> **bold** javascript:window.__xss=2 <script>window.__xss=3</script>',
      media: [
        { type: 'image', url: 'javascript:window.__xss=4', title: 'bad picture' },
        { type: 'link', url: 'file:///etc/passwd', title: 'local file' },
        { type: 'image', url: 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', title: 'dot' },
      ],
      artifacts: [{ name: 'evil.html', url: 'javascript:window.__xss=5', size: 10, mime: 'text/html' }],
    });
    await waitFor(async () => (await shownTexts(page)).length === 1, { what: 'the message' });
    const body = '#swarm-room-messages .room-msg-body';
    expect(await page.$$eval(`${body} img`, (els) => els.map((e) => e.getAttribute('src').slice(0, 15)))).toEqual(['data:image/png;']);
    expect(await page.$$eval(`${body} a`, (els) => els.map((e) => e.getAttribute('href')))).toEqual([]);
    expect(await page.$$(`${body} script, ${body} .room-artifact-preview`)).toHaveLength(0);
    expect(await page.textContent(body)).toContain('bad picture');
    expect(await page.textContent(`${body} strong`)).toBe('bold');
    await page.hover(body);
    expect(await page.evaluate(() => window.__xss)).toBeUndefined();
    expect(errors).toEqual([]);
  });

  it('pops out into the detached page, which shows the room and can post', async () => {
    const { page, errors } = await openRoomPage('?room=team-7');
    await agentPost('team-7', { author: 'codex', vendor: 'codex', text: 'Plan: split the work', kind: 'plan' });
    await page.click('#btn-swarm-room');
    await waitFor(async () => (await shownTexts(page)).length === 1, { what: 'history of team-7' });
    const popupEvent = page.waitForEvent('popup');
    await page.click('#btn-swarm-room-detach');
    const popup = await popupEvent;
    await popup.waitForLoadState('load');
    expect(new URL(popup.url()).search).toBe('?detach=1&room=team-7');
    await waitFor(async () => (await shownTexts(popup)).join() === 'Plan: split the work', { timeout: 15000, what: 'the room in the pop-out' });
    expect(await page.isVisible('#swarm-room')).toBe(false);
    expect(await popup.evaluate(() => document.body.classList.contains('swarm-room-detached'))).toBe(true);
    expect(await popup.isVisible('.toolbar')).toBe(false);
    expect(await popup.isVisible('#terminal-container')).toBe(false);
    expect(await popup.getAttribute('#btn-swarm-room-fullscreen i', 'class')).toBe('icon-minimize');
    // The pop-out holds no tab of its own and leaves the main window's stored tabs alone.
    const storedTabs = await page.evaluate(() => localStorage.getItem('qv-tabs'));
    await postFromComposer(popup, 'from the pop-out');
    await page.click('#btn-swarm-room');
    await waitFor(async () => (await shownTexts(page)).includes('from the pop-out'), { what: 'the pop-out post in the main page' });
    expect(await page.evaluate(() => localStorage.getItem('qv-tabs'))).toBe(storedTabs);
    expect(JSON.parse(storedTabs)).toHaveLength(1);
    await popup.setViewportSize({ width: 520, height: 780 });
    await saveScreenshot(popup, 'room-detached');
    await popup.close();
    expect(errors).toEqual([]);
  });

  it('renders a room with a few messages of every sort (screenshot)', async () => {
    const { page, errors } = await openRoomPage();
    const posts = [
      { author: 'system', text: 'Team started: **ship the release**', kind: 'system' },
      { author: 'claude', vendor: 'claude', text: '# Plan\n- split the work\n- review each part\n\n@codex take the tests', kind: 'plan' },
      { author: 'codex', vendor: 'codex', to: 'claude', text: 'On it. Running `npm test` now.\n```sh\nnpm test -- --run\n```' },
      { author: 'gemini', vendor: 'gemini', text: '> looks good\n> one nit in _utils.ts_', kind: 'review' },
      { author: 'claude', vendor: 'claude', text: 'Go ahead and merge.', kind: 'decision' },
      { author: 'opencode', vendor: 'opencode', text: 'Report attached.', kind: 'artifact', artifacts: [{ name: 'report.md', url: '/api/none/report.md', size: 2048, mime: 'text/markdown' }, { name: 'clip.mov', url: '/api/none/clip.mov', size: 0, mime: '' }] },
    ];
    await page.click('#btn-swarm-room');
    for (const p of posts) await (p.author === 'system' ? pagePost : agentPost)('main', p);
    await waitFor(async () => (await shownTexts(page)).length === posts.length, { what: 'all messages' });
    expect(await page.$$eval('.room-artifact-preview', (els) => els.length)).toBe(1);
    expect(await page.getAttribute('#swarm-room-messages pre', 'data-lang')).toBe('sh');
    await page.fill('#swarm-room-input', '@gemini thanks');
    await saveScreenshot(page, 'room-messages');
    // Its inner edge drags between 260 px and 60 % of the window.
    const width = () => page.evaluate(() => Math.round(document.getElementById('swarm-room').getBoundingClientRect().width));
    const drag = async (toX) => {
      const box = await page.locator('.swarm-room-resize').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 200);
      await page.mouse.down();
      await page.mouse.move(toX, box.y + 200, { steps: 4 });
      await page.mouse.up();
    };
    await drag(1200);
    expect(await width()).toBe(768);
    await drag(10);
    expect(await width()).toBe(260);
    await drag(380);
    await page.click('#btn-swarm-room-side');
    expect(await page.evaluate(() => localStorage.getItem('qv-swarm-room-dock'))).toBe('right');
    await page.setViewportSize({ width: 700, height: 800 });
    await page.waitForTimeout(200);
    await saveScreenshot(page, 'room-messages-right-narrow');
    await page.setViewportSize({ width: 1280, height: 800 });
    expect(errors).toEqual([]);
  });

  it('shows the files an agent saved and posted through the MCP tools, and previews them from the room', async () => {
    const { page, errors } = await openRoomPage();
    await page.click('#btn-swarm-room');
    const agent = await connectMcp(server.port, 'room-agent');
    try {
      const md = await callTool(agent, 'swarm_artifact_save', { room_id: 'main', name: 'findings.md', content: '# Findings\n- **three** sources\n' });
      // The page's script runs, in an origin of its own.
      const html = await callTool(agent, 'swarm_artifact_save', {
        room_id: 'main',
        name: 'demo.html',
        content: '<h1 id="t">waiting</h1><script>document.getElementById("t").textContent = "origin " + self.origin;</script>',
      });
      const posted = await callTool(agent, 'swarm_room_post', {
        room_id: 'main',
        vendor: 'gemini',
        kind: 'artifact',
        text: 'Findings ready',
        artifacts: [md.value.artifact, html.value.artifact],
      });
      expect(posted.value.ok).toBe(true);
    } finally {
      await agent.close();
    }
    await waitFor(async () => (await page.$$('.room-artifact-preview')).length === 2, { what: 'the two cards' });
    await saveScreenshot(page, 'room-agent-artifact-cards');
    expect(await page.textContent('.room-msg:last-child .room-author')).toBe('Gemini');
    expect(await page.$$eval('.room-artifact-name', (els) => els.map((e) => e.textContent))).toEqual(['findings.md', 'demo.html']);
    expect(await page.textContent('.room-artifact:first-child .room-artifact-meta')).toBe('text/markdown · 0.0 KB');

    const previews = await page.$$('.room-artifact-preview');
    await previews[0].click();
    await waitFor(async () => (await page.textContent('.room-preview-md h3').catch(() => '')) === 'Findings', { what: 'the Markdown preview' });
    expect(await page.textContent('.room-preview-md li strong')).toBe('three');
    await saveScreenshot(page, 'room-agent-artifact-md');
    await page.keyboard.press('Escape');

    await previews[1].click();
    const frame = await waitFor(async () => page.frames().find((f) => f.url().endsWith('/api/rooms/main/artifacts/demo.html')), { what: 'the frame' });
    await waitFor(async () => (await frame.textContent('#t').catch(() => '')) === 'origin null', { what: "the page's script in an opaque origin" });
    await saveScreenshot(page, 'room-agent-artifact-html');
    await page.click('.room-preview-close');
    expect(errors.filter((e) => !/The document is sandboxed and lacks the 'allow-same-origin' flag/.test(e))).toEqual([]);
  });

  it('previews artifacts in one overlay at a time, closed by Escape, the backdrop or ×', async () => {
    const { page, errors } = await openRoomPage();
    await page.click('#btn-swarm-room');
    await agentPost('main', {
      author: 'codex',
      vendor: 'codex',
      text: 'files',
      kind: 'artifact',
      artifacts: [
        { name: 'styles.txt', url: '/xterm.css', size: 1536, mime: 'text/plain' },
        { name: 'state.json', url: '/api/no-such-thing', size: 0, mime: 'application/json' },
        { name: 'page.html', url: '/xterm.css', size: 0, mime: 'text/html' },
      ],
    });
    await waitFor(async () => (await page.$$('.room-artifact-preview')).length === 3, { what: 'three previewable cards' });
    expect(await page.textContent('.room-artifact:first-child .room-artifact-meta')).toBe('text/plain · 1.5 KB');
    const previews = await page.$$('.room-artifact-preview');

    await previews[0].click();
    await waitFor(async () => /\.xterm/.test((await page.textContent('.room-preview-text').catch(() => '')) ?? ''), { what: 'the text preview' });
    expect(await page.textContent('.room-preview-name')).toBe('styles.txt');
    await page.keyboard.press('Escape');
    expect(await page.$('.room-preview-backdrop')).toBeNull();

    // An error page is shown as what it says: here the API's JSON answer, indented.
    await previews[1].click();
    await waitFor(async () => (await page.textContent('.room-preview-text').catch(() => '')) === '{\n  "error": "Not found"\n}', { what: 'the JSON preview' });
    await page.mouse.click(5, 5);
    expect(await page.$('.room-preview-backdrop')).toBeNull();

    // A new preview replaces the open one.
    await previews[0].click();
    await page.evaluate(() => document.querySelectorAll('.room-artifact-preview')[2].click());
    expect(await page.$$('.room-preview-backdrop')).toHaveLength(1);
    expect(await page.textContent('.room-preview-name')).toBe('page.html');
    expect(await page.getAttribute('.room-preview-frame', 'sandbox')).toBe('allow-scripts allow-forms allow-popups');
    await page.click('.room-preview-close');
    expect(await page.$('.room-preview-backdrop')).toBeNull();
    // The test's own start-up script runs in the frame too, and finds no storage
    // there: the frame has no origin of the page's.
    expect(errors.filter((e) => !/404/.test(e) && !/The document is sandboxed and lacks the 'allow-same-origin' flag/.test(e))).toEqual([]);
  });
});
