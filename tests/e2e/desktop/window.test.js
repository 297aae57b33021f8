// The real window with the real companion server: the page it shows, the
// page bridge's commands and events, the built-ins, the file scheme, the
// keys the menu must not take, and what frames may not do.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ROOT, invokeInPage, saveViewShot, screenshotDisplay, startApp, stopApp } from './harness.js';

let app;
let port;
let notifier;
let notifications;
let otherSite;
let otherPort;

function startNotifier(record, home) {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/fakes/notification-service.py'), record], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, HOME: home },
    });
    child.on('error', reject);
    readline.createInterface({ input: child.stdout }).once('line', (line) => {
      if (line === 'ready') resolve(child);
      else reject(new Error(line));
    });
  });
}

// A page of another origin, shown in a frame of ours.
const FRAME_PROBE = `
<script>
(async () => {
  const out = { bridge: typeof window.__ORVEX__ };
  try { out.parentBridge = typeof window.parent.__ORVEX__; } catch (e) { out.parentBridge = 'blocked'; }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvex;
  out.handler = !!handler;
  const tries = [{ cmd: 'orvex_sidecar_port' }, { key: 'guess', cmd: 'orvex_sidecar_port' },
                 { key: '', cmd: 'plugin:notification|notify', args: { options: { title: 'x' } } }];
  out.answers = [];
  for (const message of tries) {
    try { out.answers.push(handler ? JSON.parse(await handler.postMessage(message)) : 'no handler'); }
    catch (e) { out.answers.push('rejected: ' + e); }
  }
  window.parent.postMessage({ probe: out }, '*');
})();
</script>`;

