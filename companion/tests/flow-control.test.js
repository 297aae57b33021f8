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
    const numbers = slow
      .outputOf(id)
      .split('\r\n')
      .filter((line) => /^\d+$/.test(line))
      .map(Number);
    expect(numbers.length).toBe(lines);
    expect(numbers.every((n, i) => n === i + 1)).toBe(true);
    await slow.close();
  }, 60000);
});

describe('a session started while a subscribed page lags', () => {
  it('is held back too, and its output still arrives', async () => {
    const watcher = await connect(server.port);
    watcher.send({ type: 'subscribe-all' });
    const first = await watcher.createTab({ title: 'first flood' });
    watcher.ws._socket.pause();
    watcher.send({ type: 'input', data: `seq 1 1500000; echo FIRST$((1+1))\r` });
    await sleep(1000);

    const starter = await connect(server.port);
    const second = await starter.createTab({ title: 'second flood' });
    starter.send({ type: 'input', data: `seq 1 1500000; echo SECOND$((1+1))\r` });
    await sleep(1500);
    const running = commandNames(processTree(server.pid)).filter((name) => name === 'seq');
    expect(running.length).toBe(2);

    watcher.ws._socket.resume();
    await watcher.waitOutput(first, /FIRST2/, 30000);
    await watcher.waitOutput(second, /SECOND2/, 30000);
    await starter.close();
    await watcher.close();
  }, 60000);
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
      await other.waitOutput(id, /DONE2/, 20000);
      await other.close();
    } finally {
      await stop();
    }
  }, 40000);
});

describe('a shell that ends while its output is held back', () => {
  it('still delivers what it printed last, then its exit', async () => {
    const local = await inProcessServer();
    const clients = [];
    try {
      const watcher = await connect(local.port);
      const page = await connect(local.port);
      clients.push(watcher, page);
      watcher.send({ type: 'subscribe-all' });
      const held = await page.createTab({ title: 'held' });
      const flood = await watcher.createTab({ title: 'flood' });
      watcher.ws._socket.pause();
      watcher.send({ type: 'input', sessionId: flood, data: 'seq 1 3000000\r' });
      const session = local.terminals.registry.get(held);
      await waitFor(() => session.paused, { timeout: 20000, what: 'the watched session to be held back' });

      page.send({ type: 'input', sessionId: held, data: 'echo LAST-$((6*7)); exit 3\r' });
      await waitFor(() => !isAlive(session.pid), { timeout: 10000, what: 'the shell to end' });
      // Long enough for the terminal to give up on output nobody reads.
      await sleep(1000);
      watcher.ws._socket.resume();

      const exit = await page.next((m) => m.type === 'exit' && m.sessionId === held, { timeout: 20000 });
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
