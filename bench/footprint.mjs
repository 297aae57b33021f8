// Footprint and responsiveness of the real desktop window, against alacritty
// and xterm started in this same run on the same virtual display:
// - memory: the proportional set size of every process of the app (host, web
//   and network processes, companion server, shells) 10 s after start with one
//   tab, with ten tabs, and 30 s after 200 MB of output through one tab;
// - start-up: from starting the executable to its first prompt drawn;
// - keystroke to screen: a key sent with the X test extension until the cells it
//   toggles change colour on the display;
// - end-to-end output: `cat` of 16 MB until the prompt is drawn again.
// A bare web view of the same engine (bench/footprint/webview.c) and Node.js
// alone are measured beside them: what the app cannot go below while it draws
// in this engine and keeps a companion server. So is the terminal library
// alone in that web view (bench/footprint/xterm-floor.html): its memory, its
// `cat`, and its keys echoed through a WebSocket by another Node.js process,
// the road the app's keys take without the shell and the companion server.
// Each timed figure is taken in pairs (or rounds) with the references, in
// alternating order, and reported as the median of the per-pair ratios with
// their spread. Run by bench/footprint.sh, inside its own display.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { isAlive, killTree, processTree, sleep, waitFor } from '../companion/tests/support.js';
import { pairRatios, percentile, median, table } from './pairs.mjs';
import { startWebSocketEcho } from './websocket-echo.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILD = path.resolve(ROOT, process.argv[2] || 'build');
const BINARY = path.join(BUILD, 'bin', 'orvexline');
const XPROBE = process.env.XPROBE;
const WEBVIEW = process.env.WEBVIEW;
const PAIRS = Number(process.env.FOOTPRINT_PAIRS || 10);
// The references' own `cat` moves by a fifth from run to run, the app's much
// less: twice the pairs of the start-up make the ratio's median move less
// with them.
const CAT_PAIRS = 2 * PAIRS;
// The 99th percentile of 200 keys is the second slowest, a stall of the
// machine more than of the window; of 1,000 it is the tenth.
const KEYS = Number(process.env.FOOTPRINT_KEYS || 1000);
const IDLE_MS = 10000;
// The web engine gives back what a large burst of output left behind some 5
// to 20 s after it: 10 s after, about one run in three still held 8 to 20 MB
// that every run had given back 20 s after. Growth is judged once that is over.
const SETTLED_MS = 30000;
const MB = 1024 * 1024;
// The app's window opens at the display's corner; the references are placed beside it.
const APP_AREA = [0, 0, 1280, 1000];
const FONT = 'DejaVu Sans Mono';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-footprint-'));
const appHome = path.join(work, 'app-home');
const appBeforeHome = path.join(work, 'app-before-home');
const refHome = path.join(work, 'ref-home');

// The prompt and the key toggler paint cells of xterm colour 201 (#ff00ff),
// a colour found nowhere else on the screen: the probe waits for it.
const BASHRC = "PS1='\\[\\e[48;5;201m\\]    \\[\\e[0m\\] $ '\nHISTFILE=/dev/null\n";
const TOGGLER = `stty raw -echo; printf '\\033[?25l\\033[2J'; on=0
while IFS= read -rsn1 c; do
  [ "$c" = q ] && break
  if [ $on = 0 ]; then printf '\\033[2;3H\\033[48;5;201m        \\033[0m'; on=1; else printf '\\033[2;3H\\033[0m        '; on=0; fi
done
stty sane; printf '\\033[?25h\\033[2J'
`;

function writeTextFile(file, bytes) {
  const line = `${'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'.repeat(2)}\n`;
  const block = line.repeat(Math.ceil(MB / line.length)).slice(0, MB);
  const fd = fs.openSync(file, 'w');
  for (let written = 0; written < bytes; written += block.length) fs.writeSync(fd, block);
  fs.closeSync(fd);
}

