// GET /api/usage over a generated tree of Claude Code transcripts (2,000
// files, about 500 MB): the first answer's read speed against `wc -l` over the
// same files in this run, and the answer time of a poll with nothing changed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { httpRequest, startCompanion } from '../companion/tests/support.js';
import { makeTranscriptTree } from '../tests/fakes/transcripts.mjs';

const PROJECTS = 100;
const SESSIONS = 20;
const TURNS = 40;
const PADDING = 4100;
const POLLS = 20;

const MB = 1024 * 1024;
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

async function get(port, urlPath) {
  const t0 = process.hrtime.bigint();
  const res = await httpRequest(port, { path: urlPath, timeout: 120000 });
  if (res.status !== 200) throw new Error(`${urlPath} answered ${res.status}`);
  return { took: ms(t0), body: JSON.parse(res.body.toString()) };
}

// The tree is made before the server starts: making it blocks this process
// for longer than the server keeps an idle connection.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-usage-bench-'));
const root = path.join(home, '.claude', 'projects');
const tree = makeTranscriptTree(root, { projects: PROJECTS, sessions: SESSIONS, turns: TURNS, padding: PADDING });
console.log(`tree: ${tree.files.length} files, ${(tree.bytes / MB).toFixed(0)} MB`);
const srv = await startCompanion({ env: { HOME: home } });
try {
  // The reference, over the same files (as warm in the page cache as for the server).
  const t0 = process.hrtime.bigint();
  execFileSync('sh', ['-c', `find "$1" -name '*.jsonl' -print0 | xargs -0 wc -l | tail -1`, 'sh', root], { stdio: ['ignore', 'ignore', 'inherit'] });
  const wcMs = ms(t0);
  const wcSpeed = tree.bytes / MB / (wcMs / 1000);

  const first = await get(srv.port, '/api/usage');
  const read = first.body.scanned.bytes;
  if (first.body.claude.all.totals.messages !== tree.expected.all.totals.messages) throw new Error('wrong totals');
  const speed = read / MB / (first.took / 1000);

  const polls = [];
  for (let i = 0; i < POLLS; i += 1) {
    const poll = await get(srv.port, '/api/usage');
    if (poll.body.scanned.read !== 0) throw new Error('a poll with nothing changed read a file');
    polls.push(poll.took);
  }
  polls.sort((a, b) => a - b);
  const median = polls[Math.floor(polls.length / 2)];
  const worst = polls.at(-1);

  console.log(`wc -l: ${wcMs.toFixed(0)} ms, ${wcSpeed.toFixed(0)} MB/s`);
  console.log(`first answer: ${first.took.toFixed(0)} ms, ${speed.toFixed(0)} MB/s = ${(speed / wcSpeed).toFixed(2)} of wc -l (target at least 0.5)`);
  console.log(`unchanged poll: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms of ${POLLS} (target under 50 ms)`);
} catch (err) {
  console.error(srv.log().slice(-3000));
  throw err;
} finally {
  await srv.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
