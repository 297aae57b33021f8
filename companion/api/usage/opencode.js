// OpenCode's own totals, as its `stats` command prints them, when the CLI is
// on PATH. The figures are passed on as the tool writes them.
import { execFile } from 'node:child_process';
import { findOnPath } from '../../programs.js';

const RUN_TIMEOUT_MS = 10_000;

const FIELDS = [
  ['total_cost', /total\s+cost/i],
  ['avg_day', /avg\s*(?:cost\s*)?\/\s*day|average\s+per\s+day/i],
  ['sessions', /^sessions$/i],
  ['messages', /^messages$/i],
  ['days', /^days$/i],
  ['input', /^input(?:\s+tokens)?$/i],
  ['output', /^output(?:\s+tokens)?$/i],
  ['cache_read', /^cache\s+read$/i],
  ['cache_write', /^cache\s+write$/i],
];

/** Label and value pairs of the table `opencode stats` prints ("│Total Cost   $1.23 │"). */
export function parseStats(text) {
  const out = {};
  const clean = String(text).replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '');
  for (const raw of clean.split(/\r?\n/)) {
    const line = raw.replace(/[│┃|]/g, ' ').trim();
    const m = /^(.+?)\s{2,}(\S.*)$/.exec(line);
    if (!m) continue;
    const label = m[1].trim();
    const value = m[2].trim();
    for (const [key, re] of FIELDS) {
      if (out[key] === undefined && re.test(label)) {
        out[key] = value;
        break;
      }
    }
  }
  return Object.keys(out).length ? out : null;
}

/** Runs `opencode stats`; null when the CLI is missing, fails or prints no table. */
export function readOpencodeStats(pathVar = process.env.PATH) {
  const bin = findOnPath('opencode', pathVar);
  if (!bin) return Promise.resolve(null);
  return new Promise((resolve) => {
    execFile(bin, ['stats'], { timeout: RUN_TIMEOUT_MS, maxBuffer: 1024 * 1024, env: { ...process.env, NO_COLOR: '1' } }, (err, stdout) => {
      resolve(err ? null : parseStats(stdout));
    });
  });
}
