import { spawn } from 'node:child_process';
import { afterEach, describe, expect, it } from 'vitest';
import { connect, isAlive, processTree, startCompanion, waitFor } from './support.js';

let cleanup = [];
afterEach(async () => {
  for (const step of cleanup.reverse()) await step();
  cleanup = [];
});

// Two shells running a foreground program each, one of them deaf to hang-ups
// (and so its program too), all under the server.
async function serverWithBusyShells(options) {
  const server = await startCompanion(options);
  cleanup.push(() => server.stop());
  const c = await connect(server.port);
  cleanup.push(() => c.close());
  c.send({ type: 'subscribe-all' });
  const deaf = await c.createTab({ title: 'deaf' });
  const busy = await c.createTab({ title: 'busy' });
  c.send({ type: 'input', sessionId: busy, data: 'sleep 300\r' });
  c.send({ type: 'input', sessionId: deaf, data: "trap '' HUP TERM; echo trapped; sleep 301\r" });
  await c.waitOutput(deaf, /\r\ntrapped\r\n/);
  const tree = await waitFor(
    () => {
      const pids = processTree(server.pid);
      return pids.length >= 5 ? pids : null; // server, two shells, two sleeps
    },
    { what: 'the shells and their program' },
  );
  return { server, tree };
}

async function expectAllGoneWithin(pids, ms) {
  const started = Date.now();
  await waitFor(() => pids.every((pid) => !isAlive(pid)), { timeout: ms, interval: 20, what: 'every process to end' }).catch(
    (err) => {
      throw new Error(`${err.message}: still running ${pids.filter(isAlive).join(', ')}`);
    },
  );
  return Date.now() - started;
}

describe('shutdown', () => {
  it('ends the server and every shell it started when the parent process is gone', async () => {
    const parent = spawn('sleep', ['60'], { stdio: 'ignore' });
    cleanup.push(() => parent.kill('SIGKILL'));
    const { tree } = await serverWithBusyShells({ parentPid: parent.pid });
    parent.kill('SIGKILL');
    await expectAllGoneWithin(tree, 2000);
  });

  it.each(['SIGTERM', 'SIGINT'])('ends every shell on %s', async (signal) => {
    const { server, tree } = await serverWithBusyShells();
    process.kill(server.pid, signal);
    await expectAllGoneWithin(tree, 2000);
    expect((await server.exited).code).toBe(0);
  });

  it('exits at once when the parent named at launch is not running', async () => {
    const parent = spawn('true');
    await new Promise((resolve) => parent.once('exit', resolve));
    const started = startCompanion({ parentPid: parent.pid });
    started.then((server) => cleanup.push(() => server.stop()), () => {});
    await expect(started).rejects.toThrow(/exited early/);
  });
});