function setUp() {
  for (const home of [appHome, appBeforeHome, refHome]) {
    fs.mkdirSync(home, { recursive: true });
    fs.writeFileSync(path.join(home, '.bashrc'), BASHRC);
  }
  fs.writeFileSync(path.join(work, 'toggle.sh'), TOGGLER);
  writeTextFile(path.join(work, 'out16'), 16 * MB);
  writeTextFile(path.join(work, 'out200'), 200 * MB);
}

const xprobe = (...args) => execFileSync(XPROBE, args.map(String), { encoding: 'utf8', timeout: 15 * 60000 }).trim();

// --- the programs ---------------------------------------------------------------

const appEnv = (home = appHome) => ({
  ...process.env,
  HOME: home,
  SHELL: '/bin/bash',
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  npm_config_registry: 'http://127.0.0.1:9/',
  ORVEX_FORGE_REGISTRY_URL: 'http://127.0.0.1:9',
  ORVEX_FORGE_GITHUB_URL: 'http://127.0.0.1:9',
});

let size = { cols: 120, rows: 40, width: 400, height: 300 };
const rcShell = ['bash', '--rcfile', path.join(refHome, '.bashrc')];
const programs = {
  app: { command: () => [BINARY], env: appEnv },
  alacritty: {
    command: () => [
      'alacritty', '-o', `font.normal.family=${FONT}`, '-o', 'font.size=10.5',
      '-o', `window.dimensions.columns=${size.cols}`, '-o', `window.dimensions.lines=${size.rows}`, '-e', ...rcShell,
    ],
    env: () => ({ ...process.env, HOME: refHome }),
  },
  xterm: {
    command: () => ['xterm', '-fa', FONT, '-fs', '10.5', '-geometry', `${size.cols}x${size.rows}+0+0`, '-e', ...rcShell],
    env: () => ({ ...process.env, HOME: refHome }),
  },
  webview: {
    command: () => [WEBVIEW, size.width, size.height],
    env: () => ({
      ...process.env,
      HOME: refHome,
      XDG_DATA_HOME: path.join(refHome, '.local', 'share'),
      XDG_CACHE_HOME: path.join(refHome, '.cache'),
    }),
  },
};

// Everything measured beside the app, in the order they are placed.
const REFERENCES = Object.keys(programs).filter((name) => name !== 'app');

// The terminal library the app draws with, by itself in the bare web view:
// its page writes the same 16 MB on Return, and once `echoPort` is set, the
// line that starts the key toggler in the shells starts one of its own, whose
// keys go through that WebSocket echo.
const XTERM_DIR = path.dirname(createRequire(import.meta.url).resolve('@xterm/xterm/package.json'));
let echoPort = null;
const xtermFloor = {
  command: () => {
    const query = new URLSearchParams({ xterm: pathToFileURL(XTERM_DIR).href, cols: size.cols, rows: size.rows });
    if (echoPort) query.set('echo', echoPort);
    return [WEBVIEW, size.width, size.height, `${pathToFileURL(path.join(ROOT, 'bench', 'footprint', 'xterm-floor.html'))}?${query}`];
  },
  env: programs.webview.env,
};
const XTERM_FLOOR = 'xterm.js';

// With FOOTPRINT_BEFORE_SERVER_JS, the same window once more, in a home of its
// own (one instance per user), with the companion server of another checkout
// and this tree's page: a change of the road is then timed against the same
// page and the same moments of the machine.
const BEFORE_SERVER_JS = process.env.FOOTPRINT_BEFORE_SERVER_JS;
const APP_BEFORE = 'app before';
const appBefore = BEFORE_SERVER_JS && {
  command: () => [BINARY],
  env: () => ({ ...appEnv(appBeforeHome), ORVEX_SERVER_JS: BEFORE_SERVER_JS, ORVEX_PUBLIC_DIR: path.join(ROOT, 'public') }),
};

