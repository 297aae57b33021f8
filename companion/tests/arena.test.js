import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serveGitRepo } from '../../tests/fakes/git-http.mjs';
import { ollamaModels, opencodeModels } from '../../tests/fakes/agents/vendors.mjs';
import { readGitAddress } from '../arena/workspaces.js';
import { parseOllamaList, parseOpencodeModels } from '../arena/models.js';
import { httpRequest, startCompanion } from './support.js';

const fakeBin = path.resolve(import.meta.dirname, '../../tests/fakes/agents/bin');
const json = (res) => JSON.parse(res.body.toString());

describe('GET /api/models with the fake CLIs', () => {
  let srv;
  const get = (urlPath, headers = {}) => httpRequest(srv.port, { path: urlPath, headers });

  beforeAll(async () => {
    // Only the fakes: the real tools of the machine must not be found.
    const bin = fs.mkdtempSync(path.join(import.meta.dirname, '.arena-bin-'));
    for (const name of ['claude', 'codex', 'opencode', 'ollama']) {
      fs.writeFileSync(path.join(bin, name), `#!/bin/sh\nexec '${path.join(fakeBin, name)}' "$@"\n`, { mode: 0o755 });
    }
    srv = await startCompanion({ env: { PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`, ORVEX_FAKE_DELAY_MS: '0' } });
    fs.mkdirSync(path.join(srv.home, '.codex'));
    fs.writeFileSync(path.join(srv.home, '.codex', 'config.toml'), 'model = "gpt-5.3-codex"\n\n[profiles.fast]\nmodel = "o3"\n');
    fs.mkdirSync(path.join(srv.home, '.claude'));
    fs.writeFileSync(path.join(srv.home, '.claude', 'settings.json'), JSON.stringify({ model: 'claude-sonnet-5' }));
    srv.cleanBin = () => fs.rmSync(bin, { recursive: true, force: true });
  });
  afterAll(async () => {
    await srv?.stop();
    srv?.cleanBin();
  });

  it("lists each installed tool's models: listing commands, configured defaults, built-in lists", async () => {
    const body = json(await get('/api/models'));
    expect(body.ok).toBe(true);
    expect(Object.keys(body.vendors).sort()).toEqual(['claude', 'codex', 'ollama', 'opencode']);
    expect(body.vendors.opencode.models.map((m) => m.id)).toEqual(opencodeModels);
    expect(body.vendors.ollama.models.map((m) => m.id)).toEqual(ollamaModels);
    expect(body.vendors.ollama.source).toBe('cli');
    // The configured model is the default; one the built-in list lacks is added first.
    expect(body.vendors.codex).toMatchObject({ default: 'gpt-5.3-codex', source: 'config' });
    expect(body.vendors.codex.models.map((m) => m.id)).toEqual(['gpt-5.4', 'gpt-5.3-codex', 'gpt-5', 'o3']);
    expect(body.vendors.claude.default).toBe('claude-sonnet-5');
    expect(body.vendors.claude.models[0].id).toBe('claude-sonnet-5');
  });

  it('answers from its cache until ?refresh=1', async () => {
    const first = json(await get('/api/models')).generatedAt;
    expect(json(await get('/api/models')).generatedAt).toBe(first);
    const fresh = json(await get('/api/models?refresh=1')).generatedAt;
    expect(Date.parse(fresh)).toBeGreaterThanOrEqual(Date.parse(first));
    expect(fresh).not.toBe(first);
    expect(json(await get('/api/models')).generatedAt).toBe(fresh);
  });

  it('refuses a foreign page', async () => {
    expect((await get('/api/models', { origin: 'http://evil.test' })).status).toBe(403);
  });
});

describe('model list readers', () => {
  it('take provider/model lines and table names, nothing a shell could misread', () => {
    expect(parseOpencodeModels('anthropic/claude-sonnet-4-6\n\nopenai/gpt-5.4\r\nnot a model\nx/$(rm -rf ~)\n')).toEqual(['anthropic/claude-sonnet-4-6', 'openai/gpt-5.4']);
    expect(parseOllamaList('NAME  ID  SIZE\nqwen3:8b  abc  5 GB\n\nllama3:8b  def  4 GB\n')).toEqual(['qwen3:8b', 'llama3:8b']);
  });
});

describe('POST /api/workspace/prepare', () => {
  let srv;
  let repo;
  const post = (body, headers = {}) =>
    httpRequest(srv.port, {
      method: 'POST',
      path: '/api/workspace/prepare',
      headers: { origin: `http://127.0.0.1:${srv.port}`, 'content-type': 'application/json', ...headers },
      body: typeof body === 'string' ? body : JSON.stringify(body),
      timeout: 60_000,
    });
  const agents = [{ letter: 'A', vendor: 'claude' }, { letter: 'B', vendor: 'codex' }, { letter: 'C', vendor: 'gemini' }];

  beforeAll(async () => {
    srv = await startCompanion();
    repo = await serveGitRepo({ 'README.md': '# demo\n', 'src/app.js': 'export const x = 1;\n' });
  });
  afterAll(async () => {
    await srv?.stop();
    await repo?.close();
  });

  it('clones an http address once per contestant, into folders named by letter only', async () => {
    const res = await post({ sessionId: 'arena-clone1', source: { type: 'github', value: repo.url }, agents });
    const body = json(res);
    expect(res.status).toBe(200);
    expect(body.errors).toEqual({});
    expect(Object.keys(body.workspaces)).toEqual(['A', 'B', 'C']);
    for (const letter of ['A', 'B', 'C']) {
      const dir = path.join(srv.home, '.orvex', 'workspaces', 'arena-clone1', letter);
      expect(body.workspaces[letter].path).toBe(dir);
      expect(fs.readFileSync(path.join(dir, 'src', 'app.js'), 'utf8')).toBe('export const x = 1;\n');
      expect(fs.existsSync(path.join(dir, '.git'))).toBe(true);
    }
    expect(JSON.stringify(body)).not.toMatch(/claude|codex|gemini/);
    // Each contestant has its own copy.
    fs.writeFileSync(path.join(body.workspaces.A.path, 'README.md'), 'changed');
    expect(fs.readFileSync(path.join(body.workspaces.B.path, 'README.md'), 'utf8')).toBe('# demo\n');
  });

  it('copies a local folder given from home', async () => {
    const project = path.join(srv.home, 'project');
    fs.mkdirSync(path.join(project, 'lib'), { recursive: true });
    fs.writeFileSync(path.join(project, 'lib', 'a.txt'), 'alpha');
    const body = json(await post({ sessionId: 'arena-local1', source: { type: 'local', value: '~/project' }, agents: agents.slice(0, 2) }));
    expect(body.errors).toEqual({});
    expect(fs.readFileSync(path.join(body.workspaces.B.path, 'lib', 'a.txt'), 'utf8')).toBe('alpha');
  });

  it('makes empty folders for a scratch contest', async () => {
    const body = json(await post({ sessionId: 'arena-empty1', source: { type: 'empty' }, agents }));
    expect(fs.readdirSync(body.workspaces.C.path)).toEqual([]);
  });

  it('reports a clone that fails for every contestant and keeps no half folder', async () => {
    const body = json(await post({ sessionId: 'arena-fail1', source: { type: 'github', value: repo.url.replace('repo.git', 'missing.git') }, agents: agents.slice(0, 2) }));
    expect(body.workspaces).toEqual({});
    expect(Object.keys(body.errors)).toEqual(['A', 'B']);
    expect(body.errors.A).toMatch(/^git clone failed/);
    expect(fs.readdirSync(path.join(srv.home, '.orvex', 'workspaces', 'arena-fail1'))).toEqual([]);
  });

  it('does not prepare the same contest twice', async () => {
    await post({ sessionId: 'arena-twice', source: { type: 'empty' }, agents: agents.slice(0, 1) });
    const body = json(await post({ sessionId: 'arena-twice', source: { type: 'empty' }, agents: agents.slice(0, 1) }));
    expect(body.errors).toEqual({ A: 'workspace already exists' });
  });

  it.each([
    ['a bad contest id', { sessionId: '../../etc', source: { type: 'empty' }, agents }, 'Invalid contest id'],
    ['an id in capitals', { sessionId: 'arena-ABC', source: { type: 'empty' }, agents }, 'Invalid contest id'],
    ['a file address', { sessionId: 'arena-x1', source: { type: 'github', value: 'file:///etc' }, agents }, 'Only http(s):// and git@ addresses can be cloned'],
    ['an option as address', { sessionId: 'arena-x1', source: { type: 'github', value: '--upload-pack=touch /tmp/x' }, agents }, 'Invalid repository address'],
    ['an ext:: address', { sessionId: 'arena-x1', source: { type: 'github', value: 'ext::sh -c touch% /tmp/pwned' }, agents }, 'Invalid repository address'],
    ['a relative folder', { sessionId: 'arena-x1', source: { type: 'local', value: 'project' }, agents }, 'The folder must be an absolute path'],
    ['the home folder itself', { sessionId: 'arena-x1', source: { type: 'local', value: '~' }, agents }, 'The folder holds the arena workspaces; pick a project folder'],
    ['a missing folder', { sessionId: 'arena-x1', source: { type: 'local', value: '/nonexistent/x' }, agents }, 'No such folder: /nonexistent/x'],
    ['an unknown source type', { sessionId: 'arena-x1', source: { type: 'ftp', value: 'x' }, agents }, 'Invalid source type'],
    ['a bad letter', { sessionId: 'arena-x1', source: { type: 'empty' }, agents: [{ letter: '../A', vendor: 'claude' }] }, 'Invalid contestant letter'],
    ['a repeated letter', { sessionId: 'arena-x1', source: { type: 'empty' }, agents: [agents[0], agents[0]] }, 'Invalid contestant letter'],
    ['an unknown vendor', { sessionId: 'arena-x1', source: { type: 'empty' }, agents: [{ letter: 'A', vendor: 'rm' }] }, 'Invalid vendor'],
    ['no JSON', 'not json', 'Invalid request: not JSON'],
  ])('refuses %s', async (_name, body, error) => {
    const res = await post(body);
    expect(res.status).toBe(400);
    expect(json(res)).toEqual({ ok: false, error });
    expect(fs.existsSync(path.join(srv.home, '.orvex', 'workspaces', 'arena-x1'))).toBe(false);
  });

  it('refuses a foreign page', async () => {
    const res = await post({ sessionId: 'arena-x2', source: { type: 'empty' }, agents }, { origin: 'http://evil.test' });
    expect(res.status).toBe(403);
  });
});

describe('repository addresses', () => {
  it.each([
    ['https://example.com/org/repo.git', true],
    ['http://127.0.0.1:8080/repo.git', true],
    ['git@example.com:org/repo.git', true],
    ['git@example.com:-oProxyCommand=x', false],
    ['git@-oProxyCommand=x:repo', false],
    ['git@host:../../etc', false],
    ['ssh://host/repo', false],
    ['https://exa mple.com/r', false],
    ['https://example.com/r\n--x', false],
    ['/local/path', false],
    ['', false],
  ])('%j allowed: %s', (address, ok) => expect('value' in readGitAddress(address)).toBe(ok));
});
