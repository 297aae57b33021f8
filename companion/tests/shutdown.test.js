import { spawn } from 'node:child_process';
import { afterEach, describe, expect, it } from 'vitest';
import { commandLine, connect, isAlive, processTree, startCompanion, waitFor } from './support.js';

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

  it('ends the jobs a shell started, also those deaf to the hang-up, when the server stops', async () => {
    const server = await startCompanion();
    cleanup.push(() => server.stop());
    const c = await connect(server.port);
    cleanup.push(() => c.close());
    const id = await c.createTab({ title: 'jobs' });
    c.send({ type: 'input', sessionId: id, data: "nohup sleep 305 >/dev/null 2>&1 & (trap '' HUP; sleep 306) & sleep 307 &\r" });
    const tree = await waitFor(
      () => {
        const pids = processTree(server.pid);
        return pids.filter((pid) => commandLine(pid)[0] === 'sleep').length === 3 ? pids : null;
      },
      { what: 'the three jobs' },
    );
    cleanup.push(() => tree.forEach((pid) => isAlive(pid) && process.kill(pid, 'SIGKILL')));
    process.kill(server.pid, 'SIGTERM');
    await expectAllGoneWithin(tree, 3000);
  });

  it('leaves no shell holding on when the server is killed outright', async () => {
    const server = await startCompanion();
    cleanup.push(() => server.stop());
    const c = await connect(server.port);
    cleanup.push(() => c.close());
    const first = await c.createTab({ title: 'first' });
    c.send({ type: 'input', sessionId: first, data: 'echo shell=$$\r' });
    await c.waitOutput(first, /shell=\d+\r\n/);
    const shell = Number(/shell=(\d+)\r\n/.exec(c.outputOf(first))[1]);
    // A job in a later tab that outlives a hang-up, as it is meant to.
    const second = await c.createTab({ title: 'second' });
    c.send({ type: 'input', sessionId: second, data: 'nohup sleep 308 >/dev/null 2>&1 &\r' });
    const job = await waitFor(() => processTree(server.pid).find((pid) => commandLine(pid)[0] === 'sleep'), { what: 'the job' });
    cleanup.push(() => isAlive(job) && process.kill(job, 'SIGKILL'));
    process.kill(server.pid, 'SIGKILL');
    // The first tab's terminal closes with the server, so its shell hangs up.
    await expectAllGoneWithin([shell], 5000);
  });

  it('exits at once when the parent named at launch is not running', async () => {
    const parent = spawn('true');
    await new Promise((resolve) => parent.once('exit', resolve));
    const started = startCompanion({ parentPid: parent.pid });
    started.then((server) => cleanup.push(() => server.stop()), () => {});
    await expect(started).rejects.toThrow(/exited early/);
  });
});