beforeAll(async () => {
  const home = fs.mkdtempSync('/tmp/orvex-window-');
  notifications = path.join(home, 'notifications.jsonl');
  notifier = await startNotifier(notifications, home);
  otherSite = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(FRAME_PROBE);
  });
  await new Promise((r) => otherSite.listen(0, '127.0.0.1', r));
  otherPort = otherSite.address().port;
  // The default browser of this home is a stand-in that records what it is given.
  fs.mkdirSync(path.join(home, '.local/share/applications'), { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.writeFileSync(
    path.join(home, '.local/share/applications/orvex-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${path.join(ROOT, 'tests/fakes/fake-browser.sh')} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  fs.writeFileSync(
    path.join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=orvex-test-browser.desktop\nx-scheme-handler/https=orvex-test-browser.desktop\n',
  );
  app = await startApp({ home });
  port = Number(new URL(await app.session.url()).port);
});

afterAll(async () => {
  await stopApp(app);
  notifier?.kill();
  otherSite?.close();
});

describe('main window', () => {
  it('shows the companion server root page in the window labelled main', async () => {
    const url = new URL(await app.session.url());
    expect(url.hostname).toBe('127.0.0.1');
    expect(port).toBeGreaterThanOrEqual(3030);
    expect(port).toBeLessThanOrEqual(3049);
    expect(url.pathname).toBe('/');
    expect(await app.session.title()).toBe('OrvexLine');
    const page = await app.session.execute(
      'return { native: typeof window.__ORVEX__, newTab: !!document.getElementById("btn-new-tab") }',
    );
    expect(page).toEqual({ native: 'object', newTab: true });
    // Let the splash finish so the screenshot shows the workspace.
    await new Promise((r) => setTimeout(r, 4000));
    await saveViewShot(app.session, 'desktop-page.png');
    await screenshotDisplay('desktop-window.png');
  });

  it('opens with a 1200 x 800 page and cannot be made smaller than 400 x 300', async () => {
    expect(await app.session.execute('return [window.innerWidth, window.innerHeight]')).toEqual([1200, 800]);
    const before = await app.session.call('GET', '/window/rect');
    await app.session.call('POST', '/window/rect', { width: 700, height: before.height });
    await app.session.waitFor('return window.innerWidth === 700');
    await app.session.call('POST', '/window/rect', { width: 200, height: 100 });
    await new Promise((r) => setTimeout(r, 500));
    const [width, height] = await app.session.execute('return [window.innerWidth, window.innerHeight]');
    expect(width).toBeGreaterThanOrEqual(400);
    expect(height).toBeGreaterThanOrEqual(300);
    await app.session.call('POST', '/window/rect', { width: before.width, height: before.height });
  });
});

describe('page bridge commands', () => {
  it('reaches the dispatcher: a real command answers, an unknown one and a bad argument are named', async () => {
    expect(await invokeInPage(app.session, 'orvex_sidecar_port', {})).toEqual({ ok: true, value: port });
    expect(await invokeInPage(app.session, 'orvex_sidecar_ready', {})).toEqual({ ok: true, value: true });
    const unknown = await invokeInPage(app.session, 'orvex_sidecar_Port', {});
    expect(unknown.ok).toBe(false);
    expect(unknown.error).toContain('orvex_sidecar_Port');
    const badArg = await invokeInPage(app.session, 'rename_session', { sessionId: 7, title: 'x' });
    expect(badArg.ok).toBe(false);
    expect(badArg.error).toContain('sessionId');
    const always = await invokeInPage(app.session, 'take_interactive_screenshot', {});
    expect(always).toEqual({ ok: false, error: 'interactive screenshot is macOS-only for now' });
  });

  it('gives two concurrent task calls each their own reply', async () => {
    const replies = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const call = (args) => window.__ORVEX__.core.invoke('ai_download_model', args).then(
         (v) => 'ok ' + v, (e) => 'err ' + e);
       Promise.all([call({ filename: 'a.gguf' }), call({ url: 'http://127.0.0.1:9/x' })]).then(done);`,
    );
    expect(replies[0]).toMatch(/^err .*`url`/);
    expect(replies[1]).toMatch(/^err .*`filename`/);
  });

  it('delivers an event emitted on a background thread to a listener', async () => {
    const output = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const bridge = window.__ORVEX__;
       let seen = '';
       bridge.core.invoke('create_session', { cols: 80, rows: 24, title: 'bridge-test' }).then(async (info) => {
         const id = info.id || info.sessionId;
         const stop = await bridge.event.listen('pty-output', (e) => {
           if (e.event !== 'pty-output' || e.payload.sessionId !== id) return;
           seen += e.payload.data;
           if (seen.includes('marker-42')) { stop(); bridge.core.invoke('close_session', { sessionId: id }); done(seen); }
         });
         await bridge.core.invoke('write_input', { sessionId: id, data: 'echo marker-$((40+2))\\r' });
       }, (e) => done('failed: ' + e));`,
    );
    expect(output).toContain('marker-42');
  });

  it('carries page events through the shell to its listeners with their payload', async () => {
    const got = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__ORVEX__.event.listen('page-ping', (e) => done(e)).then(() =>
         window.__ORVEX__.event.emit('page-ping', { n: 1, text: "it's </script> \\u2014 fine" }));`,
    );
    expect(got.event).toBe('page-ping');
    expect(got.payload).toEqual({ n: 1, text: "it's </script> \u2014 fine" });
  });
});

describe('built-in commands', () => {
  it('sends a notification to the desktop notification service', async () => {
    const sent = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const n = window.__ORVEX__.notification;
       (async () => [await n.isPermissionGranted(), await n.requestPermission(),
                     await window.__ORVEX__.core.invoke('plugin:notification|notify',
                       { options: { title: 'Claude · Session at 81%', body: 'Resets in 2h.' } })])()
         .then(done, (e) => done('failed: ' + e));`,
    );
    expect(sent).toEqual([true, 'granted', null]);
    const lines = fs.readFileSync(notifications, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    expect(lines).toEqual([
      { app: 'OrvexLine', icon: 'com.orvexline.terminal', summary: 'Claude · Session at 81%', body: 'Resets in 2h.' },
    ]);
  });

  it('round-trips clipboard text and opens only web, mail and telephone addresses', async () => {
    const text = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const c = window.__ORVEX__.clipboardManager;
       c.writeText('copied \u2014 from the page').then(() => c.readText()).then(done, (e) => done('failed: ' + e));`,
    );
    expect(text).toBe('copied \u2014 from the page');
    const local = await invokeInPage(app.session, 'plugin:shell|open', { path: '/etc/passwd' });
    expect(local.ok).toBe(false);
    const script = await invokeInPage(app.session, 'plugin:shell|open', { path: 'file:///bin/sh' });
    expect(script.ok).toBe(false);
  });

  it('refuses what the grants do not give: logging, closing windows, clearing the clipboard', async () => {
    for (const name of ['plugin:log|log', 'plugin:window|close', 'plugin:clipboard-manager|clear']) {
      const answer = await invokeInPage(app.session, name, {});
      expect(answer.ok, name).toBe(false);
    }
    const log = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__ORVEX__.log.info('x').then(() => done('resolved'), (e) => done('rejected ' + e));`,
    );
    expect(log).toMatch(/^rejected/);
  });
});

