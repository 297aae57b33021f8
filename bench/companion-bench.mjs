// Terminal throughput and keystroke echo latency over the companion road
// (node-pty in the companion server, then the WebSocket to a client), each
// against a bare node-pty reader in this same run. Prints ratios.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import pty from 'node-pty';
import { makeTempHome, startCompanion, testSecret } from '../companion/tests/support.js';
import { interleave, pairRatios, percentile, table } from './pairs.mjs';
import { startWebSocketEcho } from './websocket-echo.mjs';

const FILE_BYTES = 64 * 1024 * 1024;
// A run's rate moves by a quarter either way with where the scheduler puts
// `cat`, the server and the client.
const THROUGHPUT_PAIRS = Number(process.env.COMPANION_PAIRS || 20);
// The echo samples are cut into this many blocks, one ratio each.
const ECHO_BLOCKS = 10;
// Each block's 99th percentile is its twentieth slowest echo: with a hundred a
// block it was the slowest one, one stall of the machine, and two runs in a
// row gave ratios a factor of two apart.
const ECHO_SAMPLES = 20000;
const ECHO_WARMUP = 200;
const DONE = /END2MARK/;

function makeBigFile(dir) {
  const file = path.join(dir, 'big.txt');
  const line = `${'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'.repeat(2)}\n`;
  const block = line.repeat(Math.ceil((1024 * 1024) / line.length)).slice(0, 1024 * 1024);
  const fd = fs.openSync(file, 'w');
  for (let written = 0; written < FILE_BYTES; written += block.length) fs.writeSync(fd, block);
  fs.closeSync(fd);
  return file;
}

const catCommand = (file) => `cat '${file}'; echo END$((1+1))MARK\r`;

// --- bare node-pty reader -------------------------------------------------------------

