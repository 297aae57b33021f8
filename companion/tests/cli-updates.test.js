import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BACKUP_SUFFIX, editJsonFile, editTomlTable } from '../api/cli-updates/config-edit.js';
import { MCP_STDIO_ENTRY } from '../api/cli-updates/mcp.js';
import { compareVersions, parseVersion } from '../api/cli-updates/tools.js';
import { makeNpmPrefix as makePrefix } from '../../tests/fakes/npm/prefix.mjs';
import { commandLine, httpRequest, isAlive, processTree, startCompanion, waitFor } from './support.js';

const json = (res) => JSON.parse(res.body.toString());

describe('version report and updates with a fake npm', () => {
  let prefix;
  let srv;
  const versions = async (query = '') => json(await httpRequest(srv.port, { path: `/api/cli-versions${query}`, timeout: 20000 })).versions;
  const update = (query, body = {}) =>
    httpRequest(srv.port, { method: 'POST', path: `/api/cli-update-all${query}`, body: JSON.stringify(body), headers: { 'content-type': 'application/json' }, timeout: 20000 });

  beforeAll(async () => {
    prefix = makePrefix(['claude', 'codex', 'gemini']);
    srv = await startCompanion({ env: prefix.env() });
  });
  afterAll(async () => {
    await srv?.stop();
    prefix?.remove();
  });

  it('reports installed, outdated, current, unknown-latest and missing tools', async () => {
    const v = await versions('?refresh=1');
    expect(Object.keys(v)).toEqual(['claude', 'codex', 'gemini', 'opencode', 'copilot']);
    expect(v.claude).toMatchObject({
      available: true,
      installed: '1.0.0',
      latest: '1.2.0',
      outdated: true,
      install_kind: 'npm',
      install_path: path.join(prefix.root, 'bin', 'claude'),
      update_cmd: `${path.join(prefix.root, 'bin', 'npm')} install -g @anthropic-ai/claude-code@latest`,
    });
    expect(Object.keys(v.claude.updaters)).toEqual(['npm']);
    expect(v.codex).toMatchObject({ available: true, installed: '1.0.0', latest: '1.0.0', outdated: false });
    // Not in the registry: latest unknown, said so, and not counted as outdated.
    expect(v.gemini).toMatchObject({ available: true, installed: '0.3.1', latest: '', outdated: false });
    expect(v.gemini.latest_error).toMatch(/registry not reachable: .*404/);
    expect(v.opencode).toMatchObject({ available: false, outdated: false });
    expect(v.copilot.available).toBe(false);
    const views = prefix.npmCalls().filter((c) => c.args[0] === 'view');
    expect(views.map((c) => c.args)).toContainEqual(['view', '@anthropic-ai/claude-code', 'version']);
  });

  it('answers from its last report unless asked to refresh', async () => {
    await versions('?refresh=1');
    const before = prefix.npmCalls().length;
    await versions();
    expect(prefix.npmCalls().length).toBe(before);
    await versions('?refresh=1');
    expect(prefix.npmCalls().length).toBeGreaterThan(before);
  });

  it('an update that leaves the version where it was is no success', async () => {
    prefix.setMode('nochange');
    const res = json(await update('?only=claude', { method: 'npm' }));
    expect(res.results).toHaveLength(1);
    expect(res.results[0]).toMatchObject({ key: 'claude', ok: false, changed: false, before: '1.0.0', after: '1.0.0', sameAsLatest: false, method: 'npm' });
    expect(res.results[0].warning).toBe('version still 1.0.0 after npm');
    expect(res.note).toMatch(/did not change/);
  });

  it('a failing update keeps its stderr and exit in the result', async () => {
    prefix.setMode('fail');
    const [r] = json(await update('?only=claude')).results;
    expect(r).toMatchObject({ ok: false, changed: false, warning: 'npm exited with code 1' });
    expect(r.stderr.trim().split('\n')).toHaveLength(10);
  });

  it('an update that changes the version reports before and after, and the next report is current', async () => {
    prefix.setMode('ok');
    const [r] = json(await update('?only=claude')).results;
    expect(r).toMatchObject({ key: 'claude', ok: true, changed: true, before: '1.0.0', after: '1.2.0', sameAsLatest: true, method: 'npm', warning: '' });
    expect(r.cmd).toBe(`${path.join(prefix.root, 'bin', 'npm')} install -g @anthropic-ai/claude-code@latest`);
    const installs = prefix.npmCalls().filter((c) => c.args[0] === 'install');
    expect(installs.at(-1).args).toEqual(['install', '-g', '@anthropic-ai/claude-code@latest']);
    expect((await versions()).claude).toMatchObject({ installed: '1.2.0', outdated: false });
  });

  it('"update all" with nothing outdated runs nothing and says so', async () => {
    const before = prefix.npmCalls().filter((c) => c.args[0] === 'install').length;
    const res = json(await update(''));
    expect(res.results).toEqual([]);
    expect(res.note).toBe('Nothing outdated: no update run.');
    expect(prefix.npmCalls().filter((c) => c.args[0] === 'install').length).toBe(before);
  });

  it.each([
    ['an unknown tool', '?only=vim', {}, 400],
    ['a body that is not JSON', '?only=claude', 'nope', 400],
  ])('refuses %s', async (_name, query, body, status) => {
    const res = await httpRequest(srv.port, { method: 'POST', path: `/api/cli-update-all${query}`, body: typeof body === 'string' ? body : JSON.stringify(body) });
    expect(res.status).toBe(status);
  });

  it('refuses a foreign page', async () => {
    const res = await httpRequest(srv.port, { path: '/api/cli-versions', headers: { origin: 'http://evil.test' } });
    expect(res.status).toBe(403);
  });
});