// Starts a program and waits for its first prompt drawn: { pid, ms }.
function start(name, program = programs[name]) {
  const out = execFileSync(XPROBE, ['startup', ...APP_AREA, 30000, '--', ...program.command()].map(String), {
    encoding: 'utf8',
    env: program.env(),
    // The probe's own complaints (no display, no window) say why a run failed;
    // the program it starts writes to /dev/null.
    stdio: ['ignore', 'pipe', 'inherit'],
  }).trim();
  const [pid, ms] = out.split(' ');
  if (ms === 'timeout') throw new Error(`${name}: no prompt drawn within 30 s`);
  return { name, pid: Number(pid), ms: Number(ms) };
}

async function stop(running) {
  if (!running) return;
  const tree = processTree(running.pid);
  try {
    // The orderly exit: the app ends its companion server itself.
    process.kill(running.pid, 'SIGTERM');
  } catch {
    // already gone
  }
  await waitFor(() => tree.every((pid) => !isAlive(pid)), { timeout: 10000, interval: 50, what: `${running.name} to end` }).catch(() =>
    tree.forEach((pid) => killTree(pid)),
  );
}

// Ms from Return to the prompt drawn again after `command`, or -1 when the
// prompt did not show within `timeoutMs`: then one more Return brings it back,
// so the next run starts at a prompt.
async function runToPrompt(win, timeoutMs, command) {
  try {
    return Number(xprobe('run', win, timeoutMs, command));
  } catch {
    xprobe('type', win, '\\n');
    await sleep(3000);
    return -1;
  }
}

function windowOf(running) {
  const [win, x, y, w, h] = xprobe('window', running.pid, 20000).split(' ').map(Number);
  return { win, x, y, w, h };
}

// --- memory ---------------------------------------------------------------------

// Proportional and private kB of a process. The proportional size shares a
// library's pages among every process mapping it, so it falls when other
// WebKit processes run on the machine; the private size does not.
function memoryKb(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), private: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, private: 0 };
  }
}

// The proportional kB of the GL driver's mappings in a process: Mesa's one
// DRI driver file and the LLVM library it links, whose relocations alone are
// some 8 MB of private pages in every process that loads it. The engine
// cannot start without a GL display, so its host and web processes both pay it.
function glDriverKb(pid) {
  let kb = 0;
  let inDriver = false;
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (mapping) inDriver = /\/libLLVM[^/]*\.so|_dri\.so$/.test(mapping[1]);
      else if (inDriver) kb += Number(/^Pss:\s+(\d+) kB/.exec(line)?.[1] ?? 0);
    }
  } catch {
    // the process is gone
  }
  return kb;
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The proportional set size of a process tree, in MB, by kind of process.
function footprint(rootPid) {
  const parts = {};
  let privateKb = 0;
  let glKb = 0;
  for (const pid of processTree(rootPid)) {
    const comm = commOf(pid);
    const kind = /WebKitWeb/.test(comm) ? 'web' : /WebKitNet/.test(comm) ? 'network' : pid === rootPid ? 'host' : comm === 'node' ? 'companion' : /bash/.test(comm) ? 'shells' : 'other';
    const kb = memoryKb(pid);
    parts[kind] = (parts[kind] ?? 0) + kb.pss / 1024;
    privateKb += kb.private;
    glKb += glDriverKb(pid);
  }
  const total = Object.values(parts).reduce((a, b) => a + b, 0);
  return { total, parts, private: privateKb / 1024, gl: glKb / 1024 };
}

// A footprint by kind of process, with the GL driver's share of it.
const partsText = (f) => `${Object.entries(f.parts).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ')}; GL driver ${f.gl.toFixed(1)}`;

const shellsOf = (pid) => processTree(pid).filter((p) => commOf(p) === 'bash').length;

