#!/usr/bin/env node
// Stand-in for npm: `view <package> version`, `install -g <package>@<tag>`,
// `prefix -g` and `root -g`, against a registry given in the environment.
//
// Environment:
//   ORVEX_FAKE_NPM_LOG       file that gets one JSON line per call ({args})
//   ORVEX_FAKE_NPM_LATEST    JSON map package → latest version; a package
//                            not in it is not found (E404)
//   ORVEX_FAKE_NPM_MODE      "ok" (default); "slow" (view and install wait
//                            ORVEX_FAKE_NPM_SLOW_MS, default 60000, first);
//                            "offline" (view cannot reach the registry);
//                            "fail" (install fails with ten lines of stderr);
//                            "nochange" (install succeeds, changes nothing)
//   ORVEX_FAKE_NPM_MODE_FILE a file whose text, when there, is the mode (so a
//                            test can switch modes under a running server)
//   ORVEX_FAKE_NPM_PREFIX    what `prefix -g` prints (root -g adds lib/node_modules)
//   ORVEX_FAKE_VERSION_DIR   an install writes the new version into <dir>/<vendor>,
//                            where the fake agents' `--version` reads it
import fs from 'node:fs';
import path from 'node:path';

const args = process.argv.slice(2);
const env = process.env;
if (env.ORVEX_FAKE_NPM_LOG) fs.appendFileSync(env.ORVEX_FAKE_NPM_LOG, JSON.stringify({ pid: process.pid, args }) + '\n');

function readMode() {
  try {
    return fs.readFileSync(env.ORVEX_FAKE_NPM_MODE_FILE, 'utf8').trim();
  } catch {
    return '';
  }
}
const mode = (env.ORVEX_FAKE_NPM_MODE_FILE && readMode()) || env.ORVEX_FAKE_NPM_MODE || 'ok';
const latest = JSON.parse(env.ORVEX_FAKE_NPM_LATEST || '{}');
// Which fake agent a package installs.
const vendorOf = {
  '@anthropic-ai/claude-code': 'claude',
  '@openai/codex': 'codex',
  '@google/gemini-cli': 'gemini',
  'opencode-ai': 'opencode',
  '@github/copilot': 'copilot',
};

function notFound(pkg) {
  process.stderr.write(`npm error code E404\nnpm error 404 Not Found - GET https://registry.npmjs.org/${pkg} - Not found\n`);
  process.exit(1);
}

function run() {
  const [command, ...rest] = args;
  const prefix = env.ORVEX_FAKE_NPM_PREFIX || '/nonexistent';
  if (command === 'prefix' && rest.includes('-g')) return console.log(prefix);
  if (command === 'root' && rest.includes('-g')) return console.log(path.join(prefix, 'lib', 'node_modules'));
  if (command === 'view') {
    const pkg = rest[0];
    if (mode === 'offline') {
      process.stderr.write('npm error code EAI_AGAIN\nnpm error request to https://registry.npmjs.org failed, reason: getaddrinfo EAI_AGAIN\n');
      process.exit(1);
    }
    if (!(pkg in latest)) notFound(pkg);
    return console.log(latest[pkg]);
  }
  if (command === 'install' || command === 'i') {
    const spec = rest.find((a) => !a.startsWith('-'));
    const pkg = spec?.replace(/(.)@[^@/]*$/, '$1');
    if (mode === 'fail') {
      for (let i = 1; i <= 10; i += 1) process.stderr.write(`npm error install step ${i} failed\n`);
      process.exit(1);
    }
    if (!(pkg in latest)) notFound(pkg);
    if (mode !== 'nochange' && env.ORVEX_FAKE_VERSION_DIR && vendorOf[pkg]) {
      fs.writeFileSync(path.join(env.ORVEX_FAKE_VERSION_DIR, vendorOf[pkg]), `${latest[pkg]}\n`);
    }
    return console.log(`\nchanged 1 package in 1s`);
  }
  process.stderr.write(`fake npm: unsupported command ${args.join(' ')}\n`);
  process.exit(1);
}

if (mode === 'slow' && ['view', 'install'].includes(args[0])) setTimeout(run, Number(env.ORVEX_FAKE_NPM_SLOW_MS || 60000));
else run();
