// A global npm prefix in a temporary folder: the named fake agents linked into
// its bin/ (as npm links what it installs) beside the fake npm, and the
// environment that makes the fake npm answer for it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const fakes = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const FAKE_LATEST = { '@anthropic-ai/claude-code': '1.2.0', '@openai/codex': '1.0.0', 'opencode-ai': '0.9.0', '@github/copilot': '0.0.400' };

export function makeNpmPrefix(tools) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-npm-prefix-'));
  fs.mkdirSync(path.join(root, 'bin'));
  fs.mkdirSync(path.join(root, 'versions'));
  for (const tool of tools) fs.symlinkSync(path.join(fakes, 'agents', 'bin', tool), path.join(root, 'bin', tool));
  fs.symlinkSync(path.join(fakes, 'npm', 'bin', 'npm'), path.join(root, 'bin', 'npm'));
  const readLines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  const prefix = {
    root,
    npmLog: path.join(root, 'npm.log'),
    agentLog: path.join(root, 'agents.log'),
    modeFile: path.join(root, 'npm-mode'),
    /** The server's environment: only this prefix and the system on PATH. */
    env: (extra = {}) => ({
      PATH: `${path.join(root, 'bin')}:/usr/bin:/bin`,
      ORVEX_FAKE_NPM_PREFIX: root,
      ORVEX_FAKE_NPM_LATEST: JSON.stringify(FAKE_LATEST),
      ORVEX_FAKE_NPM_LOG: path.join(root, 'npm.log'),
      ORVEX_FAKE_NPM_MODE_FILE: path.join(root, 'npm-mode'),
      ORVEX_FAKE_VERSION_DIR: path.join(root, 'versions'),
      ORVEX_FAKE_LOG: path.join(root, 'agents.log'),
      ORVEX_FAKE_CLAUDE_VERSION: '1.0.0',
      ORVEX_FAKE_CODEX_VERSION: '1.0.0',
      ORVEX_FAKE_GEMINI_VERSION: '0.3.1',
      ...extra,
    }),
    npmCalls: () => readLines(prefix.npmLog),
    agentCalls: () => readLines(prefix.agentLog),
    setMode: (mode) => fs.writeFileSync(prefix.modeFile, mode),
    remove: () => fs.rmSync(root, { recursive: true, force: true }),
  };
  return prefix;
}
