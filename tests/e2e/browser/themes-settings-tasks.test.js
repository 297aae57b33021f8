import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startApp, saveScreenshot } from './harness.js';

let app;
let page;

beforeAll(async () => {
  app = await startApp();
  page = app.page;
  // The first-run splash would cover the screenshots.
  await page.evaluate(() => localStorage.setItem('qv-splash-seen', '1'));
});
afterAll(() => app?.stop());

// Sets local storage from a same-origin address that runs no page script, so
// nothing of the previous page writes after the reset, then loads the page
// and lets its start-up palette refreshes (100 and 500 ms) pass. Unless a test
// says otherwise, the theme is fixed by hand so no system change can flip it.
const PINNED_DARK = { 'qv-theme': 'dark', 'qv-theme-manual': '1' };
async function freshPage(storage = PINNED_DARK, colorScheme = 'dark') {
  await page.goto(`${app.baseUrl}/api/sidecar/hello`);
  await page.emulateMedia({ colorScheme });
  await page.evaluate((items) => {
    // Keep the open tabs, so each load re-attaches instead of opening another shell.
    const keep = ['qv-tabs', 'qv-active'].map((k) => [k, localStorage.getItem(k)]);
    localStorage.clear();
    for (const [k, v] of keep) if (v !== null) localStorage.setItem(k, v);
    localStorage.setItem('qv-splash-seen', '1');
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await reloadPage('/');
}

async function reloadPage(path) {
  if (path) await page.goto(`${app.baseUrl}${path}`, { waitUntil: 'load' });
  else await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#terminal-container .xterm-scrollable-element');
  await page.waitForTimeout(700);
}

const rootTheme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
const terminalBackground = () =>
  page.$eval('#terminal-container .xterm-scrollable-element', (el) => getComputedStyle(el).backgroundColor);
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);

// Average colour of the middle of the terminal, read back through a canvas in the page.
async function terminalMiddleColour() {
  const box = await page.locator('#terminal-container').boundingBox();
  const shot = await page.screenshot({
    clip: { x: box.x + box.width / 2 - 40, y: box.y + box.height / 2 - 40, width: 80, height: 80 },
  });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const { data } = ctx.getImageData(0, 0, img.width, img.height);
    const sum = [0, 0, 0];
    for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
    return sum.map((s) => Math.round(s / (data.length / 4)));
  }, shot.toString('base64'));
}

// A bright picture made by the page itself.
async function brightPng() {
  const b64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 200;
    const ctx = canvas.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, 320, 200);
    g.addColorStop(0, '#ffcc00');
    g.addColorStop(1, '#ff3366');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, 320, 200);
    return canvas.toDataURL('image/png').split(',')[1];
  });
  return { name: 'bright.png', mimeType: 'image/png', buffer: Buffer.from(b64, 'base64') };
}

async function setRange(id, value) {
  await page.$eval(`#${id}`, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, String(value));
}

