// The capture tools in the real page against the real companion server:
// pasted and uploaded images, session recording, dropped files and voice input.
import fs from 'node:fs';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { connect, httpRequest } from '../../../companion/tests/support.js';
import { launchBrowser, openPage, saveScreenshot, screenRows, startServer, waitFor, waitScreen } from './harness.js';


let server;
let browser;
let baseUrl;
const pages = [];
const after = [];

beforeAll(async () => {
  server = await startServer();
  baseUrl = `http://127.0.0.1:${server.port}`;
  browser = await launchBrowser({ viewport: { width: 1200, height: 720 } });
});
afterEach(async () => {
  for (const page of pages.splice(0)) await page.close().catch(() => {});
  for (const stop of after.splice(0)) await stop();
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

async function open({ initScript, url = `${baseUrl}/` } = {}) {
  const opened = await openPage(browser, null, { initScript });
  pages.push(opened.page);
  // Each page starts a shell of its own rather than re-attaching the last one.
  await opened.page.addInitScript(() => {
    localStorage.setItem('qv-splash-seen', '1');
    localStorage.removeItem('qv-tabs');
    localStorage.removeItem('qv-active');
  });
  await opened.page.goto(url);
  const { page } = opened;
  await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { what: 'Connected' });
  await waitFor(async () => /\$ *$/m.test(await screenRows(page)), { what: 'the prompt' });
  // Every message the page hands to the transport.
  await page.evaluate(() => {
    window.__sent = [];
    const send = window.transport.send.bind(window.transport);
    window.transport.send = (msg) => {
      window.__sent.push(msg);
      send(msg);
    };
  });
  return opened;
}



async function typeLine(page, text) {
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

const toastSays = (page, text) =>
  waitFor(async () => (await page.textContent('#toast')) === text, { what: `the notice "${text}"`, detail: () => '' }).catch(async (err) => {
    throw new Error(`${err.message}; it said: ${await page.textContent('#toast')}`);
  });

// Pastes a 320 x 180 PNG drawn in the page; resolves with its Base64 text.
function pasteImage(page, name, hue) {
  return page.evaluate(
    async ([fileName, h]) => {
      const canvas = document.createElement('canvas');
      canvas.width = 320;
      canvas.height = 180;
      const ctx = canvas.getContext('2d');
      const fill = ctx.createLinearGradient(0, 0, 320, 180);
      fill.addColorStop(0, `hsl(${h}, 70%, 55%)`);
      fill.addColorStop(1, `hsl(${h + 60}, 70%, 35%)`);
      ctx.fillStyle = fill;
      ctx.fillRect(0, 0, 320, 180);
      ctx.fillStyle = '#fff';
      ctx.font = 'bold 28px sans-serif';
      ctx.fillText(fileName, 24, 100);
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      const data = new DataTransfer();
      data.items.add(new File([blob], fileName, { type: 'image/png' }));
      const target = document.querySelector('.xterm-helper-textarea');
      target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
      return canvas.toDataURL('image/png').split(',')[1];
    },
    [name, hue],
  );
}

// Clicks the middle of `text` at the start of a row of the terminal's screen:
// the program's output, not the command line that typed it, whose row the
// shell's line editor redraws and where the link was at times not found.
async function clickOnScreen(page, text) {
  const point = await page.evaluate((needle) => {
    for (const row of document.querySelectorAll('.xterm-rows > div')) {
      if (!row.textContent.startsWith(needle)) continue;
      // The character in the middle of the text, found among the row's text nodes.
      let want = Math.floor(needle.length / 2);
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (want < node.length) {
          const range = document.createRange();
          range.setStart(node, want);
          range.setEnd(node, want + 1);
          const box = range.getBoundingClientRect();
          return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        }
        want -= node.length;
      }
    }
    return null;
  }, text);
  if (!point) throw new Error(`"${text}" is not on screen`);
  // The terminal asks for a row's links when the pointer comes onto the row,
  // and on a busy machine the answer can come after a click that followed too
  // soon: the pointer comes again from the row above until the link is under it.
  const onLink = () => page.evaluate(() => document.querySelector('.xterm-cursor-pointer') !== null);
  await waitFor(
    async () => {
      await page.mouse.move(point.x, point.y - 40);
      await page.mouse.move(point.x, point.y);
      return waitFor(onLink, { timeout: 500, what: 'the link' }).then(() => true, () => false);
    },
    { what: `a link under "${text}"` },
  );
  await page.mouse.click(point.x, point.y);
}

describe('images', () => {
  it('numbers pasted images, shows their cards and links [Image #n] in the output', async () => {
    const { page, errors } = await open();
    const first = await pasteImage(page, 'first.png', 250);
    await toastSays(page, 'Image #1 saved');
    const second = await pasteImage(page, 'second.png', 170);
    await toastSays(page, 'Image #2 saved');

    const cards = await page.$$eval('#image-list .image-card', (els) =>
      els.map((e) => ({ name: e.querySelector('.image-name').textContent, size: e.querySelector('.image-size').textContent, src: e.querySelector('img').getAttribute('src') })),
    );
    expect(cards).toHaveLength(2);
    expect(cards.every((c) => /^\d+(\.\d)? (B|KB)$/.test(c.size))).toBe(true);
    expect(cards.every((c) => /^paste-\d{13}-[0-9a-f]{8}\.png$/.test(c.name))).toBe(true);
    expect(await page.textContent('#image-count')).toBe('2');
    expect(await page.isVisible('#image-empty')).toBe(false);
    expect(await page.getAttribute('#image-panel', 'class')).toContain('open');
    const saves = await page.evaluate(() => window.__sent.filter((m) => m.type === 'save-image'));
    expect(saves.map((m) => m.requestId)).toEqual([expect.stringMatching(/^img-\d{13}-1$/), expect.stringMatching(/^img-\d{13}-2$/)]);
    expect(saves.map((m) => [m.mimeType, m.data])).toEqual([
      ['image/png', first],
      ['image/png', second],
    ]);
    // The newest card is first; its picture loads from the companion server.
    expect(await page.$eval('#image-list .image-card img', (img) => img.complete && img.naturalWidth)).toBe(320);
    await saveScreenshot(page, 'capture-image-panel-card');

    await typeLine(page, "echo 'see [Image #2] here'");
    await waitScreen(page, /^see \[Image #2\] here/m);
    await clickOnScreen(page, 'see [Image #2]');
    await waitFor(() => page.isVisible('#image-modal.open'), { what: 'the image dialog' });
    expect(await page.textContent('#modal-label')).toBe('Image #2');
    expect(await page.getAttribute('#modal-img', 'src')).toBe(cards[0].src);
    await saveScreenshot(page, 'capture-image-preview');
    await page.keyboard.press('Escape');
    await waitFor(async () => !(await page.isVisible('#image-modal.open')), { what: 'the dialog to close' });

    // "X" deletes the card and the stored file.
    const name = cards[1].name;
    await page.click('#image-list .image-card:last-child .del');
    await waitFor(() => !fs.readdirSync(`${server.home}/.orvexline/images`).includes(name), { what: 'the stored image to go' });
    expect(await page.textContent('#image-count')).toBe('1');
    expect(errors).toEqual([]);
  });

  it('shows stored images at load, the first on top', async () => {
    const ws = await connect(server.port);
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    for (const requestId of ['img-1-1', 'img-1-2']) {
      const from = ws.messages.length;
      ws.send({ type: 'save-image', requestId, data: png, mimeType: 'image/png' });
      await ws.next((m) => m.type === 'image-saved' && m.requestId === requestId, { from });
    }
    await ws.close();
    const { page } = await open();
    const names = await page.$$eval('#image-list .image-card .image-name', (els) => els.map((e) => e.textContent));
    const listed = JSON.parse((await httpRequest(server.port, { path: '/api/images', headers: { host: `127.0.0.1:${server.port}` } })).body);
    expect(listed.length).toBeGreaterThanOrEqual(2);
    expect(names).toEqual(listed.map((r) => r.filename));
    expect(await page.textContent('#image-count')).toBe(String(listed.length));
    await page.setViewportSize({ width: 420, height: 720 });
    await page.waitForTimeout(300);
    await saveScreenshot(page, 'capture-image-panel-narrow');
  });

  it('refuses an uploaded file that is not an image, with the notice', async () => {
    const { page } = await open();
    const before = await page.$$eval('#image-list .image-card', (els) => els.length);
    await page.setInputFiles('#file-input', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just text\n') });
    await toastSays(page, 'Image not saved: Not a supported image (PNG, JPEG, GIF or WebP)');
    expect(await page.$$eval('#image-list .image-card', (els) => els.length)).toBe(before);
    expect(await page.inputValue('#file-input')).toBe('');
  });
});

describe('an image too large to send', () => {
  it('is refused with the notice before it is sent, and the connection and the next image are not lost', async () => {
    const { page } = await open();
    // A PNG header and 13 MB after it: its Base64 text passes the WebSocket's frame cap.
    const huge = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(13 * 1024 * 1024)]);
    await page.setInputFiles('#file-input', { name: 'huge.png', mimeType: 'image/png', buffer: huge });
    await toastSays(page, 'Image not saved: Image too large (limit 10 MB)');
    expect(await page.evaluate(() => window.__sent.filter((m) => m.type === 'save-image').length)).toBe(0);
    expect(await page.textContent('#status-text')).toBe('Connected');
    await typeLine(page, 'echo still-$((40 + 2))');
    await waitScreen(page, /^still-42/m);
    await pasteImage(page, 'after.png', 90);
    await toastSays(page, 'Image #1 saved');
    expect(await page.textContent('#status-text')).toBe('Connected');
  });
});

describe('session recording', () => {
  it('downloads the cleaned log with its header when there is no desktop window', async () => {
    const { page } = await open();
    await page.click('#btn-record-session');
    await toastSays(page, 'Session recording started');
    expect(await page.getAttribute('#btn-record-session', 'title')).toBe('Stop recording — click to save session log');
    await typeLine(page, "printf '\\033[1;32mgreen\\033[0m 10%%\\r50%%\\r100%%\\n'");
    await waitScreen(page, /^100%n 10% *$/m);
    const tabId = await page.getAttribute('#tab-bar .tab.active', 'data-session-id');
    const downloaded = page.waitForEvent('download');
    await page.click('#btn-record-session');
    const download = await downloaded;
    expect(download.suggestedFilename()).toMatch(/^session-\d{13}\.log$/);
    const text = fs.readFileSync(await download.path(), 'utf8');
    const iso = '\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z';
    expect(text).toMatch(new RegExp(`^# OrvexLine session log\\n# started: ${iso}\\n# ended:   ${iso}\\n# tab:     ${tabId}\\n\\n`));
    expect(text).toContain('green 10%50%100%\r\n');
    expect(text).not.toMatch(/\x1b\[/);
    await toastSays(page, 'Session log downloaded');
    expect(await page.getAttribute('#btn-record-session', 'class')).not.toContain('recording');
    expect(await page.getAttribute('#btn-record-session', 'title')).toBe('Record session log — captures all terminal output until stopped');
  });

  // The desktop window's page with a stand-in of its page bridge.
  function bridge() {
    const logs = new Map();
    window.__saveFails = false;
    window.__ORVEX__ = {
      core: {
        async invoke(name, args = {}) {
          if (name === 'orvex_sidecar_port') return Number(location.port);
          if (name === 'save_session_log') {
            if (window.__saveFails) throw 'No space left on device';
            const filename = `session-${Date.now()}.log`;
            const filepath = `/home/u/.orvexline/sessions/${filename}`;
            logs.set(filepath, args.content);
            window.__rawLog = args.rawContent;
            return { filename, filepath, size: args.content.length };
          }
          return null;
        },
        convertFileSrc: (p) => URL.createObjectURL(new Blob([logs.get(p) ?? ''], { type: 'text/plain' })),
      },
      event: { listen: async () => () => {} },
    };
  }

  it('saves through the native command, adds a LOG card that opens the viewer, and downloads when that save fails', async () => {
    // A server of its own: the desktop page re-attaches the first live session.
    const own = await startServer();
    after.push(() => own.stop());
    const { page, errors } = await open({ initScript: bridge, url: `http://127.0.0.1:${own.port}/` });
    await page.click('#btn-record-session');
    await typeLine(page, 'echo recorded-line');
    await waitScreen(page, /^recorded-line/m);
    await page.click('#btn-record-session');
    await waitFor(async () => /^Saved to ~\/\.orvexline\/sessions\/session-\d{13}\.log$/.test(await page.textContent('#toast')), {
      what: 'the saved notice',
    });
    expect(await page.evaluate(() => window.__rawLog)).toMatch(/^# OrvexLine session log\n/);
    const card = '#image-list .media-card[data-filter-type="log"]';
    expect(await page.textContent(`${card} .media-tag`)).toBe('LOG');
    await page.click(`${card} .media-thumb`);
    await waitFor(async () => (await page.textContent('#log-viewer-modal .log-body')).includes('recorded-line'), { what: 'the log text' });
    expect(await page.textContent('#log-viewer-modal .log-body')).toMatch(/^# OrvexLine session log\n# started: /);
    expect(await page.textContent('#log-viewer-modal .log-path')).toMatch(/^\/home\/u\/\.orvexline\/sessions\/session-\d+\.log$/);
    await saveScreenshot(page, 'capture-log-viewer');

    // "Insert @path" types the path for the agent and closes the viewer.
    await page.click('#log-viewer-modal button[title="Insert path into terminal"]');
    expect(await page.$('#log-viewer-modal')).toBeNull();
    const inserted = await page.evaluate(() => window.__sent.filter((m) => m.type === 'input').pop().data);
    expect(inserted).toMatch(/^@\/home\/u\/\.orvexline\/sessions\/session-\d+\.log $/);
    await page.keyboard.press('Enter');

    await page.evaluate(() => (window.__saveFails = true));
    await page.click('#btn-record-session');
    await typeLine(page, 'echo not-lost');
    await waitScreen(page, /^not-lost/m);
    const downloaded = page.waitForEvent('download');
    await page.click('#btn-record-session');
    const text = fs.readFileSync(await (await downloaded).path(), 'utf8');
    expect(text).toMatch(/^# OrvexLine session log\n/);
    expect(text).toContain('not-lost');
    await toastSays(page, 'Failed to save session: No space left on device — downloaded instead');

    // In the desktop window a deleted card leaves the stored image alone.
    await pasteImage(page, 'kept.png', 30);
    await waitFor(() => page.$('#image-list .image-card'), { what: 'the image card' });
    const stored = await page.textContent('#image-list .image-card .image-name');
    await page.click('#image-list .image-card .del');
    await page.waitForTimeout(300);
    expect(await page.$('#image-list .image-card')).toBeNull();
    expect(fs.readdirSync(`${own.home}/.orvexline/images`)).toEqual([stored]);
    expect(errors).toEqual([]);
  });
});

describe('drag and drop', () => {
  it('shows the drop layer and types each dropped file once, quoted for the shell', async () => {
    const { page } = await open();
    const cardsBefore = await page.$$eval('#image-list > *', (els) => els.length);
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type("printf '<%s>\\n' ");
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'my notes.txt', { type: 'text/plain' }));
      data.items.add(new File(['y'], "it's $HOME.txt", { type: 'text/plain' }));
      document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true }));
      window.__layerShown = document.getElementById('drop-overlay').classList.contains('active');
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    expect(await page.evaluate(() => window.__layerShown)).toBe(true);
    expect(await page.getAttribute('#drop-overlay', 'class')).not.toContain('active');
    await page.keyboard.press('Enter');
    await waitScreen(page, /^<it's \$HOME\.txt>/m);
    const screen = await screenRows(page);
    expect(screen.match(/^<my notes\.txt>/gm)).toHaveLength(1);
    expect(screen.match(/^<it's \$HOME\.txt>/gm)).toHaveLength(1);
    const typed = await page.evaluate(() => window.__sent.filter((m) => m.type === 'input').map((m) => m.data));
    expect(typed).toContain("'my notes.txt' ");
    expect(typed).toContain(`'it'\\''s $HOME.txt' `);
    // Unlisted types add no card; the same video dropped twice adds one.
    expect(await page.$$eval('#image-list > *', (els) => els.length)).toBe(cardsBefore);
    for (let i = 0; i < 2; i += 1) {
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(['v'], 'clip.mp4', { type: 'video/mp4' }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      });
    }
    const dropped = await page.$$eval('#image-list .media-card', (els) => els.map((e) => [e.dataset.filterType, e.dataset.src]));
    expect(dropped).toEqual([['video', expect.stringMatching(/^blob:/)]]);
    // A plain browser gives no path: the card plays the dropped file itself.
    expect(await page.evaluate(async (src) => (await fetch(src)).text(), dropped[0][1])).toBe('v');
  });

  it('shows a dropped image once, from its stored copy, when the browser gives no path', async () => {
    const { page } = await open();
    const png = fs.readFileSync('web/assets/orvexarena.png').toString('base64');
    await page.evaluate((b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, png);
    await toastSays(page, 'Image #1 saved');
    // The stored copy is the newest card; no card points at the bare name.
    const shown = await page.$$eval('#image-list .image-card img', (els) => els.map((img) => [img.getAttribute('src'), img.complete && img.naturalWidth > 0]));
    expect(shown[0]).toEqual([expect.stringMatching(/^\/api\/images\/paste-\d{13}-[0-9a-f]{8}\.png$/), true]);
    expect(shown.filter(([src]) => !src.startsWith('/api/images/'))).toEqual([]);
  });
});

describe('voice input', () => {
  // A microphone (a tone) and a recogniser whose results the test hands in.
  function voiceStandIns() {
    navigator.mediaDevices.getUserMedia = async () => {
      const ctx = new AudioContext();
      const tone = ctx.createOscillator();
      const out = ctx.createMediaStreamDestination();
      tone.connect(out);
      tone.start();
      return out.stream;
    };
    window.SpeechRecognition = class {
      constructor() {
        this.results = [];
        this.started = 0;
      }
      // The page makes more than one recogniser (the assistant has its own):
      // the test speaks to the one that was started.
      start() {
        window.__recogniser = this;
        this.started += 1;
      }
      abort() {
        this.aborted = true;
      }
      // [text, isFinal] pairs, as one result event.
      say(parts) {
        const resultIndex = this.results.length;
        for (const [text, isFinal] of parts) this.results.push(Object.assign([{ transcript: text }], { isFinal }));
        this.onresult({ resultIndex, results: this.results });
      }
    };
  }

  it('types only the final transcript, without a carriage return, and nothing for interim results', async () => {
    const { page } = await open({ initScript: voiceStandIns });
    const inputs = () => page.evaluate(() => window.__sent.filter((m) => m.type === 'input').map((m) => m.data));

    await page.click('#btn-voice');
    await waitFor(() => page.isVisible('#voice-overlay.active'), { what: 'the voice bar' });
    expect(await page.getAttribute('#btn-voice', 'class')).toContain('recording');
    expect(await page.evaluate(() => window.__recogniser.continuous && window.__recogniser.interimResults)).toBe(true);
    await page.evaluate(() => window.__recogniser.say([['git stat', false]]));
    expect(await page.textContent('#voice-transcript')).toBe('git stat');
    expect(await page.getAttribute('#voice-overlay', 'class')).toContain('has-text');
    await page.evaluate(() => window.__recogniser.say([['git status', true]]));
    await page.evaluate(() => window.__recogniser.say([[' --short', false]]));
    expect(await page.textContent('#voice-transcript')).toBe('git status --short');
    await page.click('#voice-stop');
    expect(await inputs()).toEqual(['git status']);
    expect(await page.getAttribute('#voice-overlay', 'class')).not.toContain('active');
    await waitScreen(page, /^\$ git status *$/m);

    await page.click('#btn-voice');
    await waitFor(() => page.isVisible('#voice-overlay.active'), { what: 'the voice bar again' });
    await page.evaluate(() => window.__recogniser.say([['only a guess', false]]));
    await page.click('#btn-voice');
    expect(await inputs()).toEqual(['git status']);
  });

  it('says so when the microphone is refused', async () => {
    const { page } = await open({
      initScript: () => {
        navigator.mediaDevices.getUserMedia = async () => {
          throw new DOMException('denied', 'NotAllowedError');
        };
      },
    });
    await page.click('#btn-voice');
    await toastSays(page, 'Mic permission denied — check system settings');
    expect(await page.getAttribute('#voice-overlay', 'class')).not.toContain('active');
  });
});
