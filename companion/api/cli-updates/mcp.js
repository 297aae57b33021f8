// Registering an MCP server with each installed AI tool: through the tool's
// own `mcp add` where it has one, else by an edit of its configuration file.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { editJsonFile, editTomlTable } from './config-edit.js';
import { commandText, findOnPath, runProgram } from './run.js';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// The stdio entry of our own MCP server; it finds the running companion server by itself.
export const MCP_STDIO_ENTRY = path.join(repoRoot, 'companion', 'mcp-stdio.js');
export const MCP_NAME = 'orvexline';

const ADD_TIMEOUT_MS = 30_000;

/** How each tool takes an MCP server: {command} or {file(home), format}. */
export const MCP_TARGETS = {
  claude: {
    add: ({ name, command, args }) => [['mcp', 'remove', '--scope', 'user', name], ['mcp', 'add', '--scope', 'user', name, '--', command, ...args]],
    remove: ({ name }) => [['mcp', 'remove', '--scope', 'user', name]],
  },
  gemini: {
    // Arguments go after "--", so one such as "-y" is not read as gemini's own option.
    add: ({ name, command, args }) => [['mcp', 'remove', '--scope', 'user', name], ['mcp', 'add', '--scope', 'user', name, command, ...(args.length ? ['--', ...args] : [])]],
    remove: ({ name }) => [['mcp', 'remove', '--scope', 'user', name]],
  },
  codex: {
    file: (home) => path.join(home, '.codex', 'config.toml'),
    edit: (file, { name, command, args }, opts) => editTomlTable(file, 'mcp_servers', name, command === undefined ? undefined : { command, args }, opts),
  },
  opencode: {
    file: (home) => path.join(home, '.config', 'opencode', 'opencode.json'),
    edit: (file, { name, command, args }, opts) =>
      editJsonFile(file, ['mcp', name], command === undefined ? undefined : { type: 'local', command: [command, ...args], enabled: true }, opts),
  },
  copilot: {
    file: (home) => path.join(home, '.copilot', 'mcp-config.json'),
    edit: (file, { name, command, args }, opts) =>
      editJsonFile(file, ['mcpServers', name], command === undefined ? undefined : { type: 'local', command, args, tools: ['*'] }, opts),
  },
};

const lastLine = (text) => (text ?? '').trim().split('\n').pop() ?? '';

/**
 * Adds (server with `command`) or removes (server without) one MCP server in
 * one tool. With `replace` false an entry of the same name that is not ours
 * is left alone and the add fails. Answers {agent, ok, skipped, detail, error}.
 */
export async function applyMcpServer(agent, server, { home, env, replace = true }) {
  const target = MCP_TARGETS[agent];
  const exe = findOnPath(agent, env.PATH);
  if (!target) return { agent, ok: false, error: `unknown agent ${agent}` };
  if (!exe) return { agent, ok: false, skipped: true, error: 'not installed' };
  if (target.file) {
    const file = target.file(home);
    try {
      const r = target.edit(file, server, { home, keepOthers: !replace });
      const shown = file.replace(home + path.sep, '~/');
      return r.ok ? { agent, ok: true, detail: r.changed ? `wrote ${shown}` : `${shown} already up to date` } : { agent, ok: false, error: r.error };
    } catch (err) {
      return { agent, ok: false, error: `could not write ${file}: ${err.message}` };
    }
  }
  let steps = server.command === undefined ? target.remove(server) : target.add(server);
  if (!replace && server.command !== undefined) steps = steps.slice(-1);
  // A remove before an add only clears an old entry: only the last step's result counts.
  let last;
  for (const args of steps) last = await runProgram(exe, args, { env, timeoutMs: ADD_TIMEOUT_MS, cwd: home });
  const cmd = commandText(agent, steps.at(-1));
  if (last.code === 0) return { agent, ok: true, detail: `$ ${cmd}` };
  return { agent, ok: false, error: `${cmd}: ${last.error || lastLine(last.stderr) || `exit ${last.code}`}` };
}

/** The "Install orvexline MCP" run: one line per tool in stdout or stderr. */
export async function installOwnMcp({ home, env }) {
  const server = { name: MCP_NAME, command: 'node', args: [MCP_STDIO_ENTRY] };
  const out = [];
  const err = [];
  const results = [];
  for (const agent of Object.keys(MCP_TARGETS)) {
    const r = await applyMcpServer(agent, server, { home, env });
    results.push(r);
    if (r.ok) out.push(`✓ ${agent}: ${r.detail}`);
    else if (r.skipped) out.push(`– ${agent}: not installed, skipped`);
    else err.push(`✗ ${agent}: ${r.error}`);
  }
  const done = results.filter((r) => r.ok).length;
  out.push(done ? `orvexline MCP registered in ${done} CLI${done === 1 ? '' : 's'}.` : 'No CLI was registered.');
  return { ok: err.length === 0 && done > 0, results, stdout: out.join('\n') + '\n', stderr: err.length ? err.join('\n') + '\n' : '' };
}
