// The five AI command-line tools as the update panel sees them: where each is,
// its version, how it was installed, how it can be updated, and the latest
// version its package registry knows.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { commandText, findOnPath, runProgram } from './run.js';

export const CLI_TOOLS = {
  claude: { npm: '@anthropic-ai/claude-code', brew: { name: 'claude-code', cask: true }, self: ['update'], standalone: ['.local/share/claude', '.claude/local'] },
  codex: { npm: '@openai/codex', brew: { name: 'codex', cask: false }, standalone: [] },
  gemini: { npm: '@google/gemini-cli', brew: { name: 'gemini-cli', cask: false }, standalone: [] },
  opencode: { npm: 'opencode-ai', brew: { name: 'opencode', cask: false }, self: ['upgrade'], standalone: ['.opencode'] },
  copilot: { npm: '@github/copilot', brew: { name: 'copilot-cli', cask: true }, standalone: [] },
};

const VERSION = /\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?/;

export function parseVersion(text) {
  return VERSION.exec(text ?? '')?.[0] ?? '';
}

/** -1, 0 or 1; a pre-release sorts before its release. */
export function compareVersions(a, b) {
  const split = (v) => {
    const [main, pre = ''] = v.split('-', 2);
    return { nums: main.split('.').map(Number), pre };
  };
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < 3; i += 1) {
    if ((x.nums[i] ?? 0) !== (y.nums[i] ?? 0)) return (x.nums[i] ?? 0) < (y.nums[i] ?? 0) ? -1 : 1;
  }
  if (x.pre === y.pre) return 0;
  if (!x.pre) return 1;
  if (!y.pre) return -1;
  return x.pre < y.pre ? -1 : 1;
}

const inside = (file, dir) => {
  const rel = path.relative(dir, file);
  return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel);
};

function realPath(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return file;
  }
}

/**
 * What the server knows of the environment once per report: the npm and brew
 * programs and their global folders.
 */
export async function probeManagers({ env, timeoutMs }) {
  const npm = findOnPath('npm', env.PATH);
  const brew = findOnPath('brew', env.PATH);
  let npmPrefix = '';
  if (npm) {
    const r = await runProgram(npm, ['prefix', '-g'], { env, timeoutMs });
    if (r.code === 0) npmPrefix = r.stdout.trim();
  }
  const brewPrefix = brew ? env.HOMEBREW_PREFIX || path.dirname(path.dirname(realPath(brew))) : '';
  return { npm, brew, npmPrefix, brewPrefix };
}

export function installKind(spec, file, { home, npmPrefix, brewPrefix }) {
  const real = realPath(file);
  const places = [file, real];
  if (npmPrefix && places.some((p) => inside(p, path.join(npmPrefix, 'bin')) || inside(p, path.join(npmPrefix, 'lib', 'node_modules')))) return 'npm';
  if (brewPrefix && places.some((p) => inside(p, brewPrefix))) return 'brew';
  if (spec.standalone.some((dir) => places.some((p) => inside(p, path.join(home, dir))))) return 'standalone';
  return 'unknown';
}

/** The update methods that apply, the install's own first: method → {file, args}. */
export function updaters(key, spec, kind, file, managers) {
  const methods = {};
  const npm = () => managers.npm && (methods.npm = { file: managers.npm, args: ['install', '-g', `${spec.npm}@latest`] });
  const brew = () =>
    managers.brew && (methods.brew = { file: managers.brew, args: ['upgrade', ...(spec.brew.cask ? ['--cask'] : []), spec.brew.name] });
  const self = () => spec.self && (methods.self = { file, args: spec.self });
  if (kind === 'brew') brew();
  if (kind === 'standalone') self();
  npm();
  if (kind !== 'brew' && kind !== 'unknown') brew();
  if (kind !== 'standalone' && kind !== 'npm') self();
  return methods;
}

/** The latest version from the registry of the install's own method: {latest, error}. */
export async function latestVersion(spec, kind, managers, { env, timeoutMs }) {
  if (kind === 'brew' && managers.brew) {
    const r = await runProgram(managers.brew, ['info', '--json=v2', ...(spec.brew.cask ? ['--cask'] : []), spec.brew.name], { env, timeoutMs });
    if (r.code !== 0) return { latest: '', error: `brew: ${r.error || lastLine(r.stderr) || `exit ${r.code}`}` };
    try {
      const info = JSON.parse(r.stdout);
      const latest = spec.brew.cask ? info.casks?.[0]?.version : info.formulae?.[0]?.versions?.stable;
      return { latest: parseVersion(String(latest ?? '')), error: latest ? '' : 'brew: no version in its answer' };
    } catch {
      return { latest: '', error: 'brew: unreadable answer' };
    }
  }
  if (!managers.npm) return { latest: '', error: 'npm not found: latest version unknown' };
  const r = await runProgram(managers.npm, ['view', spec.npm, 'version'], { env, timeoutMs });
  if (r.timedOut) return { latest: '', error: `registry did not answer within ${timeoutMs / 1000} s` };
  if (r.code !== 0) return { latest: '', error: `registry not reachable: ${lastLine(r.stderr) || r.error || `exit ${r.code}`}` };
  const latest = parseVersion(r.stdout);
  return { latest, error: latest ? '' : 'registry gave no version' };
}

export async function installedVersion(file, { env, timeoutMs }) {
  const r = await runProgram(file, ['--version'], { env, timeoutMs, cwd: os.tmpdir() });
  return parseVersion(r.stdout) || parseVersion(r.stderr);
}

function lastLine(text) {
  return (text ?? '').trim().split('\n').pop() ?? '';
}

/** One record of the version report, and what an update needs (kept apart). */
export async function toolReport(key, { env, home, managers, versionTimeoutMs, registryTimeoutMs }) {
  const spec = CLI_TOOLS[key];
  const file = findOnPath(key, env.PATH);
  if (!file) return { record: { available: false, installed: '', latest: '', outdated: false, install_kind: 'unknown', install_path: '', update_cmd: '', updaters: {} }, methods: {} };
  const kind = installKind(spec, file, { home, ...managers });
  const methods = updaters(key, spec, kind, file, managers);
  const [installed, { latest, error }] = await Promise.all([
    installedVersion(file, { env, timeoutMs: versionTimeoutMs }),
    latestVersion(spec, kind, managers, { env, timeoutMs: registryTimeoutMs }),
  ]);
  const first = Object.values(methods)[0];
  const record = {
    available: true,
    installed,
    latest,
    outdated: Boolean(installed && latest && compareVersions(installed, latest) < 0),
    install_kind: kind,
    install_path: file,
    update_cmd: first ? commandText(first.file, first.args) : '',
    updaters: Object.fromEntries(Object.entries(methods).map(([m, c]) => [m, { cmd: commandText(c.file, c.args) }])),
  };
  if (error) record.latest_error = error;
  if (!installed) record.installed_error = 'no version from --version';
  return { record, methods };
}
