// The local assistant in the real page against the real companion server and
// the stand-in Ollama: model picker, chat with the terminal's screen, run
// buttons typing into a real shell, the output follow-up, pull and delete,
// and the setup guide while Ollama is away.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, openPage, saveScreenshot, screenRows, startServer, waitFor, waitScreen } from './harness.js';
import { chatPiece, donePiece, model, startFakeOllama, startForeignOllama, thinkingPiece, toolCallPiece } from '../../fakes/ollama.mjs';

let ollama;
let server;
let browser;
let current;

beforeAll(async () => {
  ollama = await startFakeOllama();
  server = await startServer({ env: { OLLAMA_HOST: `127.0.0.1:${ollama.port}` } });
  browser = await launchBrowser({ viewport: { width: 1280, height: 760 } });
});
afterAll(async () => {
  await browser?.close();
  await server?.stop();
  await ollama?.stop();
});
afterEach(async () => {
  await current?.page.close().catch(() => {});
  current = null;
});

// A page whose local storage starts as given (once: a reload keeps what the page stored).
async function open(storage = {}, stubs = null, on = server) {
  const items = { 'qv-splash-seen': '1', ...storage };
  const opened = await openPage(browser, `http://127.0.0.1:${on.port}/`, {
    initScript: `${stubs ? `(${stubs})();` : ''}if (!sessionStorage.getItem('ai-test-init')) { localStorage.clear();
      for (const [k, v] of Object.entries(${JSON.stringify(items)})) localStorage.setItem(k, v);
      sessionStorage.setItem('ai-test-init', '1'); }`,
  });
  current = opened;
  const { page } = opened;
  await waitFor(async () => (await page.textContent('#status-text')) === 'Connected', { timeout: 15000, what: 'Connected' });
  await waitScreen(page, /\$ *$/m);
  return opened;
}

const text = (page, selector) => page.textContent(selector);
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const toastSaid = (page, wanted) => waitFor(async () => (await text(page, '#toast')) === wanted, { what: `notice ${wanted}` });
const pressModK = (page) => page.keyboard.press('Control+k');