describe('themes', () => {
  it('the toggle switches the root theme and the terminal palette, and survives a reload', async () => {
    await freshPage();
    expect(await rootTheme()).toBe('dark');
    expect(await terminalBackground()).toBe('rgb(10, 10, 15)');
    await page.click('#btn-theme');
    expect(await rootTheme()).toBe('light');
    expect(await terminalBackground()).toBe('rgb(255, 255, 255)');
    expect(await page.$eval('#btn-theme', (b) => [b.title, b.querySelector('i').className])).toEqual([
      'Switch to dark mode',
      'icon-sun',
    ]);
    await reloadPage();
    expect(await rootTheme()).toBe('light');
    expect(await terminalBackground()).toBe('rgb(255, 255, 255)');
  });

  it('follows the system preference until the first manual toggle', async () => {
    await freshPage({}, 'light');
    expect(await rootTheme()).toBe('light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await page.click('#btn-theme');
    expect(await rootTheme()).toBe('light');
    expect(await stored('qv-theme-manual')).toBe('1');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForTimeout(100);
    expect(await rootTheme()).toBe('light');
  });
});

describe('settings', () => {
  beforeEach(() => freshPage());

  it('font size and family change the live terminal and survive a reload', async () => {
    const rowsFont = () =>
      page.$eval('#terminal-container .xterm-rows', (el) => [getComputedStyle(el).fontSize, getComputedStyle(el).fontFamily]);
    await page.click('#btn-settings');
    expect(await page.$eval('#settings-modal', (m) => m.classList.contains('open'))).toBe(true);
    await setRange('set-font-size', 20);
    await page.selectOption('#set-font-family', 'Fira Code');
    expect(await page.textContent('#set-font-size-val')).toBe('20');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#terminal-container .xterm-rows')).fontSize === '20px');
    expect((await rowsFont())[1]).toContain('Fira Code');
    await reloadPage();
    expect(await rowsFont()).toEqual(['20px', expect.stringContaining('Fira Code')]);
    expect(await page.$eval('#set-font-family', (s) => s.value)).toBe('Fira Code');
  });

  it('a colour override applies live and is dropped by a theme change', async () => {
    expect(await rootTheme()).toBe('dark');
    await page.click('#btn-settings');
    await page.$eval('#set-bg-color', (el) => {
      el.value = '#203040';
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await terminalBackground()).toBe('rgb(32, 48, 64)');
    expect(JSON.parse(await stored('qv-settings')).bgColor).toBe('#203040');
    await page.click('#settings-close');
    await page.click('#btn-theme');
    expect(await rootTheme()).toBe('light');
    expect(JSON.parse(await stored('qv-settings')).bgColor).toBeUndefined();
    expect(await page.$eval('#set-bg-color', (el) => el.value)).toBe('#ffffff');
  });

  it('a background image shows through the terminal, tinted by the opacity, and survives a reload', async () => {
    const plain = await terminalMiddleColour();
    await page.click('#btn-settings');
    await page.setInputFiles('#bg-file-input', await brightPng());
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('qv-settings') || '{}').bgImage);
    await setRange('set-bg-opacity', 60);
    expect(await page.textContent('#set-bg-opacity-val')).toBe('60%');
    await page.selectOption('#set-bg-size', 'contain');
    await page.click('#settings-close');
    await reloadPage();
    const shown = await terminalMiddleColour();
    // The yellow-to-pink picture lifts red and green far above the dark background.
    expect(shown[0]).toBeGreaterThan(plain[0] + 80);
    expect(shown[1]).toBeGreaterThan(plain[1] + 40);
    expect(await page.$eval('#terminal-container .xterm', (el) => el.style.backgroundSize)).toBe('contain');
    await saveScreenshot(page, 'settings-background-image');

    await setRange('set-bg-opacity', 0);
    await page.waitForFunction(() =>
      getComputedStyle(document.querySelector('#terminal-container .xterm-scrollable-element')).backgroundColor === 'rgb(10, 10, 15)');
    await page.waitForTimeout(100);
    const hidden = await terminalMiddleColour();
    expect(hidden[0]).toBeLessThan(plain[0] + 10);
  });

  it('refuses an image too large for local storage and keeps the old settings', async () => {
    await page.click('#btn-settings');
    await setRange('set-font-size', 16);
    const before = await stored('qv-settings');
    await page.setInputFiles('#bg-file-input', {
      name: 'huge.png',
      mimeType: 'image/png',
      buffer: Buffer.alloc(12 * 1024 * 1024, 7),
    });
    await page.waitForFunction(() => /too large/.test(document.getElementById('toast').textContent));
    expect(await stored('qv-settings')).toBe(before);
    expect(await page.$eval('#terminal-container .xterm', (el) => el.style.backgroundImage)).toBe('');
  });

  it('"Reset All Settings" clears the settings and the theme but keeps the manual flag', async () => {
    await freshPage({ 'qv-settings': JSON.stringify({ fontSize: 22, bgOpacity: 60 }), 'qv-theme': 'light', 'qv-theme-manual': '1' }, 'light');
    expect(await rootTheme()).toBe('light');
    expect(await page.textContent('#set-bg-opacity-val')).toBe('60%');
    await page.click('#btn-settings');
    await page.click('#set-reset-all');
    expect(await rootTheme()).toBe('dark');
    expect(await page.textContent('#toast')).toBe('Settings reset');
    expect(await stored('qv-settings')).not.toContain('22');
    expect(await stored('qv-theme-manual')).toBe('1');
    expect(await page.textContent('#set-font-size-val')).toBe('14');
    // The dialog shows the opacity now in effect, not the one just reset.
    expect(await page.textContent('#set-bg-opacity-val')).toBe('15%');
    expect(await page.$eval('#set-bg-opacity', (el) => el.value)).toBe('15');
  });
});