describe('file scheme', () => {
  it('loads a file whose name holds a blank, "#" and "%", and answers a range with 206', async () => {
    const dir = path.join(app.home, 'media files');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'clip a#1 100%.txt');
    fs.writeFileSync(file, '0123456789abcdef');
    // A named pipe nobody writes to would never end: it must be refused at once.
    const fifo = path.join(dir, 'stream.pipe');
    execFileSync('mkfifo', [fifo]);
    const result = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const url = window.__ORVEX__.core.convertFileSrc(arguments[0]);
       (async () => {
         const whole = await fetch(url);
         const part = await fetch(url, { headers: { Range: 'bytes=2-5' } });
         const tail = await fetch(url, { headers: { Range: 'bytes=-3' } });
         const missing = await fetch(window.__ORVEX__.core.convertFileSrc(arguments[0] + '.gone'));
         const pipe = await fetch(window.__ORVEX__.core.convertFileSrc(arguments[1]));
         return { url, whole: [whole.status, await whole.text(), whole.headers.get('content-type')],
                  part: [part.status, await part.text(), part.headers.get('content-range')],
                  tail: [tail.status, await tail.text()], missing: missing.status, pipe: pipe.status };
       })().then(done, (e) => done('failed: ' + e));`,
      [file, fifo],
    );
    expect(result.url).toBe('asset://localhost/' + encodeURIComponent(file));
    expect(result.whole).toEqual([200, '0123456789abcdef', 'text/plain; charset=utf-8']);
    expect(result.part).toEqual([206, '2345', 'bytes 2-5/16']);
    expect(result.tail).toEqual([206, 'def']);
    expect(result.missing).toBe(404);
    expect(result.pipe).toBe(404);
  });
});

describe('keys', () => {
  it('lets Ctrl+C, Ctrl+V, Ctrl+A, Ctrl+H and Ctrl+M reach the page', async () => {
    await app.session.execute(
      `window.__keysSeen = [];
       window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key.length === 1) window.__keysSeen.push(e.key.toLowerCase()); }, true);`,
    );
    const CTRL = '\uE009';
    const keys = [];
    for (const key of ['c', 'v', 'a', 'h', 'm']) {
      keys.push({ type: 'keyDown', value: CTRL }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
        { type: 'keyUp', value: CTRL });
    }
    await app.session.actions([{ type: 'key', id: 'keyboard', actions: keys }]);
    const seen = await app.session.waitFor('return window.__keysSeen.length >= 5 && window.__keysSeen');
    expect(seen).toEqual(['c', 'v', 'a', 'h', 'm']);
    // Ctrl+H did not hide the window and Ctrl+M did not minimise it.
    expect(await app.session.execute('return document.visibilityState')).toBe('visible');
  });
});

describe('frames and other origins', () => {
  it('gives a frame of another origin and a sandboxed frame neither the bridge nor any command', async () => {
    const probes = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const results = [];
       window.addEventListener('message', (e) => {
         if (!e.data || !e.data.probe) return;
         results.push(e.data.probe);
         if (results.length === 2) done(results);
       });
       const foreign = document.createElement('iframe');
       foreign.src = arguments[0];
       document.body.appendChild(foreign);
       const sandboxed = document.createElement('iframe');
       sandboxed.setAttribute('sandbox', 'allow-scripts');
       sandboxed.srcdoc = arguments[1];
       document.body.appendChild(sandboxed);`,
      [`http://127.0.0.1:${otherPort}/frame.html`, FRAME_PROBE],
    );
    for (const probe of probes) {
      expect(probe.bridge).toBe('undefined');
      expect(probe.parentBridge).toBe('blocked');
      for (const answer of probe.answers) {
        if (typeof answer === 'string') continue; // no handler at all, or the call was rejected
        expect(answer.ok).toBe(false);
      }
    }
    // Nothing reached the notification service from the frames.
    expect(fs.readFileSync(notifications, 'utf8').trim().split('\n')).toHaveLength(1);
  });
});