async function typeInTerminal(page, line) {
  await page.focus('.xterm-helper-textarea');
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

async function openDropdown(page) {
  if (!(await page.isVisible('#ai-model-dropdown'))) await page.click('#ai-model-current');
}

async function ask(page, question) {
  await page.fill('#ai-input', question);
  await page.press('#ai-input', 'Enter');
}

describe('assistant panel', () => {
  it('Mod+K toggles once per press from the terminal and from the input; Escape closes', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page, errors } = await open();
    await page.focus('.xterm-helper-textarea');
    await pressModK(page);
    await waitFor(() => page.evaluate(() => document.getElementById('ai-panel').classList.contains('open')), { what: 'open' });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('ai-input');
    expect(await stored(page, 'qv-ai-open')).toBe('1');
    await pressModK(page);
    expect(await page.evaluate(() => document.getElementById('ai-panel').classList.contains('open'))).toBe(false);
    await page.focus('.xterm-helper-textarea');
    await pressModK(page);
    await pressModK(page);
    expect(await page.evaluate(() => document.getElementById('ai-panel').classList.contains('open'))).toBe(false);
    await page.click('#btn-ai');
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => document.getElementById('ai-panel').classList.contains('open'))).toBe(false);
    expect(await page.evaluate(() => document.activeElement?.classList.contains('xterm-helper-textarea'))).toBe(true);
    expect(await stored(page, 'qv-ai-open')).toBe('0');
    expect(errors).toEqual([]);
  });

  it('uses the first installed model when the stored one is absent, and stores a choice', async () => {
    ollama.models = [model('gemma4:e2b', { size: 1610612736, parameterSize: '5.1B' }), model('qwen3:8b', { size: 5.2e9, parameterSize: '8.2B', contextLength: 0, parameters: 'num_ctx 32768' })];
    const { page } = await open({ 'qv-ai-model': 'llama3:70b' });
    await page.click('#btn-ai');
    await waitFor(async () => (await text(page, '#ai-model-current')) === 'gemma4:e2b', { what: 'first model' });
    expect(await page.getAttribute('#ai-dot', 'class')).toBe('ai-dot online');
    expect(await page.getAttribute('#ai-dot', 'title')).toBe('AI ready — gemma4:e2b');
    expect(await stored(page, 'qv-ai-model')).toBe('llama3:70b');
    await page.click('#ai-model-current');
    await waitFor(() => page.locator('.ai-model-option').count().then((n) => n === 2), { what: 'two options' });
    expect(await page.locator('.ai-quick-pull').allTextContents(), await page.innerHTML('#ai-model-dropdown')).toEqual(['Installed Gemma 4 E2B', 'Pull Gemma 4 E4B', 'Installed Qwen3 8B']);
    expect(await page.locator('.ai-model-option.selected .ai-model-name').textContent()).toBe('gemma4:e2b ●');
    expect(await page.locator('.ai-model-option .ai-model-meta').first().textContent()).toBe('5.1B · 1.5GB');
    await page.click('.ai-model-option[data-model="qwen3:8b"] .ai-model-name');
    await toastSaid(page, 'Switched to qwen3:8b');
    expect(await stored(page, 'qv-ai-model')).toBe('qwen3:8b');
    expect(await text(page, '#ai-model-current')).toBe('qwen3:8b');
    await waitFor(async () => /\/ 33K$/.test(await text(page, '#ai-ctx')), { what: 'context of 32768' });
    expect(await page.isVisible('#ai-model-dropdown')).toBe(false);
  });

  it('chats with the visible screen as context; a tool call becomes a run button that types into the shell, and the follow-up reads the output', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page, errors } = await open({ 'qv-ai-think': '1' });
    await typeInTerminal(page, 'echo SCREEN_$((6*7))');
    await waitScreen(page, /^SCREEN_42/m);
    ollama.replies.push({
      // cut into 5-byte writes: lines and the UTF-8 of "Größe 📁" fall across reads
      chunk: 5,
      parts: [
        thinkingPiece('The user wants files.'),
        chatPiece('Größe 📁 — here:'),
        toolCallPiece({ command: 'echo RAN_$((2+3))', reason: 'lists' }),
        toolCallPiece(JSON.stringify({ command: 'echo RAN_$((2+3))' }), { command: 'pwd' }),
        donePiece,
      ],
    });
    ollama.replies.push({ parts: [chatPiece('The command printed **RAN_5**.\n\n| key | value |\n|---|---|\n| out | RAN_5 |'), donePiece] });
    await page.click('#btn-ai');
    await ask(page, 'list <b>files</b>');
    await waitFor(() => page.locator('.ai-msg.ai .ai-exec').count().then((n) => n === 2), { what: 'two run buttons' });
    const request = ollama.chatRequests().at(-1);
    expect(request).toMatchObject({ model: 'gemma4:e2b', stream: true, think: true });
    expect(request.tools[0].function.name).toBe('exec');
    expect(request.messages[0].role).toBe('system');
    expect(request.messages[0].content).toContain('You are OrvexLine AI — a terminal assistant running on this machine');
    const question = request.messages.at(-1);
    expect(question.role).toBe('user');
    expect(question.content).toMatch(/^\[Terminal context\]\n[\s\S]*SCREEN_42[\s\S]*\n\nlist <b>files<\/b>$/);
    expect(await page.locator('.ai-msg.user').last().textContent()).toBe('list <b>files</b>');
    expect(await page.locator('.ai-msg.ai').last().textContent()).toContain('Größe 📁 — here:');
    expect(await page.locator('.ai-exec').allTextContents()).toEqual(['Run: echo RAN_$((2+3))', 'Run: pwd']);
    expect(await page.locator('.ai-think-block').count()).toBe(0);
    const history = JSON.parse(await stored(page, 'qv-ai-chat'));
    expect(history.at(-1)).toEqual({ role: 'assistant', content: 'Größe 📁 — here:\n<exec>echo RAN_$((2+3))</exec>\n<exec>pwd</exec>' });
    await saveScreenshot(page, 'assistant-panel-conversation');

    await page.click('.ai-exec >> nth=0');
    expect(await page.locator('.ai-exec').first().textContent()).toBe('✓ Sent');
    await waitScreen(page, /^RAN_5/m);
    await waitFor(() => ollama.chatRequests().length >= 2 && page.locator('.ai-msg.ai table').count().then((n) => n === 1), { timeout: 15000, what: 'the follow-up answer' });
    const followUp = ollama.chatRequests().at(-1).messages.at(-1);
    expect(followUp.content).toMatch(/^\[Terminal output after running command\]\n```\n[\s\S]*RAN_5[\s\S]*\n```\n\nNow analyze and summarize the above output concisely\./);
    expect(followUp.content.length).toBeLessThan(1500 + 250);
    expect(await page.locator('.ai-msg.user').allTextContents()).toEqual(['list <b>files</b>']);
    expect(await page.locator('.ai-msg.ai strong').last().textContent()).toBe('RAN_5');
    await saveScreenshot(page, 'assistant-panel-follow-up');
    await page.setViewportSize({ width: 360, height: 700 });
    expect(await page.evaluate(() => document.getElementById('ai-panel').getBoundingClientRect().width)).toBeCloseTo(324, 0);
    await saveScreenshot(page, 'assistant-panel-narrow');
    await page.setViewportSize({ width: 1280, height: 760 });

    // the conversation comes back after a reload without the context or the follow-up
    await page.reload();
    await waitFor(() => page.locator('.ai-msg').count().then((n) => n === 3), { what: 'restored messages' });
    expect(await page.locator('.ai-msg.user').allTextContents()).toEqual(['list <b>files</b>']);
    expect(await page.locator('.ai-exec').count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it('a dangerous command needs a second click; an error mid-stream shows; a stalled answer keeps the input disabled', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open();
    ollama.replies.push({ parts: [chatPiece('Careful:\n<exec>echo visudo-$((1+1))</exec>'), donePiece] });
    await page.click('#btn-ai');
    await ask(page, 'danger');
    const button = page.locator('.ai-exec').last();
    await button.waitFor();
    await button.click();
    expect(await button.textContent()).toBe('⚠ Dangerous command. Click again to confirm.');
    expect(await screenRows(page)).not.toMatch(/^visudo-2/m);
    await button.click();
    expect(await button.textContent()).toBe('✓ Sent');
    await waitScreen(page, /^visudo-2/m);

    ollama.replies.push({ parts: [chatPiece('partial '), { error: 'model runner has unexpectedly stopped' }] });
    await ask(page, 'crash');
    await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) === 'Error: model runner has unexpectedly stopped', { what: 'the error' });
    ollama.replies.push({ status: 404, body: '{"error":"model \\"nope\\" not found, try pulling it first"}' });
    await ask(page, 'unknown');
    await waitFor(async () => /^Error: .*not found/.test(await page.locator('.ai-msg.ai').last().textContent()), { what: 'the refusal' });
    // a model that cannot think: the error's text, not the JSON it came in
    ollama.replies.push({ status: 400, body: '{"error":"\\"gemma4:e2b\\" does not support thinking"}' });
    await ask(page, 'think');
    await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) !== '', { what: 'the thinking refusal' });
    await waitFor(async () => !(await page.locator('.ai-msg.ai .ai-thinking').count()), { what: 'the placeholder gone' });
    expect(await page.locator('.ai-msg.ai').last().textContent()).toBe('Error: "gemma4:e2b" does not support thinking');

    const first = chatPiece('slow start');
    ollama.replies.push({ parts: [first, chatPiece(' never sent'), donePiece], stallAfter: Buffer.byteLength(`${JSON.stringify(first)}\n`) + 7 });
    await ask(page, 'stall');
    await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) === 'slow start', { what: 'the stalled piece' });
    expect(await page.isDisabled('#ai-input')).toBe(true);
  });

  it("shows the toolbar's status dot grey before the first check, then in the status's colour", async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open();
    const dot = () =>
      page.evaluate(() => {
        const el = document.getElementById('ai-dot');
        const probe = document.createElement('span');
        document.body.append(probe);
        const colour = (name) => {
          probe.style.color = `var(${name})`;
          return getComputedStyle(probe).color;
        };
        const style = getComputedStyle(el);
        const box = el.getBoundingClientRect();
        const seen = { display: style.display, visibility: style.visibility, width: box.width, height: box.height, background: style.backgroundColor, grey: colour('--text-2'), green: colour('--green') };
        probe.remove();
        return seen;
      });
    const before = await dot();
    expect(before).toMatchObject({ visibility: 'visible', width: 7, height: 7, background: before.grey });
    expect(before.display).not.toBe('none');
    await saveScreenshot(page, 'assistant-dot-unchecked');
    await page.click('#btn-ai');
    await waitFor(async () => (await dot()).background === before.green, { what: 'the green dot' });
    expect(await dot()).toMatchObject({ width: 7, height: 7 });
    await saveScreenshot(page, 'assistant-dot-online');
  });

  it("gives a run button its whole command on hover and as its accessible name", async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open();
    const command = `echo visible-part-of-the-command-is-short-enough; echo HIDDEN_TAIL_${'x'.repeat(20)}`;
    ollama.replies.push({ parts: [toolCallPiece({ command }), donePiece] });
    await page.click('#btn-ai');
    await ask(page, 'long one');
    const button = page.getByRole('button', { name: `Run: ${command}`, exact: true });
    await button.waitFor();
    expect(await button.textContent()).toBe(`Run: ${command.slice(0, 57)}...`);
    expect(await button.getAttribute('title')).toBe(command);
  });

  it('keeps a model name being typed into the pull field when the list is redrawn under it', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open();
    await page.click('#btn-ai');
    await page.click('#ai-model-current');
    await page.waitForSelector('.ai-model-option[data-model="gemma4:e2b"]');
    await page.click('#ai-model-current');
    // Opening the dropdown asks for the list again; this answer comes while a name is typed.
    ollama.tagsDelayMs = 1500;
    ollama.models = [model('gemma4:e2b'), model('qwen3:8b')];
    await page.click('#ai-model-current');
    await page.click('#ai-pull-input');
    await page.keyboard.type('llama3');
    await page.waitForSelector('.ai-model-option[data-model="qwen3:8b"]');
    ollama.tagsDelayMs = 0;
    expect(await page.inputValue('#ai-pull-input')).toBe('llama3');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('ai-pull-input');
    await page.keyboard.type(':8b');
    await page.keyboard.press('Enter');
    await toastSaid(page, 'Pulled: llama3:8b');
  });

  it('pulls and deletes models', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open();
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.accept();
    });
    await page.click('#btn-ai');
    await page.click('#ai-model-current');
    await page.click('.ai-quick-pull:has-text("Pull Gemma 4 E4B")');
    await toastSaid(page, 'Pulled: gemma4:e4b');
    expect(ollama.requests.findLast((r) => r.path === '/api/pull').body).toEqual({ name: 'gemma4:e4b', stream: false });
    expect(await stored(page, 'qv-ai-model')).toBe('gemma4:e4b');
    expect(await text(page, '#ai-model-current')).toBe('gemma4:e4b');

    ollama.pullFails = true;
    await openDropdown(page);
    await page.fill('#ai-pull-input', ' qwen3:8b ');
    await page.press('#ai-pull-input', 'Enter');
    await toastSaid(page, 'Pull failed');
    ollama.pullFails = false;
    expect(await text(page, '#ai-model-current')).toBe('gemma4:e4b');

    await openDropdown(page);
    await page.click('.ai-model-option[data-model="gemma4:e2b"] .ai-model-delete');
    await toastSaid(page, 'Deleted: gemma4:e2b');
    expect(dialogs).toEqual(['Delete model "gemma4:e2b"? This frees disk space.']);
    expect(ollama.models.map((m) => m.name)).toEqual(['gemma4:e4b']);
    expect(await text(page, '#ai-model-current')).toBe('gemma4:e4b');
    ollama.deleteFails = true;
    await openDropdown(page);
    await page.click('.ai-model-option[data-model="gemma4:e4b"] .ai-model-delete');
    await toastSaid(page, 'Delete failed');
    ollama.deleteFails = false;
    expect(ollama.models.map((m) => m.name)).toEqual(['gemma4:e4b']);
  });
});