describe('tasks', () => {
  it('add, tick, edit and delete by emptying, newest first, kept across a reload', async () => {
    await freshPage();
    await page.click('#btn-toggle-tasks');
    expect(await page.$eval('#tasks-panel', (p) => p.classList.contains('open'))).toBe(true);
    for (const text of ['first task', '   ', 'second task', 'third task']) {
      await page.fill('#tasks-input', text);
      await page.press('#tasks-input', 'Enter');
    }
    const texts = () => page.$$eval('#tasks-list .task-text', (els) => els.map((e) => e.textContent));
    expect(await texts()).toEqual(['third task', 'second task', 'first task']);
    expect(await page.textContent('#tasks-count')).toBe('3');

    await page.click('#tasks-list .task-item:nth-child(2) .task-check');
    expect(await page.$eval('#tasks-list .task-item:nth-child(2)', (r) => r.classList.contains('done'))).toBe(true);
    expect(await page.textContent('#tasks-count')).toBe('2');

    const first = page.locator('#tasks-list .task-item:nth-child(1) .task-text');
    await first.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('renamed task');
    await page.keyboard.press('Enter');
    await page.locator('#tasks-list .task-item:nth-child(3) .task-text').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    await page.locator('#tasks-input').click();
    expect(await texts()).toEqual(['renamed task', 'second task']);

    await reloadPage();
    expect(await texts()).toEqual(['renamed task', 'second task']);
    expect(await page.$eval('#tasks-panel', (p) => p.classList.contains('open'))).toBe(false);
    const saved = JSON.parse(await stored('qv-tasks'));
    expect(saved.map((t) => [t.text, t.done])).toEqual([['renamed task', false], ['second task', true]]);
    expect(saved.every((t) => typeof t.created === 'number')).toBe(true);
  });
});

describe('tasks typed through an input method', () => {
  // Enter that confirms a conversion arrives as a key-down while composing.
  async function composeAndConfirm(cdp, reading, result) {
    await cdp.send('Input.imeSetComposition', { text: reading, selectionStart: reading.length, selectionEnd: reading.length });
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 229 });
    await cdp.send('Input.insertText', { text: result });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
  }

  it('the Enter that confirms a conversion neither adds a task nor leaves an edited text', async () => {
    await freshPage({ ...PINNED_DARK, 'qv-tasks': JSON.stringify([{ text: 'alpha', done: false, created: 1 }]) });
    await page.click('#btn-toggle-tasks');
    const cdp = await app.context.newCDPSession(page);
    const texts = () => page.$$eval('#tasks-list .task-text', (els) => els.map((e) => e.textContent));

    await page.focus('#tasks-input');
    await composeAndConfirm(cdp, 'にほん', '日本');
    expect(await texts()).toEqual(['alpha']);
    expect(await page.inputValue('#tasks-input')).toBe('日本');
    await page.press('#tasks-input', 'Enter');
    expect(await texts()).toEqual(['日本', 'alpha']);

    await page.locator('#tasks-list .task-item:nth-child(2) .task-text').click();
    await page.keyboard.press('End');
    await composeAndConfirm(cdp, 'ご', '語');
    expect(await page.evaluate(() => document.activeElement.className)).toBe('task-text');
    await page.keyboard.press('Enter');
    expect(await texts()).toEqual(['日本', 'alpha語']);
    await cdp.detach();
  });
});