async function measureMemory() {
  const rows = [];
  const app = start('app');
  try {
    const { win } = windowOf(app);
    await sleep(IDLE_MS);
    const one = footprint(app.pid);
    for (let i = 1; i < 10; i += 1) {
      xprobe('type', win, '^t');
      await waitFor(() => shellsOf(app.pid) >= i + 1, { timeout: 20000, interval: 100, what: `tab ${i + 1}` });
    }
    await sleep(IDLE_MS);
    const ten = footprint(app.pid);
    const catMs = await runToPrompt(win, 240000, `clear; cat ${path.join(work, 'out200')}`);
    await sleep(IDLE_MS);
    const soon = footprint(app.pid);
    await sleep(SETTLED_MS - IDLE_MS);
    const after = footprint(app.pid);
    const fmt = (f) => `${partsText(f)}; private ${f.private.toFixed(1)}`;
    rows.push(['one tab, 10 s after start (MB)', one.total, '<= 200', one.total <= 200, fmt(one)]);
    const perTab = (ten.total - one.total) / 9;
    rows.push(['each further idle tab (MB)', perTab, '<= 8', perTab <= 8, `ten tabs ${ten.total.toFixed(1)}: ${fmt(ten)}`]);
    const growth = after.total - ten.total;
    const took = catMs < 0 ? 'the prompt after it was not drawn until the next key' : `took ${(catMs / 1000).toFixed(1)} s`;
    rows.push(['200 MB of output adds (MB), 30 s after', growth, '<= 30', growth <= 30, `${fmt(after)}; ${took}; 10 s after it adds ${(soon.total - ten.total).toFixed(1)}`]);
  } finally {
    await stop(app);
  }
  const refs = {};
  for (const name of REFERENCES) {
    const ref = start(name);
    await sleep(IDLE_MS);
    refs[name] = footprint(ref.pid);
    await stop(ref);
  }
  const floor = start(XTERM_FLOOR, xtermFloor);
  await sleep(IDLE_MS);
  refs[XTERM_FLOOR] = footprint(floor.pid);
  await stop(floor);
  refs.node = await nodeAloneMb();
  return { rows, refs };
}

// Node.js doing nothing, as long as the others.
async function nodeAloneMb() {
  const node = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1 << 30)'], { stdio: 'ignore' });
  try {
    await sleep(IDLE_MS);
    return memoryKb(node.pid).pss / 1024;
  } finally {
    node.kill();
  }
}

// --- timing ---------------------------------------------------------------------

async function measureStartup() {
  const names = Object.keys(programs);
  const times = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = 0; round < PAIRS; round += 1) {
    for (const name of round % 2 ? [...names].reverse() : names) {
      const running = start(name);
      times[name].push(running.ms);
      await stop(running);
      await sleep(300);
    }
  }
  return times;
}

// Starts a program at its prompt and places its window right of those placed.
function placeNext(placed, name, program) {
  const last = placed[placed.length - 1];
  const x = last ? last.x + last.w + 20 : 0;
  const running = start(name, program);
  const win = windowOf(running);
  xprobe('move', win.win, x, 0);
  placed.push({ ...running, ...win, x });
}

// The five windows side by side, each at its prompt.
async function openSideBySide() {
  const placed = [];
  for (const name of Object.keys(programs)) placeNext(placed, name);
  placeNext(placed, XTERM_FLOOR, xtermFloor);
  await sleep(500);
  return placed;
}

async function measureLatency(placed) {
  for (const p of placed) xprobe('type', p.win, `bash ${path.join(work, 'toggle.sh')}\\n`);
  await sleep(1500);
  const lines = xprobe('latency', KEYS, ...placed.map((p) => p.win)).split('\n');
  for (const p of placed) xprobe('type', p.win, 'q');
  await sleep(500);
  return Object.fromEntries(placed.map((p, i) => [p.name, lines[i].split(' ').map(Number)]));
}