describe('a registry that does not answer', () => {
  it.each([
    ['slow', { ORVEX_FAKE_NPM_MODE: 'slow', ORVEX_CLI_REGISTRY_TIMEOUT_MS: '400' }, /did not answer within 0.4 s/],
    ['offline', { ORVEX_FAKE_NPM_MODE: 'offline' }, /registry not reachable: .*EAI_AGAIN/],
  ])('%s leaves latest unknown for each tool, the report itself answers', async (_name, extra, error) => {
    const prefix = makePrefix(['claude', 'codex']);
    const srv = await startCompanion({ env: prefix.env(extra) });
    try {
      const v = json(await httpRequest(srv.port, { path: '/api/cli-versions', timeout: 20000 })).versions;
      for (const key of ['claude', 'codex']) {
        expect(v[key]).toMatchObject({ available: true, installed: '1.0.0', latest: '', outdated: false });
        expect(v[key].latest_error).toMatch(error);
      }
    } finally {
      await srv.stop();
      prefix.remove();
    }
  });
});

describe('programs still running when the server stops', () => {
  it('go with it', async () => {
    const prefix = makePrefix(['claude']);
    const srv = await startCompanion({ env: prefix.env({ ORVEX_FAKE_NPM_MODE: 'slow', ORVEX_CLI_REGISTRY_TIMEOUT_MS: '60000' }) });
    let views = [];
    try {
      httpRequest(srv.port, { path: '/api/cli-versions', timeout: 60000 }).catch(() => {});
      views = await waitFor(
        () => {
          const found = processTree(srv.pid).filter((pid) => commandLine(pid).some((a) => a.endsWith('fake-npm.mjs')) && commandLine(pid).includes('view'));
          return found.length ? found : null;
        },
        { what: 'the npm view in flight' },
      );
      await srv.stop();
      await waitFor(() => views.every((pid) => !isAlive(pid)), { what: 'npm view to end with the server' });
    } finally {
      await srv.stop();
      for (const pid of views) if (isAlive(pid)) process.kill(pid, 'SIGKILL');
      prefix.remove();
    }
  });
});

