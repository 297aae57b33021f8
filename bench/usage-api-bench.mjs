// GET /api/usage over a generated tree of Claude Code transcripts (2,000
// files, about 500 MB): the first answer's read speed against `wc -l` over the
// same files in this run, and the answer time of a poll with nothing changed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { httpRequest, startCompanion } from '../companion/tests/support.js';
import { makeTranscriptTree } from '../tests/fakes/transcripts.mjs';
import { interleave, pairRatios, percentile, table } from './pairs.mjs';

const PROJECTS = 100;
const SESSIONS = 20;
const TURNS = 40;
const PADDING = 4100;
const POLLS = 20;
const PAIRS = Number(process.env.PAIRS ?? 10);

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
// The reference: `wc -l` over the same files (as warm in the page cache as for the server).
function wcSpeed() {
  const t0 = process.hrtime.bigint();
  execFileSync('sh', ['-c', `find "$1" -name '*.jsonl' -print0 | xargs -0 wc -l | tail -1`, 'sh', root], { stdio: ['ignore', 'ignore', 'inherit'] });
  return tree.bytes / MB / (ms(t0) / 1000);
}

// The first answer of a server just started, which reads every file.
async function firstAnswerSpeed() {
  const srv = await startCompanion({ env: { HOME: home } });
  try {
    const first = await get(srv.port, '/api/usage');
    if (first.body.claude.all.totals.messages !== tree.expected.all.totals.messages) throw new Error('wrong totals');
    return first.body.scanned.bytes / MB / (first.took / 1000);
  } catch (err) {
    console.error(srv.log().slice(-3000));
    throw err;
  } finally {
    await srv.stop();
  }
}

try {
  const { measured: served, referenced: wc } = await interleave(PAIRS, firstAnswerSpeed, wcSpeed);
  const ratios = pairRatios(served, wc);

  const srv = await startCompanion({ env: { HOME: home } });
  const polls = [];
  try {
    await get(srv.port, '/api/usage');
    for (let i = 0; i < POLLS; i += 1) {
      const poll = await get(srv.port, '/api/usage');
      if (poll.body.scanned.read !== 0) throw new Error('a poll with nothing changed read a file');
      polls.push(poll.took);
    }
  } finally {
    await srv.stop();
  }
  table('model-usage totals', ['wc -l', 'server'], [
    [`first answer (MB/s, ${PAIRS} pairs)`, percentile(wc, 50).toFixed(0), percentile(served, 50).toFixed(0), ratios,
      `>= 0.50${ratios.median >= 0.5 ? ' ok' : ' MISSED'}`],
  ]);
  const median = percentile(polls, 50);
  const worst = Math.max(...polls);
  console.log(`unchanged poll: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms of ${POLLS} (target under 50 ms)`);
} finally {
  fs.rmSync(home, { recursive: true, force: true });
}