async function measureCat(...shown) {
  const times = Object.fromEntries(shown.map((p) => [p.name, []]));
  const command = `clear; cat ${path.join(work, 'out16')}`;
  for (let round = 0; round < CAT_PAIRS; round += 1) {
    for (const p of round % 2 ? [...shown].reverse() : shown) {
      times[p.name].push(await runToPrompt(p.win, 60000, command));
      await sleep(300);
    }
  }
  return times;
}

// The terminal size of the app's window, which the terminals then take, and
// its size on screen, which the bare web view takes: a larger window holds
// larger drawing buffers.
async function appSize() {
  const app = start('app');
  try {
    const { win, w, h } = windowOf(app);
    const file = path.join(work, 'size');
    xprobe('type', win, `stty size > ${file}\\n`);
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').trim().includes(' '), { timeout: 10000, what: 'stty size' });
    const [rows, cols] = fs.readFileSync(file, 'utf8').trim().split(' ').map(Number);
    return { cols, rows, width: w, height: h };
  } finally {
    await stop(app);
  }
}

function printMemory(memory) {
  console.log('');
  console.log('memory (proportional set size)            app    target');
  for (const [name, value, target, ok, detail] of memory.rows) {
    console.log(`${name.padEnd(40)}${value.toFixed(1).padStart(7)}    ${target}${ok ? ' ok' : ' MISSED'}   (${detail})`);
  }
  const { alacritty, xterm, webview, node, [XTERM_FLOOR]: library } = memory.refs;
  console.log(`references, one shell, 10 s after start: alacritty ${alacritty.total.toFixed(1)} MB (GL driver ${alacritty.gl.toFixed(1)}), xterm ${xterm.total.toFixed(1)} MB`);
  console.log(`the floor, 10 s after start: a bare web view ${webview.total.toFixed(1)} MB (${partsText(webview)}), Node.js alone ${node.toFixed(1)} MB; together ${(webview.total + node).toFixed(1)} MB`);
  console.log(`  with xterm.js in the web view at the app's size: ${library.total.toFixed(1)} MB (${partsText(library)}); with Node.js ${(library.total + node).toFixed(1)} MB`);
  console.log('');
}

// --- run ------------------------------------------------------------------------

const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');
let placed = [];
try {
  setUp();
  console.log(`load at start: ${load()}`);
  // The first start shows the first-run splash and fills the caches; it is not counted.
  await stop(start('app'));
  size = await appSize();
  console.log(`the app's window: ${size.cols}x${size.rows} cells, which the terminals take, and ${size.width}x${size.height} pixels, which the bare web view takes`);
  for (const name of REFERENCES) await stop(start(name));

  // FOOTPRINT_ONLY=cat times the window's `cat` alone.
  if (process.env.FOOTPRINT_ONLY === 'cat') {
    if (appBefore) await stop(start(APP_BEFORE, appBefore));
    await catOnly();
  } else {
    const memory = await measureMemory();
    printMemory(memory);
    if (process.env.FOOTPRINT_ONLY !== 'memory') await timed();
    process.exitCode = memory.rows.every((r) => r[3]) ? 0 : 1;
  }
} finally {
  for (const p of placed) await stop(p);
  fs.rmSync(work, { recursive: true, force: true });
}