// A one-pixel PNG.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

describe('attachments and dictation', () => {
  it('sends an attached image alone as "Describe this image", and puts it back when the request fails', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open();
    await page.click('#btn-ai');
    await page.setInputFiles('#ai-image-input', [{ name: 'shot.png', mimeType: 'image/png', buffer: PIXEL }, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('x') }]);
    await waitFor(() => page.locator('.ai-attachment').count().then((n) => n === 1), { what: 'one attachment' });
    // The companion server names a stored image itself.
    expect(await text(page, '.ai-attachment b')).toMatch(/^(shot|paste-\d+-[0-9a-f]{8})\.png$/);
    ollama.replies.push({ status: 500, body: '' });
    await page.click('#ai-send');
    await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) === 'Error: Ollama error', { what: 'the failure' });
    expect(await page.locator('.ai-msg.user').last().textContent()).toBe('Describe this image');
    const request = ollama.chatRequests().at(-1).messages.at(-1);
    expect(request.content).toMatch(/\n\nDescribe this image\.$/);
    expect(request.images).toEqual([PIXEL.toString('base64')]);
    expect(await page.locator('.ai-attachment').count()).toBe(1);
    await page.click('.ai-attachment-remove');
    expect(await page.locator('.ai-attachment').count()).toBe(0);
    // sending with nothing typed and nothing attached does nothing
    const before = ollama.chatRequests().length;
    await page.click('#ai-send');
    expect(ollama.chatRequests().length).toBe(before);
  });

  it('keeps the failure in view when the attachment strip comes back under a long conversation', async () => {
    ollama.models = [model('gemma4:e2b')];
    const history = Array.from({ length: 20 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: `message ${i} `.repeat(i % 2 ? 12 : 1) }));
    const { page } = await open({ 'qv-ai-chat': JSON.stringify(history) });
    await page.click('#btn-ai');
    await waitFor(() => page.locator('.ai-msg').count().then((n) => n === 20), { what: 'the restored conversation' });
    await page.setInputFiles('#ai-image-input', [{ name: 'shot.png', mimeType: 'image/png', buffer: PIXEL }]);
    await waitFor(() => page.locator('.ai-attachment').count().then((n) => n === 1), { what: 'the attachment' });
    ollama.replies.push({ status: 500, body: '' });
    await page.click('#ai-send');
    await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) === 'Error: Ollama error', { what: 'the failure' });
    await waitFor(() => page.locator('.ai-attachment').count().then((n) => n === 1), { what: 'the attachment back' });
    const place = await page.evaluate(() => {
      const list = document.getElementById('ai-messages').getBoundingClientRect();
      const last = [...document.querySelectorAll('.ai-msg.ai')].at(-1).getBoundingClientRect();
      return { listBottom: list.bottom, lastTop: last.top, lastBottom: last.bottom };
    });
    await saveScreenshot(page, 'assistant-failure-with-attachment');
    expect(place.lastTop).toBeGreaterThanOrEqual(0);
    expect(place.lastBottom).toBeLessThanOrEqual(place.listBottom + 0.5);
  });

  it('dictation sends only final results, when it stops; a refused microphone or a fatal error ends it', async () => {
    ollama.models = [model('gemma4:e2b')];
    const { page } = await open({}, () => {
      // a recogniser the test drives, and a microphone made of silence
      window.__recognisers = [];
      window.SpeechRecognition = class {
        // The page makes more than one recogniser (the voice input has its
        // own): the first one started is the assistant's.
        constructor() { this.running = false; }
        start() { if (!window.__recognisers.includes(this)) window.__recognisers.push(this); this.running = true; }
        abort() { this.running = false; }
      };
      window.__micRefused = false;
      navigator.mediaDevices.getUserMedia = async () => {
        if (window.__micRefused) throw new DOMException('denied', 'NotAllowedError');
        return new AudioContext().createMediaStreamDestination().stream;
      };
      window.__say = (pieces) => {
        const r = window.__recognisers[0];
        const results = pieces.map(([transcript, isFinal]) => Object.assign([{ transcript }], { isFinal }));
        r.onresult({ resultIndex: 0, results });
      };
    });
    await page.click('#btn-ai');
    const chats = () => ollama.chatRequests().length;
    const before = chats();
    const timerShows = (pattern) => waitFor(async () => pattern.test(await text(page, '#voice-timer')), { what: `the timer at ${pattern}` });
    await page.click('#ai-mic');
    await waitFor(() => page.evaluate(() => document.getElementById('ai-mic').classList.contains('recording')), { what: 'recording' });
    expect(await page.getAttribute('#ai-input', 'placeholder')).toBe('Listening...');
    await timerShows(/^0:0[0-3]$/);
    expect(await page.evaluate(() => window.__recognisers[0].running)).toBe(true);
    await page.evaluate(() => window.__say([['only interim', false]]));
    expect(await page.inputValue('#ai-input')).toBe('only interim');
    await page.click('#ai-mic');
    expect(await page.getAttribute('#ai-input', 'placeholder')).toBe('Ask anything...');
    expect(await page.evaluate(() => document.getElementById('ai-mic').classList.contains('recording'))).toBe(false);
    expect(chats()).toBe(before);

    ollama.replies.push({ parts: [chatPiece('Dictated.'), donePiece] });
    await page.fill('#ai-input', '');
    // a voice input that started ten minutes ago: this dictation's timer starts from its own start
    await page.evaluate(() => (window.voiceStartTime = Date.now() - 600000));
    await page.click('#ai-mic');
    await waitFor(() => page.evaluate(() => document.getElementById('ai-mic').classList.contains('recording')), { what: 'recording' });
    await timerShows(/^0:0[0-3]$/);
    await page.evaluate(() => window.__say([['list files', true], [' and more', false]]));
    await page.click('#ai-mic');
    await waitFor(() => chats() === before + 1, { what: 'the dictated question' });
    expect(ollama.chatRequests().at(-1).messages.at(-1).content).toMatch(/\n\nlist files$/);
    await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) === 'Dictated.', { what: 'the answer' });

    await page.click('#ai-mic');
    await waitFor(() => page.evaluate(() => document.getElementById('ai-mic').classList.contains('recording')), { what: 'recording' });
    await page.evaluate(() => window.__recognisers[0].onerror({ error: 'network' }));
    await toastSaid(page, 'Speech API needs internet');
    expect(await page.evaluate(() => document.getElementById('ai-mic').classList.contains('recording'))).toBe(false);

    await page.evaluate(() => (window.__micRefused = true));
    await page.click('#ai-mic');
    await toastSaid(page, 'Mic permission denied');
    expect(await page.evaluate(() => document.getElementById('ai-mic').classList.contains('recording'))).toBe(false);
    expect(chats()).toBe(before + 1);
  });
});