describe('POST /api/mcp-install in a temporary HOME', () => {
  let prefix;
  let srv;
  const file = (rel) => path.join(srv.home, rel);
  const install = async () => json(await httpRequest(srv.port, { method: 'POST', path: '/api/mcp-install', body: '{}', timeout: 20000 }));
  const userToml = '# my settings\nmodel = "o3"   # keep this\n\n[mcp_servers.files]\ncommand = "files-mcp"\nargs = ["--root", "/x"]\n\n[profiles.fast]\nmodel = "o4-mini"\n';
  const userCopilot = '{\n\t"mcpServers": {\n\t\t"other": { "command": "x" }\n\t},\n\t"theme": "dark"\n}\n';

  beforeAll(async () => {
    prefix = makePrefix(['claude', 'codex', 'gemini', 'opencode', 'copilot']);
    srv = await startCompanion({ env: prefix.env() });
  });
  afterAll(async () => {
    await srv?.stop();
    prefix?.remove();
  });

  it('registers through the tools’ own commands and careful edits, keeping the user’s entries', async () => {
    fs.mkdirSync(file('.codex'), { recursive: true });
    fs.writeFileSync(file('.codex/config.toml'), userToml);
    fs.mkdirSync(file('.copilot'), { recursive: true });
    fs.writeFileSync(file('.copilot/mcp-config.json'), userCopilot);
    const res = await install();
    expect(res.stderr).toBe('');
    expect(res.ok).toBe(true);
    expect(res.stdout).toContain('✓ claude: $ claude mcp add --scope user orvexline -- node');
    expect(res.stdout).toContain('orvexline MCP registered in 5 CLIs.');

    const mcpCalls = prefix.agentCalls().filter((c) => c.event === 'mcp');
    expect(mcpCalls.filter((c) => c.vendor === 'claude').at(-1).args).toEqual(['add', '--scope', 'user', 'orvexline', '--', 'node', MCP_STDIO_ENTRY]);
    expect(mcpCalls.filter((c) => c.vendor === 'gemini').at(-1).args).toEqual(['add', '--scope', 'user', 'orvexline', 'node', '--', MCP_STDIO_ENTRY]);

    const toml = fs.readFileSync(file('.codex/config.toml'), 'utf8');
    expect(toml.startsWith(userToml)).toBe(true);
    expect(toml.slice(userToml.length)).toBe(`\n[mcp_servers.orvexline]\ncommand = "node"\nargs = [ "${MCP_STDIO_ENTRY}" ]\n`);
    expect(fs.readFileSync(file(`.codex/config.toml${BACKUP_SUFFIX}`), 'utf8')).toBe(userToml);

    const copilot = fs.readFileSync(file('.copilot/mcp-config.json'), 'utf8');
    expect(copilot).toContain('\t\t"other": { "command": "x" },\n');
    expect(JSON.parse(copilot)).toEqual({
      mcpServers: { other: { command: 'x' }, orvexline: { type: 'local', command: 'node', args: [MCP_STDIO_ENTRY], tools: ['*'] } },
      theme: 'dark',
    });
    expect(JSON.parse(fs.readFileSync(file('.config/opencode/opencode.json'), 'utf8'))).toEqual({
      mcp: { orvexline: { type: 'local', command: ['node', MCP_STDIO_ENTRY], enabled: true } },
    });
  });

  it('a second install changes no file', async () => {
    const before = fs.readFileSync(file('.codex/config.toml'), 'utf8');
    const res = await install();
    expect(res.stdout).toContain('✓ codex: ~/.codex/config.toml already up to date');
    expect(fs.readFileSync(file('.codex/config.toml'), 'utf8')).toBe(before);
  });

  it.each([
    ['codex', '.codex/config.toml', '[mcp_servers\ncommand = "x"\n', /✗ codex: ~\/\.codex\/config\.toml is not valid TOML .*; left unchanged/],
    ['copilot', '.copilot/mcp-config.json', '{ "mcpServers": { "a": 1, } ', /✗ copilot: ~\/\.copilot\/mcp-config\.json is not valid JSON .*; left unchanged/],
  ])('refuses a broken %s file and leaves it as it is, the others still registered', async (_agent, rel, broken, message) => {
    fs.rmSync(file(rel + BACKUP_SUFFIX), { force: true });
    fs.writeFileSync(file(rel), broken);
    const res = await install();
    expect(res.ok).toBe(false);
    expect(res.stderr).toMatch(message);
    expect(res.stdout).toContain('✓ opencode');
    expect(fs.readFileSync(file(rel), 'utf8')).toBe(broken);
    expect(fs.existsSync(file(rel + BACKUP_SUFFIX))).toBe(false);
    expect(fs.readdirSync(path.dirname(file(rel))).filter((n) => n.endsWith('.tmp'))).toEqual([]);
  });
});

