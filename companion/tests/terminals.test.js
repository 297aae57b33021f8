import crypto from 'node:crypto';
import fs from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MAX_INPUT_LENGTH } from '../protocol.js';
import { INPUT_QUEUE_LIMIT } from '../sessions.js';
import { childrenOf, commandLine, connect, isAlive, startCompanion, waitFor } from './support.js';

let server;
const clients = [];
async function client() {
  const c = await connect(server.port);
  clients.push(c);
  return c;
}

beforeAll(async () => {
  server = await startCompanion();
});
afterAll(async () => {
  await Promise.all(clients.map((c) => c.close()));
  await server?.stop();
});

describe('terminal sessions over the WebSocket', () => {
  it('runs a real shell: typed input comes back as output', async () => {
    const c = await client();
    const from = c.messages.length;
    const id = await c.createTab({ title: 'Echo' });
    const order = c.messages.slice(from).filter((m) => m.type !== 'output').map((m) => m.type);
    expect(order).toEqual(['tab-created', 'tab-list', 'attached']);
    c.send({ type: 'input', data: 'echo h""i\r' });
    await c.waitOutput(id, /\r\nhi\r\n/);
  });

  it.each([
    ['an empty title', ''],
    ['a non-ASCII title', 'Lead · Ünïcødé 日本語 🚀'],
    ['a title with quotes', 'Arena · "A" \\ \'b\''],
  ])('echoes %s exactly in tab-created and tab-list', async (_, title) => {
    const c = await client();
    const from = c.messages.length;
    c.send({ type: 'create-tab', cols: 80, rows: 24, title });
    const created = await c.next((m) => m.type === 'tab-created', { from });
    expect(created.title).toBe(title);
    const list = await c.next((m) => m.type === 'tab-list', { from });
    expect(list.tabs.find((t) => t.id === created.sessionId)).toEqual({
      id: created.sessionId,
      title,
      alive: true,
      cols: 80,
      rows: 24,
    });
  });

  it('gives an untitled tab a default title', async () => {
    const c = await client();
    const from = c.messages.length;
    c.send({ type: 'create-tab', cols: 0, rows: 0 });
    const created = await c.next((m) => m.type === 'tab-created', { from });
    expect(created.title).toBe(`Shell ${created.sessionId.slice(0, 4)}`);
    expect(created.sessionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const list = await c.next((m) => m.type === 'tab-list', { from });
    expect(list.tabs.find((t) => t.id === created.sessionId)).toMatchObject({ cols: 80, rows: 24 });
  });

  it('starts in the requested working directory, or reports one that does not exist', async () => {
    const c = await client();
    const id = await c.createTab({ cwd: '/tmp' });
    c.send({ type: 'input', sessionId: id, data: 'pwd\r' });
    await c.waitOutput(id, /\r\n\/tmp\r\n/);
    const from = c.messages.length;
    c.send({ type: 'create-tab', cols: 80, rows: 24, title: 'x', cwd: '/no/such/dir' });
    const error = await c.next((m) => m.type === 'error', { from });
    expect(error.message).toMatch(/^Failed to create session: /);
    const next = c.messages.length;
    c.send({ type: 'create-tab', cols: 80, rows: 24, title: 'x', cwd: 'relative/dir' });
    expect((await c.next((m) => m.type === 'error', { from: next })).message).toMatch(/^Failed to create session: /);
  });

  it('applies resize so the shell sees it', async () => {
    const c = await client();
    const id = await c.createTab();
    c.send({ type: 'resize', cols: 123, rows: 45 });
    c.send({ type: 'input', data: 'stty size\r' });
    await c.waitOutput(id, /\r\n45 123\r\n/);
    c.send({ type: 'resize', sessionId: id, cols: 90, rows: 30 });
    c.send({ type: 'input', sessionId: id, data: 'stty size\r' });
    await c.waitOutput(id, /\r\n30 90\r\n/);
  });

  it('sends a session\'s output to its attached connection and to subscribers only', async () => {
    const a = await client();
    const b = await client();
    const first = await a.createTab({ title: 'A' });
    const second = await b.createTab({ title: 'B' });

    b.send({ type: 'subscribe-all' });
    b.send({ type: 'list-tabs' });
    await b.next((m) => m.type === 'tab-list', { from: b.messages.length });
    a.send({ type: 'input', data: 'echo from-a-$((40+2))\r' });
    await b.waitOutput(first, /from-a-42/);
    await a.waitOutput(first, /from-a-42/);

    b.send({ type: 'input', data: 'echo from-b-$((40+3))\r' });
    await b.waitOutput(second, /from-b-43/);
    expect(a.outputOf(second)).toBe('');

    b.send({ type: 'unsubscribe-all' });
    b.send({ type: 'list-tabs' });
    await b.next((m) => m.type === 'tab-list', { from: b.messages.length });
    const before = b.outputOf(first);
    a.send({ type: 'input', data: 'echo again-$((40+4))\r' });
    await a.waitOutput(first, /again-44/);
    b.send({ type: 'input', data: 'echo sync-$((40+5))\r' });
    await b.waitOutput(second, /sync-45/);
    expect(b.outputOf(first)).toBe(before);
  });

  it('keeps a session across a reload: re-attach replays the scrollback, then attached', async () => {
    const first = await client();
    const id = await first.createTab({ title: 'Keep' });
    first.send({ type: 'input', data: 'echo before-$((6*7))\r' });
    await first.waitOutput(id, /before-42/);
    await first.close();

    const reloaded = await client();
    reloaded.send({ type: 'attach', sessionId: id, cols: 80, rows: 24 });
    const attached = await reloaded.next((m) => m.type === 'attached');
    expect(attached).toEqual({ type: 'attached', sessionId: id, title: 'Keep', alive: true });
    const replayIndex = reloaded.messages.findIndex((m) => m.type === 'scrollback');
    expect(replayIndex).toBeGreaterThanOrEqual(0);
    expect(replayIndex).toBeLessThan(reloaded.messages.indexOf(attached));
    expect(reloaded.messages[replayIndex].data).toMatch(/before-42/);

    reloaded.send({ type: 'input', data: 'echo after-$((6*8))\r' });
    await reloaded.waitOutput(id, /after-48/);
  });

  it('gives a fresh shell to an attach for a session the server does not know', async () => {
    const c = await client();
    const from = c.messages.length;
    c.send({ type: 'attach', sessionId: 'stale-id-from-an-earlier-run', cols: 100, rows: 30 });
    const created = await c.next((m) => m.type === 'tab-created', { from });
    const attached = await c.next((m) => m.type === 'attached', { from });
    expect(attached.sessionId).toBe(created.sessionId);
    expect(created.sessionId).not.toBe('stale-id-from-an-earlier-run');
  });

  it('renames a tab for every connection', async () => {
    const a = await client();
    const b = await client();
    const id = await a.createTab({ title: 'Old' });
    const from = b.messages.length;
    a.send({ type: 'rename-tab', sessionId: id, title: 'New ✓' });
    const list = await b.next((m) => m.type === 'tab-list' && m.tabs.some((t) => t.id === id && t.title === 'New ✓'), { from });
    expect(list.tabs.find((t) => t.id === id).title).toBe('New ✓');
  });

  it('close-tab ends the shell and tells every connection', async () => {
    const a = await client();
    const b = await client();
    const id = await a.createTab();
    a.send({ type: 'input', data: 'echo pid=$$\r' });
    await a.waitOutput(id, /pid=\d+/);
    const pid = Number(/pid=(\d+)/.exec(a.outputOf(id))[1]);
    expect(isAlive(pid)).toBe(true);

    const from = b.messages.length;
    a.send({ type: 'close-tab', sessionId: id });
    await b.next((m) => m.type === 'tab-closed' && m.sessionId === id, { from });
    const list = await b.next((m) => m.type === 'tab-list', { from });
    expect(list.tabs.some((t) => t.id === id)).toBe(false);
    await waitFor(() => !isAlive(pid), { timeout: 10000, what: 'the shell to end' });
    expect(a.messages.some((m) => m.type === 'exit' && m.sessionId === id)).toBe(false);
  });

  it('close-tab also ends what runs in a shell that ignores the hang-up', async () => {
    const c = await client();
    const id = await c.createTab();
    c.send({ type: 'input', data: "trap '' HUP; echo shell=$$; sleep 303 & echo job=$!; sleep 304\r" });
    await c.waitOutput(id, /shell=\d+[\s\S]*job=\d+/);
    const [shell, job] = [/shell=(\d+)/, /job=(\d+)/].map((pattern) => Number(pattern.exec(c.outputOf(id))[1]));
    const sleeps = await waitFor(() => {
      const found = childrenOf(shell).filter((pid) => commandLine(pid)[0] === 'sleep');
      return found.length === 2 ? found : null;
    }, { what: 'both programs to run' });
    expect(sleeps).toContain(job);
    c.send({ type: 'close-tab', sessionId: id });
    await waitFor(() => ![shell, ...sleeps].some(isAlive), {
      timeout: 15000,
      what: 'the shell and its programs to end',
      detail: () => [shell, ...sleeps].filter(isAlive).join(', '),
    });
  });

  it.each([
    ['exit 3', 3],
    ['exit 0', 0],
    ['kill -KILL $$', 137],
  ])('reports "exit" with the real code after `%s`, and keeps what the shell printed', async (command, code) => {
    const c = await client();
    const id = await c.createTab();
    c.send({ type: 'input', data: `echo printed-$((6*7)); ${command}\r` });
    const exit = await c.next((m) => m.type === 'exit' && m.sessionId === id);
    expect(exit).toEqual({ type: 'exit', sessionId: id, exitCode: code });
    c.send({ type: 'list-tabs' });
    const list = await c.next((m) => m.type === 'tab-list' && m.tabs.some((t) => t.id === id && !t.alive));
    expect(list.tabs.find((t) => t.id === id).alive).toBe(false);
    // The dead tab can still be attached and shows what it printed, not only what was typed.
    const from = c.messages.length;
    c.send({ type: 'attach', sessionId: id, cols: 80, rows: 24 });
    const attached = await c.next((m) => m.type === 'attached' && m.sessionId === id, { from });
    expect(attached.alive).toBe(false);
    expect(c.messages.slice(from).find((m) => m.type === 'scrollback').data).toMatch(/\r\nprinted-42\r\n/);
  });

  it('starts each shell with no descriptor but its own terminal', async () => {
    const c = await client();
    await c.createTab({ title: 'A' });
    const b = await c.createTab({ title: 'B' });
    c.send({ type: 'input', sessionId: b, data: 'echo pid=$$ tty=$(tty)\r' });
    await c.waitOutput(b, /pid=\d+ tty=\/dev\/pts\/\d+\r\n/);
    const [, pid, tty] = /pid=(\d+) tty=(\S+)\r\n/.exec(c.outputOf(b));
    const held = fs.readdirSync(`/proc/${pid}/fd`).map((fd) => `${fd} -> ${fs.readlinkSync(`/proc/${pid}/fd/${fd}`)}`);
    expect(held.filter((entry) => !entry.endsWith(` -> ${tty}`))).toEqual([]);
    expect(held.length).toBeGreaterThanOrEqual(3);
  });
});

const MiB = 1024 * 1024;

// Text whose every position is distinct, so a lost, doubled or swapped piece shows.
const numberedText = (bytes) => {
  let text = '';
  for (let n = 0; text.length < bytes; n += 1) text += `${n}${n % 50 === 49 ? '\n' : ' '}`;
  return text.slice(0, bytes);
};

describe('input to a shell', () => {
  it('takes a 4 MiB paste in pieces whole and in order', async () => {
    const c = await client();
    const id = await c.createTab();
    const shell = await shellPidOf(c, id);
    const paste = numberedText(4 * 1024 * 1024);
    c.send({ type: 'input', sessionId: id, data: `stty raw -echo; head -c ${paste.length} | sha256sum; stty sane\r` });
    await waitFor(() => childrenOf(shell).some((pid) => commandLine(pid)[0] === 'head'), {
      what: 'head to read the paste',
    });
    for (let at = 0; at < paste.length; at += MAX_INPUT_LENGTH) {
      c.send({ type: 'input', sessionId: id, data: paste.slice(at, at + MAX_INPUT_LENGTH) });
    }
    const digest = crypto.createHash('sha256').update(paste).digest('hex');
    await c.waitOutput(id, new RegExp(`${digest}  -`), 30000);
  }, 60000);

  it('refuses input past the queue of a program that reads nothing, and the server stays small', async () => {
    const c = await client();
    const id = await c.createTab();
    const shell = await shellPidOf(c, id);
    // Raw mode: a terminal in line mode throws away what a full line cannot
    // take, and so never holds anything back; in raw mode it stops taking.
    c.send({ type: 'input', sessionId: id, data: 'stty raw -echo; sleep 600\r' });
    await waitFor(() => childrenOf(shell).some((pid) => commandLine(pid)[0] === 'sleep'), { what: 'sleep to run' });
    const before = peakMemory(server.pid);
    const from = c.messages.length;
    const piece = 'x'.repeat(MAX_INPUT_LENGTH);
    for (let sent = 0; sent < 200; sent += 1) {
      c.send({ type: 'input', sessionId: id, data: piece });
      if (c.ws.bufferedAmount > 16 * MAX_INPUT_LENGTH) await waitFor(() => c.ws.bufferedAmount <= 4 * MAX_INPUT_LENGTH, { interval: 5 });
    }
    // Messages are handled in order: once this is answered, all 200 MiB were.
    c.send({ type: 'list-tabs' });
    await c.next((m) => m.type === 'tab-list', { from, timeout: 60000 });
    // The queue's limit, and room for the messages the collector has not freed
    // yet; without a limit the server grows by more than the 200 MiB sent.
    const grownMiB = (peakMemory(server.pid) - before) / MiB;
    expect(grownMiB).toBeLessThan(INPUT_QUEUE_LIMIT / MiB + 96);
    const errors = c.messages.slice(from).filter((m) => m.type === 'error');
    expect(errors).toEqual([
      { type: 'error', message: 'Input refused: the program has not yet read the 64 MiB typed before' },
    ]);
    c.send({ type: 'close-tab', sessionId: id });
  }, 90000);
});

describe('a shell that prints a burst and then exits', () => {
  it('has its whole output delivered before "exit", in every one of 200 rounds', async () => {
    const lanes = 4;
    const roundsPerLane = 50;
    const losses = [];
    await Promise.all(
      Array.from({ length: lanes }, async () => {
        for (let round = 0; round < roundsPerLane; round += 1) {
          const c = await connect(server.port);
          try {
            const id = await c.createTab({ title: 'tail' });
            c.send({ type: 'input', sessionId: id, data: "seq 1 30000; printf 'END-%s\\n' MARK; exit 0\r" });
            await c.next((m) => m.type === 'exit' && m.sessionId === id, { timeout: 30000 });
            const kinds = c.messages.filter((m) => m.sessionId === id).map((m) => m.type);
            const output = c.outputOf(id);
            if (!/\r\n30000\r\nEND-MARK\r\n(exit\r\n)?$/.test(output) || kinds.lastIndexOf('output') > kinds.indexOf('exit')) {
              losses.push(JSON.stringify(output.slice(-60)));
            }
            c.send({ type: 'close-tab', sessionId: id });
          } finally {
            await c.close();
          }
        }
      }),
    );
    expect(losses).toEqual([]);
  }, 300000);
});

// The pid of the shell behind a session, asked of the shell itself.
async function shellPidOf(c, sessionId) {
  c.send({ type: 'input', sessionId, data: 'echo shell-pid=$$\r' });
  await c.waitOutput(sessionId, /shell-pid=\d+\r\n/);
  return Number(/shell-pid=(\d+)\r\n/.exec(c.outputOf(sessionId))[1]);
}

// Highest resident memory of a process so far, in bytes.
function peakMemory(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}
