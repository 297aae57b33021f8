import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import http from 'node:http';
import { createSessionRegistry } from '../sessions.js';
import { connect, isAlive, makeTempHome, processTree, sleep, startCompanion, testSecret, waitFor } from './support.js';
import { createTerminalSocket } from '../ws.js';

const commandNames = (pids) =>
  pids.map((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      return '';
    }
  });

// The server in this process, so a test can see which sessions are held back.
async function inProcessServer(options = {}) {
  const home = makeTempHome();
  const httpServer = http.createServer((req, res) => res.end());
  await new Promise((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
  const { port } = httpServer.address();
  const terminals = createTerminalSocket({
    httpServer,
    getPort: () => port,
    secret: testSecret,
    ...options,
    registryFactory: (hooks) =>
      createSessionRegistry({ ...hooks, env: { PATH: process.env.PATH, HOME: home, SHELL: '/bin/bash', LANG: 'C.UTF-8' } }),
  });
  return {
    port,
    terminals,
    async stop() {
      await terminals.close();
      httpServer.close();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// The lines `seq 1 count` printed, each once and in order.
function expectEveryNumberInOrder(output, count) {
  const numbers = output
    .split('\r\n')
    .filter((line) => /^\d+$/.test(line))
    .map(Number);
  expect(numbers.length).toBe(count);
  expect(numbers.every((n, i) => n === i + 1)).toBe(true);
}

let server;
beforeAll(async () => {
  server = await startCompanion();
});
afterAll(() => server?.stop());

describe('output to a connection that stops reading', () => {
  it('is held back, not lost: every line arrives in order once it reads again', async () => {
    const slow = await connect(server.port);
    const id = await slow.createTab({ title: 'flood' });
    const lines = 1_500_000; // about 11 MB of output, more than the server buffers for one page
    slow.ws._socket.pause();
    slow.send({ type: 'input', data: `seq 1 ${lines}; echo DONE$((1+1))\r` });
    await sleep(1500);
    // Unthrottled, seq would have finished long ago: the shell is being held back.
    expect(commandNames(processTree(server.pid))).toContain('seq');

    // Meanwhile the server serves others.
    const other = await connect(server.port);
    const otherTab = await other.createTab({ title: 'other' });
    other.send({ type: 'input', data: 'echo still-$((2*21))\r' });
    await other.waitOutput(otherTab, /still-42/);
    await other.close();

    slow.ws._socket.resume();
    await slow.waitOutput(id, /DONE2/, 30000);
    expectEveryNumberInOrder(slow.outputOf(id), lines);
    await slow.close();
  }, 60000);
});

describe('a page that counts the messages it has handled', () => {
  const MB = 1024 * 1024;

  it('is held back by its count though the kernel took everything, and loses nothing', async () => {
    const page = await connect(server.port);
    const count = () => page.send({ type: 'ack', handled: page.messages.length });
    count();
    const id = await page.createTab({ title: 'counted' });
    count();
    const lines = 1_500_000;
    page.send({ type: 'input', data: `seq 1 ${lines}; echo DONE$((1+1))\r` });
    await sleep(1500);
    // The socket is read all along; only the missing count holds the shell.
    expect(commandNames(processTree(server.pid))).toContain('seq');
    expect(page.outputOf(id).length).toBeLessThan(6 * MB);

    const counting = setInterval(count, 20);
    try {
      await page.waitOutput(id, /DONE2/, 30000);
    } finally {
      clearInterval(counting);
    }
    expectEveryNumberInOrder(page.outputOf(id), lines);
    await page.close();
  }, 60000);

  it('cannot count what it has not read: a page that claims more holds back its own shell, and the server stays small', async () => {
    const local = await inProcessServer({ stallTimeoutMs: 120000 });
    const page = await connect(local.port);
    const claimAll = () => page.send({ type: 'ack', handled: Number.MAX_SAFE_INTEGER });
    const claiming = setInterval(claimAll, 10);
    try {
      const id = await page.createTab({ title: 'claims' });
      const conn = [...local.terminals.connections].find((c) => c.attachedId === id);
      const session = local.terminals.registry.get(id);
      page.ws._socket.pause();
      // Far more output than any buffer on the way: unbounded, the server keeps it all.
      page.send({ type: 'input', data: 'seq 1 100000000\r' });
      let mostBuffered = 0;
      const started = Date.now();
      while (Date.now() - started < 5000) {
        mostBuffered = Math.max(mostBuffered, conn.ws.bufferedAmount);
        await sleep(50);
      }
      expect(mostBuffered).toBeLessThan(16 * MB);
      expect(session.paused).toBe(true);
      expect(conn.pendingBytes).toBeGreaterThan(1 * MB);
    } finally {
      clearInterval(claiming);
      page.ws._socket.resume();
      await page.close();
      await local.stop();
    }
  }, 60000);

  it.each([[-1], [1.5], ['3'], [null]])('refuses the count %j', async (handled) => {
    const page = await connect(server.port);
    page.send({ type: 'ack', handled });
    expect((await page.next((m) => m.type === 'error')).message).toBe('Invalid message: "handled" must be a whole number');
    await page.close();
  });
});

describe('a subscriber of every session that stops reading', () => {
  it('holds back no other shell, is cut from the live stream, and comes back with the scrollback', async () => {
    const local = await inProcessServer({ stallTimeoutMs: 120000, subscriberBufferBytes: 1024 * 1024 });
    const clients = [];
    const client = async () => {
      const c = await connect(local.port);
      clients.push(c);
      return c;
    };
    try {
      const typist = await client();
      const typed = await typist.createTab({ title: 'typed' });
      typist.send({ type: 'input', sessionId: typed, data: 'cat >/dev/null\r' });
      await typist.waitOutput(typed, /cat >\/dev\/null\r\n/);

      const stalled = await client();
      const own = await stalled.createTab({ title: 'stalled' });
      const conn = [...local.terminals.connections].find((c) => c.attachedId === own);
      stalled.send({ type: 'subscribe-all' });
      await waitFor(() => conn.subscribed, { what: 'the subscription' });
      stalled.ws._socket.pause();
      stalled.send({ type: 'input', sessionId: own, data: 'seq 1 1500000\r' });
      await waitFor(() => conn.congested && local.terminals.registry.get(own).paused, {
        timeout: 20000,
        what: 'the stalled page to hold back its own shell',
      });

      // Keystrokes in another tab echo at once meanwhile.
      const latencies = [];
      for (let i = 0; i < 200; i += 1) {
        const key = String.fromCharCode(97 + (i % 26));
        const from = typist.messages.length;
        const started = performance.now();
        typist.send({ type: 'input', sessionId: typed, data: key });
        const echoed = await typist
          .next((m) => m.type === 'output' && m.sessionId === typed && m.data.includes(key), { from, timeout: 2000 })
          .then(() => true, () => false);
        latencies.push(echoed ? performance.now() - started : Infinity);
        // More than 1 % lost: the figure is settled, and waiting on would only take long.
        if (latencies.filter((ms) => ms === Infinity).length > 2) break;
        if (i % 50 === 49) typist.send({ type: 'input', sessionId: typed, data: '\r' });
      }
      latencies.sort((x, y) => x - y);
      expect(conn.congested).toBe(true);
      expect(latencies[Math.ceil(latencies.length * 0.99) - 1]).toBeLessThan(50);

      // A burst in a third tab runs to its end; the stalled page is cut from it.
      const other = await client();
      const burst = await other.createTab({ title: 'burst' });
      other.send({ type: 'input', sessionId: burst, data: 'seq 1 500000; echo BURST-$((1+1))\r' });
      await other.waitOutput(burst, /BURST-2\r\n/, 30000);
      expect(conn.subscribed).toBe(false);
      expect(local.terminals.registry.get(typed).paused).toBe(false);

      // Once it reads again it learns why, and subscribing again brings the scrollback.
      stalled.ws._socket.resume();
      const dropped = await stalled.next((m) => m.type === 'subscription-dropped', { timeout: 30000 });
      expect(dropped.message).toMatch(/fell behind/);
      const from = stalled.messages.length;
      stalled.send({ type: 'subscribe-all' });
      const replay = await stalled.next((m) => m.type === 'scrollback' && m.sessionId === burst, { from, timeout: 30000 });
      expect(replay.data).toMatch(/\r\n500000\r\nBURST-2\r\n/);
      await stalled.next((m) => m.type === 'scrollback' && m.sessionId === typed, { from });
      expect(stalled.messages.slice(from).some((m) => m.type === 'scrollback' && m.sessionId === own)).toBe(false);
      other.send({ type: 'input', sessionId: burst, data: 'echo live-$((6*7))\r' });
      await stalled.next((m) => m.type === 'output' && m.sessionId === burst && /live-42/.test(m.data), { from, timeout: 30000 });
    } finally {
      await Promise.all(clients.map((c) => c.close()));
      await local.stop();
    }
  }, 120000);
});

describe('a connection that takes nothing for too long', () => {
  it('is dropped, and the shells it watched run on', async () => {
    const { port, terminals, stop } = await inProcessServer({ stallTimeoutMs: 500 });
    try {
      const frozen = await connect(port);
      const id = await frozen.createTab({ title: 'watched' });
      frozen.ws._socket.pause();
      frozen.send({ type: 'input', data: 'seq 1 3000000; echo DONE$((1+1))\r' });
      await waitFor(() => terminals.connections.size === 0, { timeout: 10000, what: 'the frozen page to be dropped' });
      frozen.ws._socket.resume();

      const other = await connect(port);
      other.send({ type: 'attach', sessionId: id, cols: 80, rows: 24 });
      // About 20 MB of output: on a loaded machine that takes a while.
      await other.waitOutput(id, /DONE2/, 45000);
      await other.close();
    } finally {
      await stop();
    }
  }, 70000);
});

describe('a shell that ends while its output is held back', () => {
  it('still delivers what it printed last, then its exit', async () => {
    const local = await inProcessServer({ stallTimeoutMs: 120000 });
    const clients = [];
    try {
      // The page shows one tab and watches every tab; another tab floods it.
      const page = await connect(local.port);
      const flooder = await connect(local.port);
      clients.push(page, flooder);
      const held = await page.createTab({ title: 'held' });
      const conn = [...local.terminals.connections].find((c) => c.attachedId === held);
      page.send({ type: 'subscribe-all' });
      await waitFor(() => conn.subscribed, { what: 'the subscription' });
      const flood = await flooder.createTab({ title: 'flood' });
      page.ws._socket.pause();
      flooder.send({ type: 'input', sessionId: flood, data: 'seq 1 3000000\r' });
      const session = local.terminals.registry.get(held);
      await waitFor(() => session.paused, { timeout: 20000, what: 'the page to hold back its own tab' });

      page.send({ type: 'input', sessionId: held, data: 'echo LAST-$((6*7)); exit 3\r' });
      await waitFor(() => !isAlive(session.pid), { timeout: 10000, what: 'the shell to end' });
      // Long enough for the terminal to give up on output nobody reads.
      await sleep(1000);
      page.ws._socket.resume();

      const exit = await page.next((m) => m.type === 'exit' && m.sessionId === held, { timeout: 30000 });
      expect(exit.exitCode).toBe(3);
      expect(page.outputOf(held)).toMatch(/\r\nLAST-42\r\n/);
      const order = page.messages.filter((m) => m.sessionId === held).map((m) => m.type);
      expect(order.lastIndexOf('output')).toBeLessThan(order.indexOf('exit'));
    } finally {
      await Promise.all(clients.map((c) => c.close()));
      await local.stop();
    }
  }, 60000);
});
