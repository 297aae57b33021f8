#!/usr/bin/env node
// Stand-in for the AI command-line agents (claude, codex, gemini, opencode,
// copilot). It is started through the small wrappers in bin/, which name the
// vendor; what each vendor prints lives in vendors.mjs.
//
// Environment (all optional):
//   ORVEX_FAKE_LOG       file that gets one JSON line per start, turn and key
//   ORVEX_FAKE_SCENARIO  name of a scenario in vendors.mjs (default "ready")
//   ORVEX_FAKE_DELAY_MS  wait before the start screen (default 200)
//   ORVEX_FAKE_<VENDOR>_SCENARIO / _DELAY_MS  the same for one vendor only
//   ORVEX_FAKE_MCP       what a "team" agent does through the MCP server when a
//                        turn names its room: "post", or "artifact" (save a
//                        file, then post about it); the server is found through
//                        the port file under HOME, as a registered agent would
//   ORVEX_FAKE_ARENA     what an "arena" agent does with a prompt that names a
//                        contest and slot: "deliver" (default: push its
//                        artifact through arena_push_artifact), "stall" (print
//                        a rate-limit error and go quiet) or "none"
//   ORVEX_FAKE_<VENDOR>_ARTIFACT  what it delivers: html, svg, md or code
//   ORVEX_FAKE_WORK_MS   how long that work takes (default 0)
//   ORVEX_FAKE_<VENDOR>_VERSION  what `--version` prints (default 1.0.0)
//   ORVEX_FAKE_VERSION_DIR  a folder where the fake npm records installs: a
//                        file named after the vendor overrides the version
//
// `--version` and `mcp …` answer at once and end, as the real tools do.
//
// It reads the terminal raw: a pasted multi-line prompt followed by Enter is
// one turn; Ctrl+C twice or Ctrl+D ends it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { vendors } from './vendors.mjs';

const vendor = process.env.ORVEX_FAKE_VENDOR || process.argv[2];
const args = process.argv.slice(3);
const spec = vendors[vendor];
if (!spec) {
  process.stderr.write(`agent-cli: unknown vendor ${vendor}\n`);
  process.exit(2);
}
const upper = vendor.toUpperCase();
const env = (name, fallback) => process.env[`ORVEX_FAKE_${upper}_${name}`] ?? process.env[`ORVEX_FAKE_${name}`] ?? fallback;
const scenarioName = env('SCENARIO', 'ready');
const scenario = spec.scenarios[scenarioName];
if (!scenario) {
  process.stderr.write(`agent-cli: ${vendor} has no scenario ${scenarioName}\n`);
  process.exit(2);
}

export function log(event, fields = {}) {
  const file = process.env.ORVEX_FAKE_LOG;
  if (!file) return;
  fs.appendFileSync(file, JSON.stringify({ vendor, pid: process.pid, at: Date.now(), event, ...fields }) + '\n');
}

// Writes the text in pieces, cutting inside escape sequences on purpose: real
// tools do not keep a sequence within one write.
function write(text) {
  if (!text) return;
  const step = 7;
  for (let i = 0; i < text.length; i += step) process.stdout.write(text.slice(i, i + step));
}

// One call of a tool of the companion server's MCP server over HTTP, with the
// SDK's client; logged with its answer.
async function callMcp(name, toolArgs) {
  const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
  const { StreamableHTTPClientTransport } = await import('@modelcontextprotocol/sdk/client/streamableHttp.js');
  const home = process.env.HOME || os.homedir();
  const { port, token } = JSON.parse(fs.readFileSync(path.join(home, '.orvexline', 'mcp-port.json'), 'utf8'));
  const client = new Client({ name: `fake-${vendor}`, version: '1' });
  const requestInit = { headers: token ? { 'X-Orvex-Token': token } : {} };
  await client.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/api/mcp`), { requestInit }));
  try {
    const result = await client.callTool({ name, arguments: toolArgs });
    log('mcp', { tool: name, isError: result.isError === true, text: result.content?.[0]?.text ?? '' });
    return result;
  } finally {
    await client.close();
  }
}

if (args[0] === '--version') {
  let version = env('VERSION', '1.0.0');
  const dir = process.env.ORVEX_FAKE_VERSION_DIR;
  if (dir) {
    try {
      version = fs.readFileSync(`${dir}/${vendor}`, 'utf8').trim();
    } catch {
      // nothing installed through the fake npm yet
    }
  }
  log('version', { version });
  process.stdout.write(spec.versionLine ? spec.versionLine(version) : `${version}\n`);
  process.exit(0);
}
if (args[0] === 'mcp') {
  // `mcp add|remove …`: recorded; ORVEX_FAKE_<VENDOR>_MCP=fail makes it fail.
  log('mcp', { args: args.slice(1) });
  if (env('MCP', 'ok') === 'fail') {
    process.stderr.write(`${vendor}: could not write the MCP configuration\n`);
    process.exit(1);
  }
  process.stdout.write(args[1] === 'add' ? `Added MCP server ${args.find((a, i) => i > 1 && !a.startsWith('-')) ?? ''}\n` : '\n');
  process.exit(0);
}

const ctx = { vendor, args, write, log, env, callMcp, exit: (code = 0) => finish(code) };
// Listings the companion server runs by itself (`opencode models`, `ollama
// list`, `opencode stats`) are logged apart from the sessions a user or a
// launch starts.
const oneShot = ['models', 'list', 'stats'].includes(args[0]);
log(oneShot ? 'command' : 'start', { args, scenario: scenarioName, cwd: process.cwd() });

let turn = '';
let interrupts = 0;
let started = false;
function finish(code) {
  log('exit', { code });
  if (process.stdin.isTTY) process.stdin.setRawMode(false);
  process.exit(code);
}

function onTurn(text) {
  // An Enter on an empty line starts no turn, as in the real tools.
  if (text.trim() === '') return;
  log('turn', { text });
  const reply = scenario.onTurn?.(text, ctx);
  if (typeof reply === 'string') write(reply);
}

if (process.stdin.isTTY) process.stdin.setRawMode(true);
process.stdin.setEncoding('utf8');
process.stdin.on('data', (data) => {
  log('input', { data });
  // Bracketed paste markers are not part of the prompt.
  const clean = data.replace(/\x1b\[20[01]~/g, '');
  for (const ch of clean) {
    // A start-up question takes its keys before anything else does.
    if (started && scenario.onKey) {
      const answer = scenario.onKey(ch, ctx);
      if (typeof answer === 'string') {
        write(answer);
        continue;
      }
    }
    if (ch === '\x03') {
      if (++interrupts >= 2) return finish(130);
      write('\r\n(press Ctrl+C again to exit)\r\n');
      continue;
    }
    interrupts = 0;
    if (ch === '\x04') return finish(0);
    // Escape leaves the input line empty, as in the tools that take it so.
    if (ch === '\x1b' && scenario.escapeClears) {
      turn = '';
      continue;
    }
    if (ch === '\r') {
      const text = turn;
      turn = '';
      if (started) onTurn(text);
      continue;
    }
    turn += ch;
  }
});
process.stdin.on('end', () => finish(0));

setTimeout(() => {
  started = true;
  write(scenario.start?.(ctx) ?? '');
}, Number(env('DELAY_MS', '200')));
