// Installing catalogue items into the AI tools, and the manifest of what this
// program installed, so "Installed" lists only our own entries and "Remove"
// takes out only what we put in.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { applyMcpServer } from '../cli-updates/mcp.js';
import { findOnPath, runProgram } from '../cli-updates/run.js';

export const AGENTS = ['claude', 'codex', 'gemini', 'opencode'];
const EXTENSION_TIMEOUT_MS = 120_000;
const SERVER_NAME = /^[a-z0-9][a-z0-9_-]{0,63}$/;

/** The entry name in the tools' configurations: the item name's last part. */
export function serverName(itemName) {
  const last = String(itemName).split('/').pop() ?? '';
  const name = last.toLowerCase().replace(/[^a-z0-9_-]+/g, '-').replace(/^[-_]+|[-_]+$/g, '').slice(0, 64);
  return SERVER_NAME.test(name) ? name : '';
}

function startCommand(pkg) {
  if (pkg.type === 'npm') return { command: 'npx', args: ['-y', pkg.version ? `${pkg.name}@${pkg.version}` : pkg.name] };
  return { command: 'uvx', args: [pkg.version ? `${pkg.name}==${pkg.version}` : pkg.name] };
}

export function createInstalls({ home, env, catalog }) {
  const file = path.join(home, '.orvexline', 'forge', 'installed.json');
  let queue = Promise.resolve();
  const serial = (work) => {
    const run = queue.then(work, work);
    queue = run.catch(() => {});
    return run;
  };

  function readManifest() {
    try {
      const data = JSON.parse(fs.readFileSync(file, 'utf8'));
      if (data && typeof data.items === 'object' && !Array.isArray(data.items)) return data;
    } catch {
      // none yet
    }
    return { items: {} };
  }

  function writeManifest(data) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const temp = `${file}.${crypto.randomBytes(6).toString('hex')}.tmp`;
    fs.writeFileSync(temp, JSON.stringify(data, null, 2) + '\n');
    fs.renameSync(temp, file);
  }

  const installed = (agent) => Boolean(findOnPath(agent, env.PATH));

  async function installInto(agent, item, entry) {
    if (item.kind === 'mcp') {
      if (!item.package) return { agent, ok: false, error: 'the catalog lists no package to start' };
      const r = await applyMcpServer(agent, { name: entry, ...startCommand(item.package) }, { home, env, replace: false });
      return { agent, ok: r.ok, error: r.ok ? '' : r.error };
    }
    if (item.kind === 'gemini-extension') {
      if (agent !== 'gemini') return { agent, ok: false, error: 'Gemini extensions install into Gemini only' };
      if (!catalog.isGithubRepo(item.repo)) return { agent, ok: false, error: 'the extension has no GitHub repository' };
      const r = await runProgram(findOnPath('gemini', env.PATH), ['extensions', 'install', item.repo], { env, timeoutMs: EXTENSION_TIMEOUT_MS, cwd: home });
      return { agent, ok: r.code === 0, error: r.code === 0 ? '' : (r.error || r.stderr.trim().split('\n').pop() || `exit ${r.code}`) };
    }
    return { agent, ok: false, error: 'skills are not installed automatically; copy it from its repository' };
  }

  async function removeFrom(agent, record) {
    if (record.kind === 'mcp') {
      const r = await applyMcpServer(agent, { name: record.server }, { home, env });
      return { agent, ok: r.ok, error: r.ok ? '' : r.error };
    }
    if (record.kind === 'gemini-extension' && agent === 'gemini') {
      const exe = findOnPath('gemini', env.PATH);
      if (!exe) return { agent, ok: false, error: 'not installed' };
      const r = await runProgram(exe, ['extensions', 'uninstall', record.server], { env, timeoutMs: EXTENSION_TIMEOUT_MS, cwd: home });
      return { agent, ok: r.code === 0, error: r.code === 0 ? '' : (r.stderr.trim().split('\n').pop() || `exit ${r.code}`) };
    }
    return { agent, ok: true, error: '' };
  }

  function targetsOf(targets, kind) {
    const asked = Array.isArray(targets) ? targets : [];
    let agents = asked.includes('all') ? AGENTS.filter(installed) : asked.filter((a) => AGENTS.includes(a));
    if (asked.includes('all') && kind === 'gemini-extension') agents = agents.filter((a) => a === 'gemini');
    return agents;
  }

  function install(body) {
    return serial(async () => {
      const sent = body?.item;
      if (!sent || typeof sent.name !== 'string') return { ok: false, error: 'no catalog item' };
      // Only the server's own record of the item is used: nothing the page sends is run.
      const item = await catalog.find(sent.name, typeof sent.kind === 'string' ? sent.kind : '');
      if (!item) return { ok: false, error: 'unknown catalog item' };
      const agents = targetsOf(body.targets, item.kind);
      if (!agents.length) return { ok: false, error: 'no installed agent to install into' };
      const entry = item.kind === 'gemini-extension' ? serverName(item.repo) : serverName(item.name);
      if (!entry) return { ok: false, error: 'the item name cannot name a configuration entry' };
      const manifest = readManifest();
      const known = manifest.items[item.name];
      const results = [];
      for (const agent of agents) {
        if (known?.agents?.[agent]?.ok) results.push({ agent, ok: true, error: '' });
        else results.push(await installInto(agent, item, entry));
      }
      if (results.some((r) => r.ok)) {
        const agentsState = { ...(known?.agents ?? {}) };
        for (const r of results) agentsState[r.agent] = r.ok ? { ok: true } : { ok: false, error: r.error };
        manifest.items[item.name] = { title: item.name, kind: item.kind, repo: item.repo, server: entry, agents: agentsState, at: new Date().toISOString() };
        writeManifest(manifest);
      }
      return { ok: results.every((r) => r.ok), results };
    });
  }

  function remove(body) {
    return serial(async () => {
      const name = body?.name;
      const manifest = readManifest();
      const record = typeof name === 'string' ? manifest.items[name] : undefined;
      if (!record) return { ok: false, error: 'not installed by Rivar' };
      const asked = Array.isArray(body.targets) ? body.targets : ['all'];
      const results = [];
      for (const [agent, state] of Object.entries(record.agents ?? {})) {
        if (!asked.includes('all') && !asked.includes(agent)) continue;
        const r = state.ok ? await removeFrom(agent, record) : { agent, ok: true, error: '' };
        results.push(r);
        if (r.ok) delete record.agents[agent];
      }
      if (!Object.keys(record.agents ?? {}).length) delete manifest.items[name];
      writeManifest(manifest);
      const failed = results.filter((r) => !r.ok);
      return failed.length ? { ok: false, error: failed.map((r) => `${r.agent}: ${r.error}`).join(', '), results } : { ok: true, results };
    });
  }

  function skillsOf(agent) {
    const dir = { claude: path.join(home, '.claude', 'skills'), codex: path.join(home, '.codex', 'skills'), gemini: path.join(home, '.gemini', 'skills') }[agent];
    if (!dir) return [];
    try {
      return fs
        .readdirSync(dir, { withFileTypes: true })
        .filter((d) => d.isDirectory() && fs.existsSync(path.join(dir, d.name, 'SKILL.md')))
        .map((d) => d.name)
        .sort();
    } catch {
      return [];
    }
  }

  function list() {
    const manifest = readManifest();
    const managed = {};
    for (const [name, r] of Object.entries(manifest.items)) {
      managed[name] = { title: r.title, kind: r.kind, repo: r.repo, agents: r.agents ?? {} };
    }
    const configs = {};
    const skills = {};
    for (const agent of AGENTS) {
      const available = installed(agent);
      configs[agent] = { available, managed: Object.values(manifest.items).filter((r) => r.agents?.[agent]?.ok).length };
      skills[agent] = { available, installed: available ? skillsOf(agent) : [] };
    }
    return { ok: true, managed, configs, skills };
  }

  return { install, remove, list };
}