describe('the top frame', () => {
  it('never leaves the trusted origin: not by a script, not by a frame setting top.location', async () => {
    const own = await app.session.url();
    // A frame of another origin that sends the whole window elsewhere.
    await app.session.execute(
      `const frame = document.createElement('iframe');
       frame.id = 'top-mover';
       frame.srcdoc = '<script>top.location = ' + JSON.stringify(arguments[0]) + '<\\/script>';
       document.body.appendChild(frame);
       location.href = arguments[1];`,
      [`http://127.0.0.1:${otherPort}/framed-away`, `http://127.0.0.1:${otherPort}/scripted-away`],
    );
    // Navigations run in order: once this one is in, the two before were refused.
    await app.session.execute('setTimeout(() => { location.href = "/?after=refusals"; }, 200)');
    await app.session.waitFor('return location.search === "?after=refusals" && document.readyState === "complete"');
    const url = new URL(await app.session.url());
    expect(url.origin).toBe(new URL(own).origin);
    expect(await app.session.execute('return typeof window.__ORVEX__')).toBe('object');
    // Refused, not handed to the default program: only followed links go there.
    const opened = path.join(app.home, 'opened.txt');
    const lines = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8') : '';
    expect(lines).not.toMatch(/away/);
    await app.session.navigate(`http://127.0.0.1:${port}/`);
    await app.session.waitFor('return document.readyState === "complete" && !!window.__ORVEX__');
  });
});

describe('links to other sites', () => {
  it('open with the default program and leave the window where it is', async () => {
    const opened = path.join(app.home, 'opened.txt');
    const before = await app.session.url();
    await app.session.execute(
      `for (const [id, href, target] of arguments[0]) {
         const a = document.createElement('a');
         a.id = id; a.href = href; a.textContent = id; if (target) a.target = target;
         a.style.cssText = 'position:fixed;left:20px;z-index:99999;background:#fff;top:' + (200 + 30 * document.querySelectorAll('a[id^=link-]').length) + 'px';
         document.body.appendChild(a);
       }`,
      [[
        ['link-blank', 'https://example.invalid/new-window', '_blank'],
        ['link-same', `http://127.0.0.1:${otherPort}/elsewhere`, ''],
      ]],
    );
    await app.session.click(await app.session.find('#link-blank'));
    await app.session.click(await app.session.find('#link-same'));
    await app.session.execute('window.open("https://example.invalid/opened-by-script")');
    const lines = await waitForLines(opened, 3);
    expect(lines.sort()).toEqual(
      ['https://example.invalid/new-window', 'https://example.invalid/opened-by-script', `http://127.0.0.1:${otherPort}/elsewhere`].sort(),
    );
    expect(await app.session.url()).toBe(before);
    expect((await app.session.call('GET', '/window/handles')).length).toBe(1);
  });
});

async function waitForLines(file, count) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean) : [];
    if (lines.length >= count || Date.now() > deadline) return lines;
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('window.open', () => {
  it('opens a same-origin address in a window of its own where only the program\'s commands answer', async () => {
    const main = await app.session.call('GET', '/window');
    await app.session.execute('window.open(location.origin + "/?popup=1", "_blank")');
    const handles = await waitForHandles(2);
    const popup = handles.find((h) => h !== main);
    await app.session.call('POST', '/window', { handle: popup });
    try {
      await app.session.waitFor('return document.readyState === "complete" && location.search === "?popup=1"');
      expect(await invokeInPage(app.session, 'orvex_sidecar_port', {})).toEqual({ ok: true, value: port });
      const listen = await invokeInPage(app.session, 'plugin:event|listen', { event: 'pty-output' });
      expect(listen.ok).toBe(false);
      expect(listen.error).toContain('popup-');
    } finally {
      await app.session.execute('window.close()');
      await app.session.call('POST', '/window', { handle: main });
    }
  });
});