function bareShell(home) {
  const term = pty.spawn('/bin/bash', [], {
    name: 'xterm-256color',
    cols: 120,
    rows: 40,
    cwd: home,
    env: { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', TERM: 'xterm-256color', SHELL: '/bin/bash' },
  });
  let listener = () => {};
  term.onData((data) => listener(data));
  return { term, onData: (fn) => (listener = fn) };
}

function untilPrompt(shell) {
  return new Promise((resolve) => {
    let seen = '';
    shell.onData((data) => {
      seen += data;
      if (/\$ $/.test(seen)) resolve();
    });
  });
}

// A road that stops delivering ends the run with a message rather than a hang.
const THROUGHPUT_DEADLINE_MS = 120000;

// Bytes per second of a shell printing the file, as `target` ({ write, onData }) sees them.
function measureThroughput(target, file) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no end of output within ${THROUGHPUT_DEADLINE_MS} ms`)), THROUGHPUT_DEADLINE_MS);
    let bytes = 0;
    let tail = '';
    const start = process.hrtime.bigint();
    target.onData((data) => {
      bytes += data.length;
      tail = (tail + data).slice(-64);
      if (!DONE.test(tail)) return;
      clearTimeout(timer);
      resolve(bytes / (Number(process.hrtime.bigint() - start) / 1e9));
    });
    target.write(catCommand(file));
  });
}

async function bareThroughput(home, file) {
  const shell = bareShell(home);
  await untilPrompt(shell);
  const rate = await measureThroughput({ write: (data) => shell.term.write(data), onData: shell.onData }, file);
  shell.term.kill('SIGKILL');
  return rate;
}

// A shell sitting in `cat > /dev/null`, so each typed character is echoed by
// the terminal itself; `write` types, `onData` sets the output listener.
async function bareEchoTarget(home) {
  const shell = bareShell(home);
  await untilPrompt(shell);
  const ready = new Promise((resolve) => shell.onData((d) => /READY2/.test(d) && resolve()));
  shell.term.write('echo READY$((1+1)); cat > /dev/null\r');
  await ready;
  return { write: (ch) => shell.term.write(ch), onData: shell.onData, close: () => shell.term.kill('SIGKILL') };
}

function echoOnce(target, ch) {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    target.onData((data) => {
      if (data.includes(ch)) resolve(Number(process.hrtime.bigint() - start) / 1e6);
    });
    target.write(ch);
  });
}

// Types one character at a time into each target in turn, so both roads see
// the same moments of machine load, and times its echo.
async function measureEcho(targets) {
  const samples = targets.map(() => []);
  for (let i = 0; i < ECHO_SAMPLES + ECHO_WARMUP; i += 1) {
    const ch = String.fromCharCode(97 + (i % 26));
    for (const [n, target] of targets.entries()) {
      const elapsed = await echoOnce(target, ch);
      if (i >= ECHO_WARMUP) samples[n].push(elapsed);
      if (i % 60 === 59) {
        await new Promise((resolve) => {
          target.onData((data) => data.includes('\n') && resolve());
          target.write('\r');
        });
      }
    }
  }
  return samples;
}

// The percentile of each block of samples, taken in the order they came.
function blockPercentiles(samples, p) {
  const size = Math.floor(samples.length / ECHO_BLOCKS);
  return Array.from({ length: ECHO_BLOCKS }, (_, i) => percentile(samples.slice(i * size, (i + 1) * size), p));
}

// --- companion road -----------------------------------------------------------------

// A bare client of the companion server: one parse per frame, nothing kept.
async function companionClient(port) {
  const WebSocket = (await import('ws')).default;
  const ws = new WebSocket(`ws://127.0.0.1:${port}`, {
    origin: `http://127.0.0.1:${port}`,
    headers: { 'X-Orvex-Token': testSecret },
    perMessageDeflate: false,
    maxPayload: 0,
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let sessionId = null;
  let listener = () => {};
  let created;
  const createdPromise = new Promise((resolve) => (created = resolve));
  ws.on('message', (raw) => {
    const msg = JSON.parse(raw.toString());
    if (msg.type === 'tab-created') {
      sessionId = msg.sessionId;
      created();
    } else if (msg.type === 'output' && msg.sessionId === sessionId) {
      listener(msg.data);
    }
  });
  const send = (data) => ws.send(JSON.stringify({ type: 'input', sessionId, data }));
  let prompt = '';
  const ready = new Promise((resolve) => {
    listener = (data) => {
      prompt += data;
      if (/\$ $/.test(prompt)) resolve();
    };
  });
  ws.send(JSON.stringify({ type: 'create-tab', cols: 120, rows: 40, title: 'bench' }));
  await createdPromise;
  await ready;
  return {
    write: send,
    onData: (fn) => (listener = fn),
    close: async () => {
      ws.send(JSON.stringify({ type: 'close-tab', sessionId }));
      await new Promise((resolve) => {
        ws.once('close', resolve);
        ws.close();
      });
    },
  };
}

async function companionThroughput(port, file) {
  const client = await companionClient(port);
  const rate = await measureThroughput(client, file);
  await client.close();
  return rate;
}

async function companionEchoTarget(port) {
  const client = await companionClient(port);
  const ready = new Promise((resolve) => client.onData((d) => /READY2/.test(d) && resolve()));
  client.write('echo READY$((1+1)); cat > /dev/null\r');
  await ready;
  return client;
}

// --- transport floor: a WebSocket echo in another process, with no terminal ------------

async function websocketFloorTarget(home) {
  const echo = await startWebSocketEcho(home);
  const WebSocket = (await import('ws')).default;
  const ws = new WebSocket(`ws://127.0.0.1:${echo.port}`, { perMessageDeflate: false });
  await new Promise((resolve) => ws.once('open', resolve));
  let listener = () => {};
  ws.on('message', (raw) => listener(JSON.parse(raw.toString()).data));
  return {
    write: (ch) => ws.send(JSON.stringify({ type: 'input', data: ch === '\r' ? '\n' : ch })),
    onData: (fn) => (listener = fn),
    close: () => {
      ws.close();
      echo.stop();
    },
  };
}

