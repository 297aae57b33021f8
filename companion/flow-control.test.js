import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import { connect, processTree, sleep, startCompanion } from './test-support.js';

const commandNames = (pids) =>
  pids.map((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      return '';
    }
  });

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