describe('setup guide', () => {
  it('shows while Ollama is stopped, and brings the models back within its refresh once it runs', async () => {
    ollama.models = [];
    await ollama.stop();
    let restarted = false;
    try {
      const { page } = await open();
      await page.click('#btn-ai');
      await waitFor(async () => (await text(page, '#ai-model-current')) === 'Ollama offline', { what: 'offline' });
      expect(await page.getAttribute('#ai-dot', 'class')).toBe('ai-dot offline');
      await waitFor(() => page.locator('#ai-setup-steps .ai-copy-cmd').count().then((n) => n === 1), { what: 'the installer' });
      expect(await text(page, '#ai-setup-steps .ai-copy-cmd')).toBe('curl -fsSL https://ollama.com/install.sh | sh');
      expect(await text(page, '#ai-setup-steps')).toContain('Install Ollama');
      await saveScreenshot(page, 'assistant-setup-offline');

      // failing network: the reply offers the download link
      await ask(page, 'hello');
      await waitFor(() => page.locator('.ai-msg.ai a').count().then((n) => n === 1), { what: 'download link' });
      expect(await page.locator('.ai-msg.ai').last().textContent()).toBe('Ollama not running. Download Ollama');

      await ollama.start();
      restarted = true;
      await waitFor(async () => (await text(page, '#ai-setup-steps')).includes('Choose a model to download'), { timeout: 15000, what: 'the model step' });
      const choices = await page.locator('.ai-model-choice').evaluateAll((els) => els.map((e) => e.dataset.model));
      expect(choices[0]).toBe('gemma4:e2b');
      expect(await text(page, '#ai-setup-steps')).toMatch(/RAM: \d+GB \(\d+GB free\)/);
      await saveScreenshot(page, 'assistant-setup-models');
      await page.click('.ai-model-choice[data-model="gemma4:e2b"]');
      expect(await text(page, '.ai-model-choice[data-model="gemma4:e2b"]')).toBe('Pulling gemma4:e2b...');
      await waitScreen(page, /ollama pull gemma4:e2b/);

      ollama.models = [model('gemma4:e2b')];
      await waitFor(async () => (await text(page, '#ai-setup-steps')).includes('1 model(s) ready · gemma4:e2b'), { timeout: 15000, what: 'the models back' });
      expect(await text(page, '#ai-setup-steps')).toContain('Ready — type a message below');
    } finally {
      if (!restarted) await ollama.start();
    }
  });
});