describe('configuration edits', () => {
  let dir;
  beforeAll(() => (dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-config-edit-'))));
  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

  it.each([
    ['JSON with two-space indent', 'a.json', '{\n  "theme": "dark",\n  "mcpServers": {\n    "x": {"command": "y"}\n  }\n}\n', ['mcpServers', 'orvexline']],
    ['JSON without the parent object', 'b.json', '{\n    "theme": "dark"\n}', ['mcp', 'orvexline']],
    ['JSON with CRLF lines', 'c.json', '{\r\n  "a": [1, 2],\r\n  "mcpServers": {\r\n    "x": { "command": "y" }\r\n  }\r\n}\r\n', ['mcpServers', 'orvexline']],
  ])('%s: add then remove gives back the same bytes', (_name, name, original, keys) => {
    const f = path.join(dir, name);
    fs.writeFileSync(f, original);
    expect(editJsonFile(f, keys, { command: 'node', args: ['/e.js'] })).toMatchObject({ ok: true, changed: true });
    expect(keys.reduce((n, k) => n[k], JSON.parse(fs.readFileSync(f, 'utf8')))).toEqual({ command: 'node', args: ['/e.js'] });
    expect(editJsonFile(f, keys, undefined)).toMatchObject({ ok: true, changed: true });
    const back = fs.readFileSync(f, 'utf8');
    // Removing what we added may leave an emptied parent object; everything else is the user's.
    expect(JSON.parse(back)).toEqual({ ...JSON.parse(original), ...(keys[0] in JSON.parse(original) ? {} : { [keys[0]]: {} }) });
    if (keys[0] in JSON.parse(original)) expect(back).toBe(original);
  });

  it.each([
    ['a table among others', 'a.toml', '# top\nmodel = "o3"\n\n[mcp_servers.a]\ncommand = "a"\n\n[profiles.x]\nk = 1\n'],
    ['an empty file', 'b.toml', ''],
    ['CRLF lines', 'c.toml', 'model = "o3"\r\n\r\n[mcp_servers.a]\r\ncommand = "a"\r\n'],
  ])('TOML, %s: add then remove gives back the same bytes', (_name, name, original) => {
    const f = path.join(dir, name);
    fs.writeFileSync(f, original);
    expect(editTomlTable(f, 'mcp_servers', 'orvexline', { command: 'node', args: ['/e.js'], env: { A: '1' } })).toMatchObject({ ok: true, changed: true });
    expect(fs.readFileSync(f, 'utf8').startsWith(original)).toBe(true);
    expect(editTomlTable(f, 'mcp_servers', 'orvexline', undefined)).toMatchObject({ ok: true, changed: true });
    expect(fs.readFileSync(f, 'utf8')).toBe(original);
  });

  it('replaces our own table in place, with its sub-tables, and keeps what follows', () => {
    const f = path.join(dir, 'in-place.toml');
    const original = '[mcp_servers.orvexline]\ncommand = "old"\n\n[mcp_servers.orvexline.env]\nX = "1"\n\n# next\n[profiles.x]\nk = 1\n';
    fs.writeFileSync(f, original);
    expect(editTomlTable(f, 'mcp_servers', 'orvexline', { command: 'node', args: [] })).toMatchObject({ ok: true, changed: true });
    expect(fs.readFileSync(f, 'utf8')).toBe('[mcp_servers.orvexline]\ncommand = "node"\nargs = []\n\n# next\n[profiles.x]\nk = 1\n');
  });

  it('refuses an entry written inline rather than rewriting it', () => {
    const f = path.join(dir, 'inline.toml');
    const original = 'mcp_servers = { orvexline = { command = "x" } }\n';
    fs.writeFileSync(f, original);
    expect(editTomlTable(f, 'mcp_servers', 'orvexline', { command: 'node', args: [] })).toMatchObject({ ok: false });
    expect(fs.readFileSync(f, 'utf8')).toBe(original);
  });
});

describe('version texts', () => {
  it.each([
    ['1.0.58 (Claude Code)', '1.0.58'],
    ['codex-cli 0.20.0', '0.20.0'],
    ['v0.15.0-beta.2\n', '0.15.0-beta.2'],
    ['no number', ''],
  ])('%s → %s', (text, version) => expect(parseVersion(text)).toBe(version));

  it.each([
    ['1.0.0', '1.2.0', -1],
    ['1.10.0', '1.9.9', 1],
    ['2.0.0-beta.1', '2.0.0', -1],
    ['2.0.0', '2.0.0', 0],
  ])('%s vs %s', (a, b, order) => expect(compareVersions(a, b)).toBe(order));
});