describe('tasks while one is being edited', () => {
  const texts = () => page.$$eval('#tasks-list .task-text', (els) => els.map((e) => e.textContent));
  const twoTasks = JSON.stringify([
    { text: 'alpha', done: false, created: 2 },
    { text: 'beta', done: false, created: 1 },
  ]);
  async function startEditing(n, text) {
    await page.locator(`#tasks-list .task-item:nth-child(${n}) .task-text`).click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type(text);
  }

  it('an edit not yet left is kept when the page goes away', async () => {
    await freshPage({ ...PINNED_DARK, 'qv-tasks': twoTasks });
    await page.click('#btn-toggle-tasks');
    await startEditing(1, 'alpha edited');
    await reloadPage();
    expect(await texts()).toEqual(['alpha edited', 'beta']);
  });

  it('the first click on a tick or a delete button lands while another text is being edited', async () => {
    await freshPage({ ...PINNED_DARK, 'qv-tasks': twoTasks });
    await page.click('#btn-toggle-tasks');
    await startEditing(1, 'alpha edited');
    await page.click('#tasks-list .task-item:nth-child(2) .task-check');
    expect(await texts()).toEqual(['alpha edited', 'beta']);
    expect(await page.$eval('#tasks-list .task-item:nth-child(2)', (r) => r.classList.contains('done'))).toBe(true);
    expect(await page.textContent('#tasks-count')).toBe('1');

    await startEditing(2, 'beta edited');
    await page.click('#tasks-list .task-item:nth-child(2) .task-del');
    expect(await texts()).toEqual(['alpha edited']);
    expect(JSON.parse(await stored('qv-tasks')).map((t) => [t.text, t.done])).toEqual([['alpha edited', false]]);
  });

  it('markup pasted into a task text is kept and shown as plain text', async () => {
    await freshPage({ ...PINNED_DARK, 'qv-tasks': twoTasks });
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.baseUrl });
    await page.click('#btn-toggle-tasks');
    await page.evaluate(() => navigator.clipboard.write([new ClipboardItem({
      'text/html': new Blob(['<b>bold</b><img src="/favicon.png">'], { type: 'text/html' }),
      'text/plain': new Blob(['bold'], { type: 'text/plain' }),
    })]));
    await page.locator('#tasks-list .task-item:nth-child(1) .task-text').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+V');
    await page.locator('#tasks-input').click();
    expect(await page.$eval('#tasks-list .task-item:nth-child(1) .task-text', (el) => el.innerHTML)).toBe('bold');
    expect(JSON.parse(await stored('qv-tasks'))[0].text).toBe('bold');
  });
});

describe('stored state', () => {
  it('corrupt JSON in every key counts as empty, without an error', async () => {
    const errorsBefore = app.errors.length;
    await freshPage({ 'qv-settings': '{bad', 'qv-tasks': '[oops', 'qv-theme': 'nonsense', 'qv-theme-manual': '1' });
    expect(await rootTheme()).toBe('dark');
    expect(await page.textContent('#tasks-count')).toBe('0');
    expect(await page.textContent('#set-font-size-val')).toBe('14');
    expect(app.errors.slice(errorsBefore)).toEqual([]);
  });
});

describe('the page around the terminal', () => {
  // What the user sees of the chrome, read from the layout: every region
  // follows the theme, none keeps a colour of the other one.
  const chrome = () =>
    page.evaluate(() => {
      const style = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        body: style('body').backgroundColor,
        toolbar: style('.toolbar').backgroundColor,
        tabBar: style('#tab-bar').backgroundColor,
        panel: style('#tasks-panel').backgroundColor,
        task: style('#tasks-list .task-item').backgroundColor,
        taskText: style('#tasks-list .task-text').color,
        button: style('#btn-settings').color,
        activeButton: style('#btn-toggle-tasks').color,
      };
    });

  it('takes the colours of each theme in the toolbar, the tab bar and the tasks panel', async () => {
    await freshPage({ ...PINNED_DARK, 'qv-tasks': JSON.stringify([{ text: 'Compare the agents', done: false, created: 1 }]) });
    await page.click('#btn-toggle-tasks');
    await page.waitForFunction(() => document.getElementById('tasks-panel').getBoundingClientRect().width === 260);
    expect(await chrome()).toEqual({
      body: 'rgb(13, 13, 22)',
      toolbar: 'rgb(21, 21, 32)',
      tabBar: 'rgb(13, 13, 22)',
      panel: 'rgb(21, 21, 32)',
      task: 'rgb(21, 21, 32)',
      taskText: 'rgb(248, 248, 255)',
      button: 'rgb(136, 136, 168)',
      activeButton: 'rgb(124, 108, 247)',
    });
    await saveScreenshot(page, 'theme-dark');
    await page.click('#btn-theme');
    // The toolbar buttons fade their colour over 0.15 s.
    await page.waitForFunction(() =>
      getComputedStyle(document.getElementById('btn-settings')).color === 'rgb(106, 106, 136)' &&
      getComputedStyle(document.getElementById('btn-toggle-tasks')).color === 'rgb(108, 92, 231)');
    expect(await chrome()).toEqual({
      body: 'rgb(255, 255, 255)',
      toolbar: 'rgb(246, 246, 249)',
      tabBar: 'rgb(255, 255, 255)',
      panel: 'rgb(246, 246, 249)',
      task: 'rgb(255, 255, 255)',
      taskText: 'rgb(17, 17, 34)',
      button: 'rgb(106, 106, 136)',
      activeButton: 'rgb(108, 92, 231)',
    });
    await saveScreenshot(page, 'theme-light');
  });
});