describe('a sandboxed page of our own address', () => {
  it('gets no answer from the program\'s commands, even in a window of its own', async () => {
    const main = await app.session.call('GET', '/window');
    // A frame sandboxed to scripts and pop-ups opens our address; the pop-up
    // keeps the sandbox, so its document has no origin of ours.
    await app.session.execute(
      `const frame = document.createElement('iframe');
       frame.setAttribute('sandbox', 'allow-scripts allow-popups');
       frame.srcdoc = '<script>window.open(' + JSON.stringify(location.origin + '/?sandboxed=1') + ')<\\/script>';
       document.body.appendChild(frame);`,
    );
    const handles = await waitForHandles(2);
    const popup = handles.find((h) => h !== main);
    expect(popup).toBeDefined();
    await app.session.call('POST', '/window', { handle: popup });
    try {
      await app.session.waitFor('return document.readyState === "complete" && location.search === "?sandboxed=1"');
      const result = await app.session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const out = { origin: window.origin };
         const bridge = window.__ORVEX__;
         if (!bridge) return done({ ...out, answer: 'no bridge' });
         setTimeout(() => done({ ...out, answer: 'no answer' }), 3000);
         bridge.core.invoke('list_sessions', {}).then((v) => done({ ...out, answer: 'answered' }), (e) => done({ ...out, answer: 'refused' }));`,
      );
      expect(result.origin).toBe('null');
      expect(result.answer).not.toBe('answered');
    } finally {
      await app.session.execute('window.close()');
      await app.session.call('POST', '/window', { handle: main });
      await app.session.execute('document.querySelectorAll("iframe[sandbox]").forEach((f) => f.remove())');
    }
  });
});

async function waitForHandles(count) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const handles = await app.session.call('GET', '/window/handles');
    if (handles.length >= count || Date.now() > deadline) return handles;
    await new Promise((r) => setTimeout(r, 200));
  }
}

describe('a document on disk', () => {
  it('served by the file scheme cannot read another file, while media still load', async () => {
    const dir = path.join(app.home, 'reports');
    fs.mkdirSync(dir, { recursive: true });
    const secret = path.join(app.home, '.codex-auth.json');
    fs.writeFileSync(secret, '{"token":"very-secret"}');
    // What a hostile report would do: read a file through the scheme and send it on.
    const report = path.join(dir, 'report.html');
    fs.writeFileSync(
      report,
      `<!DOCTYPE html><script>
       fetch(${JSON.stringify('asset://localhost/' + encodeURIComponent(secret))})
         .then((r) => r.text()).then((t) => parent.postMessage({ read: t }, '*'), (e) => parent.postMessage({ failed: String(e) }, '*'));
       </script>`,
    );
    const image = path.join(dir, 'pixel.svg');
    fs.writeFileSync(image, '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><script>parent.postMessage({ svg: 1 }, "*")</script></svg>');
    const result = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const seen = [];
       addEventListener('message', (e) => seen.push(e.data));
       const frame = document.createElement('iframe');
       frame.src = window.__ORVEX__.core.convertFileSrc(arguments[0]);
       const img = new Image();
       img.src = window.__ORVEX__.core.convertFileSrc(arguments[1]);
       const loaded = Promise.all([new Promise((r) => (frame.onload = r)), img.decode().then(() => [img.naturalWidth, img.naturalHeight], String)]);
       document.body.appendChild(frame);
       (async () => {
         const head = await fetch(window.__ORVEX__.core.convertFileSrc(arguments[0]));
         const [, size] = await loaded;
         // Time for a script in the report to run, had it been let.
         await new Promise((r) => setTimeout(r, 2000));
         frame.remove();
         return { seen, size, headers: [head.status, head.headers.get('content-type')] };
       })().then(done, (e) => done('failed: ' + e));`,
      [report, image],
    );
    expect(result.seen).toEqual([]);
    expect(result.size).toEqual([3, 2]);
    expect(result.headers).toEqual([200, 'text/html; charset=utf-8']);
  });
});

describe('asset scheme', () => {
  it('serves the embedded front-end, ignoring the query, and 404 for what it lacks', async () => {
    await app.session.navigate('orvex://app/?from=test');
    await app.session.waitFor('return document.readyState === "complete"');
    const result = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async () => {
         const bundle = await fetch('/bundle.js?v=20260419-forge');
         const missing = await fetch('/lucide.svg');
         const port = await window.__ORVEX__.core.invoke('orvex_sidecar_port');
         return { origin: location.origin, bundle: [bundle.status, bundle.headers.get('content-type')],
                  missing: missing.status, port, doctype: document.doctype && document.doctype.name };
       })().then(done, (e) => done('failed: ' + e));`,
    );
    expect(result).toEqual({
      origin: 'orvex://app',
      bundle: [200, 'text/javascript; charset=utf-8'],
      missing: 404,
      port,
      doctype: 'html',
    });
  });
});