// Another local user listens where the page looks for Ollama: on ::1 beside
// the user's own Ollama on 127.0.0.1, or on 127.0.0.1 while Ollama is down.
// Such a server would get the system prompt, the screen and the images, and
// propose the commands the run buttons type.
describe.skipIf(process.getuid() !== 0)('a local model server of another user', () => {
  // The user's Ollama on 127.0.0.1 alone and the squatter on ::1, on one port.
  async function besideOnV6() {
    for (let attempt = 0; ; attempt += 1) {
      const squatter = await startForeignOllama({ host: '::1' });
      try {
        const own = await startFakeOllama({ port: squatter.port, hosts: ['127.0.0.1'], models: [model('gemma4:e2b')] });
        return { squatter, own };
      } catch (err) {
        await squatter.stop();
        if (attempt === 5) throw err;
      }
    }
  }

  it('on ::1 beside the own Ollama gets nothing: the page asks 127.0.0.1', async () => {
    const { squatter, own } = await besideOnV6();
    const companion = await startServer({ env: { OLLAMA_HOST: `localhost:${own.port}` } });
    try {
      const { page } = await open({}, null, companion);
      own.replies.push({ parts: [chatPiece('From your own Ollama.'), donePiece] });
      await page.click('#btn-ai');
      await ask(page, 'who answers?');
      await waitFor(async () => !(await page.locator('.ai-msg.ai .ai-thinking').count()), { what: 'an answer' });
      expect(await page.locator('.ai-msg.ai').last().textContent()).toBe('From your own Ollama.');
      expect(own.chatRequests().at(-1).messages.at(-1).content).toMatch(/who answers\?$/);
      expect(squatter.requests).toEqual([]);
    } finally {
      await Promise.all([companion.stop(), squatter.stop(), own.stop()]);
    }
  });

  it('on 127.0.0.1 while Ollama is down gets nothing, and the panel says why', async () => {
    const squatter = await startForeignOllama({ host: '127.0.0.1' });
    const companion = await startServer({ env: { OLLAMA_HOST: `127.0.0.1:${squatter.port}` } });
    const notice = `Ollama at 127.0.0.1:${squatter.port} is served by another user: not used`;
    try {
      const { page, errors } = await open({}, null, companion);
      await page.click('#btn-ai');
      await waitFor(async () => (await text(page, '#ai-model-current')) === 'Ollama offline', { what: 'not used' });
      expect(await page.isVisible('#ai-endpoint-notice')).toBe(true);
      expect(await text(page, '#ai-endpoint-notice')).toBe(notice);
      expect(await page.getAttribute('#ai-dot', 'title')).toBe(notice);
      await page.setInputFiles('#ai-image-input', [{ name: 'shot.png', mimeType: 'image/png', buffer: PIXEL }]);
      await waitFor(() => page.locator('.ai-attachment').count().then((n) => n === 1), { what: 'the attachment' });
      await ask(page, 'what is on my screen?');
      await waitFor(async () => (await page.locator('.ai-msg.ai').last().textContent()) === notice, { what: 'the refusal in the reply' });
      await saveScreenshot(page, 'assistant-foreign-server');
      expect(await page.locator('.ai-exec').count()).toBe(0);
      expect(squatter.requests).toEqual([]);
      expect(errors).toEqual([]);
    } finally {
      await Promise.all([companion.stop(), squatter.stop()]);
    }
  });
});