async function timed() {
  const startup = await measureStartup();
  const echo = await startWebSocketEcho(refHome);
  echoPort = echo.port;
  let latency;
  let cat;
  try {
    placed = await openSideBySide();
    latency = await measureLatency(placed);
    cat = await measureCat(placed[0], placed[1], placed[placed.length - 1]);
  } finally {
    echo.stop();
  }

  console.log(`load at the end: ${load()}`);

  const rows = [];
  const ms = (v) => v.toFixed(1);
  const good = (xs) => xs.filter((v) => v >= 0);
  const keys = Object.fromEntries(Object.entries(latency).map(([k, v]) => [k, good(v)]));
  const faster = median(keys.alacritty) <= median(keys.xterm) ? 'alacritty' : 'xterm';
  const lost = Object.entries(latency).map(([k, v]) => `${k} ${v.length - good(v).length}`).join(', ');
  // The bare web view has no target: it shows how far the app is above its floor.
  for (const ref of [...REFERENCES, XTERM_FLOOR]) {
    const r = pairRatios(latency.app, latency[ref]);
    const label = ref === XTERM_FLOOR ? 'xterm.js echoed by a WebSocket' : ref;
    rows.push([`key to screen p50 vs ${label} (ms)`, ms(median(keys[ref])), ms(median(keys.app)), r,
      ref === faster ? `<= ref + 8 ms${median(keys.app) <= median(keys[ref]) + 8 ? ' ok' : ' MISSED'}` : '']);
    rows.push([`key to screen p99 vs ${label} (ms)`, ms(percentile(keys[ref], 99)), ms(percentile(keys.app, 99)),
      { median: percentile(keys.app, 99) / percentile(keys[ref], 99) },
      ref === faster ? `<= 2x ref${percentile(keys.app, 99) <= 2 * percentile(keys[ref], 99) ? ' ok' : ' MISSED'}` : '']);
  }
  for (const ref of REFERENCES) {
    const r = pairRatios(startup.app, startup[ref]);
    rows.push([`start-up to prompt vs ${ref} (ms)`, ms(median(startup[ref])), ms(median(startup.app)), r,
      ref === 'alacritty' ? `app <= 1500 ms${median(startup.app) <= 1500 ? ' ok' : ' MISSED'}` : '']);
  }
  const catRatio = pairRatios(cat.app, cat.alacritty);
  rows.push(['cat 16 MB to prompt vs alacritty (ms)', ms(median(cat.alacritty)), ms(median(cat.app)), catRatio,
    `<= 1.20${catRatio.median <= 1.2 ? ' ok' : ' MISSED'}`]);
  rows.push(['cat 16 MB vs xterm.js in the bare web view (ms)', ms(median(cat[XTERM_FLOOR])), ms(median(cat.app)),
    pairRatios(cat.app, cat[XTERM_FLOOR]), '']);
  table(`timed, ${PAIRS} pairs (cat: ${CAT_PAIRS}; keys: ${KEYS} rounds)`, ['reference', 'app'], rows);
  console.log(`keys with no change on screen within 3 s: ${lost}`);
  const missing = Object.entries(cat).map(([k, v]) => `${k} ${v.filter((t) => t < 0).length}`).join(', ');
  console.log(`cat runs whose prompt was not drawn within 60 s (left out of the pairs): ${missing}`);
}

// The app's `cat` beside xterm.js in the bare web view, and beside the app
// with the other checkout's server when one is named, every run printed.
async function catOnly() {
  placeNext(placed, 'app');
  if (appBefore) placeNext(placed, APP_BEFORE, appBefore);
  placeNext(placed, XTERM_FLOOR, xtermFloor);
  await sleep(500);
  const cat = await measureCat(...placed);
  console.log(`load at the end: ${load()}`);
  const ms = (v) => v.toFixed(1);
  const rows = [['cat 16 MB vs xterm.js in the bare web view (ms)', ms(median(cat[XTERM_FLOOR])), ms(median(cat.app)), pairRatios(cat.app, cat[XTERM_FLOOR]), '<= 1.15']];
  if (appBefore) {
    rows.push(['cat 16 MB, app before vs xterm.js (ms)', ms(median(cat[XTERM_FLOOR])), ms(median(cat[APP_BEFORE])), pairRatios(cat[APP_BEFORE], cat[XTERM_FLOOR]), '']);
    rows.push(['cat 16 MB, app vs app before (ms)', ms(median(cat[APP_BEFORE])), ms(median(cat.app)), pairRatios(cat.app, cat[APP_BEFORE]), '']);
  }
  table(`cat only, ${CAT_PAIRS} rounds`, ['reference', 'app'], rows);
  for (const [name, runs] of Object.entries(cat)) console.log(`${name}: ${runs.join(' ')}`);
}