// --- run --------------------------------------------------------------------------

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-bench-'));
const home = makeTempHome();
const load = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');
let server;
try {
  // Other work on the machine moves every figure here: the load says how much.
  console.log(`load at start: ${load()}`);
  const file = makeBigFile(work);
  // COMPANION_CPU_PROF=<folder> writes the server's CPU profile there when it stops.
  const profile = process.env.COMPANION_CPU_PROF;
  server = await startCompanion({ nodeArgs: profile ? ['--cpu-prof', `--cpu-prof-dir=${path.resolve(profile)}`] : [] });

  const { measured: companion, referenced: bare } = await interleave(
    THROUGHPUT_PAIRS,
    () => companionThroughput(server.port, file),
    () => bareThroughput(home, file),
    { warmup: false },
  );
  const median = (xs) => percentile(xs, 50);
  const mib = (rate) => (rate / (1024 * 1024)).toFixed(1);
  const throughput = pairRatios(companion, bare);
  const throughputRow = [`output throughput (MiB/s, ${THROUGHPUT_PAIRS} pairs)`, mib(median(bare)), mib(median(companion)), throughput,
    `>= 0.80${throughput.median >= 0.8 ? ' ok' : ' MISSED'}`];
  // COMPANION_ONLY=throughput leaves out the echo, and prints every run.
  if (process.env.COMPANION_ONLY === 'throughput') {
    table('companion road', ['bare pty', 'companion'], [throughputRow]);
    console.log(`bare (MiB/s): ${bare.map(mib).join(' ')}`);
    console.log(`companion (MiB/s): ${companion.map(mib).join(' ')}`);
    console.log(`load at end: ${load()}`);
    process.exitCode = throughput.median >= 0.8 ? 0 : 1;
  } else {
    const bareTarget = await bareEchoTarget(home);
    const companionTarget = await companionEchoTarget(server.port);
    const floorTarget = await websocketFloorTarget(home);
    const [bareLatency, companionLatency, floorLatency] = await measureEcho([bareTarget, companionTarget, floorTarget]);
    bareTarget.close();
    floorTarget.close();
    await companionTarget.close();

    const p50 = pairRatios(blockPercentiles(companionLatency, 50), blockPercentiles(bareLatency, 50));
    const p99 = pairRatios(blockPercentiles(companionLatency, 99), blockPercentiles(bareLatency, 99));
    const ms = (samples, p) => percentile(samples, p).toFixed(3);
    table('companion road', ['bare pty', 'companion'], [
      throughputRow,
      [`echo latency p50 (ms, ${ECHO_BLOCKS} blocks)`, ms(bareLatency, 50), ms(companionLatency, 50), p50, ''],
      [`echo latency p99 (ms, ${ECHO_BLOCKS} blocks)`, ms(bareLatency, 99), ms(companionLatency, 99), p99,
        `<= 1.50${p99.median <= 1.5 ? ' ok' : ' MISSED'}`],
    ]);
    // What a WebSocket round trip to another process costs on this machine by itself:
    // the part of the echo time that no server can remove.
    const floor = (p) => percentile(floorLatency, p).toFixed(3);
    const floorP50 = pairRatios(blockPercentiles(floorLatency, 50), blockPercentiles(bareLatency, 50));
    const floorP99 = pairRatios(blockPercentiles(floorLatency, 99), blockPercentiles(bareLatency, 99));
    console.log(
      `plain WebSocket round trip, no terminal: p50 ${floor(50)} ms, p99 ${floor(99)} ms ` +
        `(ratios to the bare pty: p50 ${floorP50.median.toFixed(2)}, p99 ${floorP99.median.toFixed(2)})`,
    );
    console.log(`load at end: ${load()}`);
    process.exitCode = throughput.median >= 0.8 && p99.median <= 1.5 ? 0 : 1;
  }
} finally {
  await server?.stop();
  fs.rmSync(work, { recursive: true, force: true });
  fs.rmSync(home, { recursive: true, force: true });
}