// What the page sends to the shell, recorded in front of the transport.
async function recordInput() {
  await page.evaluate(() => {
    window.__typed = [];
    const send = window.transport.send.bind(window.transport);
    window.transport.send = (msg) => {
      if (msg.type === 'input') window.__typed.push(msg.data);
      return send(msg);
    };
  });
}
const typed = () => page.evaluate(() => window.__typed.join(''));

describe('shortcuts on a non-Latin keyboard layout', () => {
  // A Cyrillic layout: the key is the Cyrillic letter, the code and the key
  // code those of the Latin letter on the same key, as the browser reports them.
  async function pressCyrillic(cdp, letter, latin) {
    const common = { modifiers: 2, key: letter, code: `Key${latin}`, windowsVirtualKeyCode: latin.charCodeAt(0) };
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...common });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...common });
  }
  const tabCount = () => page.$$eval('#tab-bar .tab', (els) => els.length);

  it('Control with the keys of C, V, T and W copies, pastes, opens and closes a tab instead of typing controls', async () => {
    await freshPage();
    await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Connected');
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.baseUrl });
    const cdp = await app.context.newCDPSession(page);
    await recordInput();

    // Select the prompt row with the mouse, then Control+С.
    const row = await page.locator('#terminal-container .xterm-screen').boundingBox();
    await page.mouse.move(row.x + 2, row.y + 8);
    await page.mouse.down();
    await page.mouse.move(row.x + 200, row.y + 8);
    await page.mouse.up();
    await page.focus('.xterm-helper-textarea');
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await pressCyrillic(cdp, 'с', 'C');
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => navigator.clipboard.readText())).not.toBe('before');

    await page.evaluate(() => navigator.clipboard.writeText('pasted-text'));
    await pressCyrillic(cdp, 'м', 'V');
    await page.waitForTimeout(200);
    expect(await typed()).toContain('pasted-text');
    expect(await typed()).not.toMatch(/[\x03\x16]/);

    const before = await tabCount();
    await pressCyrillic(cdp, 'е', 'T');
    await page.waitForFunction((n) => document.querySelectorAll('#tab-bar .tab').length === n + 1, before);
    await page.focus('.xterm-helper-textarea');
    await pressCyrillic(cdp, 'ц', 'W');
    await page.waitForFunction((n) => document.querySelectorAll('#tab-bar .tab').length === n, before);
    expect(await typed()).not.toMatch(/[\x03\x16\x14\x17]/);
    await cdp.detach();
    await page.keyboard.press('Control+c'); // leaves the shell's line empty
  });
});

describe('typed data and the terminal\'s own replies', () => {
  it('drops the answer to a cursor-position query but passes F3 with a modifier, which looks the same', async () => {
    await freshPage();
    await page.waitForFunction(() => document.getElementById('status-text').textContent === 'Connected');
    await recordInput();
    await page.focus('.xterm-helper-textarea');
    await page.keyboard.type("printf '\\033[6n'; echo asked");
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.xterm-rows').textContent.includes('asked'));
    await page.waitForTimeout(200);
    expect(await typed()).not.toMatch(/\x1b\[\d+;\d+R/);

    for (const keys of ['Shift+F3', 'Control+F3', 'Alt+F3']) await page.keyboard.press(keys);
    await page.keyboard.press('F3');
    expect(await typed()).toContain('\x1b[1;2R\x1b[1;5R\x1b[1;3R\x1bOR');
    await page.keyboard.press('Control+c');
  });
});
