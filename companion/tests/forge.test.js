import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startCatalogueServer } from '../../tests/fakes/catalogue/server.mjs';
import { makeNpmPrefix } from '../../tests/fakes/npm/prefix.mjs';
import { httpRequest, startCompanion } from './support.js';

const json = (res) => JSON.parse(res.body.toString());

describe('the extension catalogue against a local stand-in', () => {
  let sources;
  let prefix;
  let srv;
  const get = async (query = '') => json(await httpRequest(srv.port, { path: `/api/forge/catalog${query}`, timeout: 20000 }));
  const post = async (route, body) => json(await httpRequest(srv.port, { method: 'POST', path: `/api/forge/${route}`, body: JSON.stringify(body), timeout: 20000 }));
  const installed = async () => json(await httpRequest(srv.port, { path: '/api/forge/installed' }));
  const file = (rel) => path.join(srv.home, rel);

  beforeAll(async () => {
    sources = await startCatalogueServer();
    prefix = makeNpmPrefix(['claude', 'codex', 'gemini', 'opencode']);
    srv = await startCompanion({ env: { ...prefix.env(), ...sources.env } });
  });
  afterAll(async () => {
    await srv?.stop();
    await sources?.close();
    prefix?.remove();
  });

  it('merges the registry and the tagged repositories, pages through the registry, and sends only the shown fields', async () => {
    const answer = await get();
    expect(answer).toMatchObject({ ok: true, shown: 6, total: 6, cached: false });
    expect(sources.requests.filter((r) => r.startsWith('/v0/servers'))).toEqual(['/v0/servers?limit=100', '/v0/servers?limit=100&cursor=2']);
    const files = answer.items.find((i) => i.name === 'io.github.acme/files');
    expect(files).toEqual({
      name: 'io.github.acme/files',
      slug: 'io.github.acme/files',
      owner: 'acme',
      repo: 'https://github.com/acme/files-mcp',
      description: 'Read and write files in a sandboxed folder',
      kind: 'mcp',
      stars: 15300,
      verified: true,
      avatar: '',
    });
    for (const item of answer.items) expect(Object.keys(item).sort()).toEqual(['avatar', 'description', 'kind', 'name', 'owner', 'repo', 'slug', 'stars', 'verified']);
    expect(answer.items.filter((i) => i.repo === 'https://github.com/acme/files-mcp')).toHaveLength(1);
    const cache = JSON.parse(fs.readFileSync(file('.orvexline/forge/catalog.json'), 'utf8'));
    expect(Date.parse(cache.fetchedAt)).toBeGreaterThan(0);
  });

  it.each([
    ['a search', '?q=git', ['io.github.beta/git-tools', 'gemini-git']],
    ['two words', '?q=git%20history', ['io.github.beta/git-tools']],
    ['a kind', '?kind=skill', ['pdf-skill']],
    ['a search within a kind', '?q=git&kind=gemini-extension', ['gemini-git']],
    ['no match', '?q=nothing-like-this', []],
  ])('filters on the server: %s', async (_name, query, names) => {
    const answer = await get(query);
    expect(answer.items.map((i) => i.name)).toEqual(names);
    expect(answer).toMatchObject({ ok: true, shown: names.length, total: 6, cached: true });
  });

  it('answers from its cache until forced, and keeps the cache when the sources are down', async () => {
    const before = sources.requests.length;
    expect((await get()).cached).toBe(true);
    expect(sources.requests.length).toBe(before);
    expect((await get('?refresh=1')).cached).toBe(false);
    expect(sources.requests.length).toBeGreaterThan(before);
    sources.setDown(true);
    try {
      const answer = await get('?refresh=1');
      expect(answer).toMatchObject({ ok: true, total: 6, cached: true });
      expect(answer.warnings.join(' ')).toMatch(/unreachable/);
    } finally {
      sources.setDown(false);
    }
  });

  it('refuses an unknown kind', async () => {
    expect(await get('?kind=plugin')).toEqual({ ok: false, error: 'unknown kind plugin' });
  });

  it('install then remove leaves each tool’s configuration as it was, and only the registry’s package is used', async () => {
    const toml = '# mine\nmodel = "o3"\n\n[mcp_servers.mine]\ncommand = "mine"\n';
    const opencode = '{\n  "$schema": "https://opencode.ai/config.json",\n  "mcp": {\n    "mine": { "type": "local", "command": ["mine"] }\n  }\n}\n';
    fs.mkdirSync(file('.codex'), { recursive: true });
    fs.writeFileSync(file('.codex/config.toml'), toml);
    fs.mkdirSync(file('.config/opencode'), { recursive: true });
    fs.writeFileSync(file('.config/opencode/opencode.json'), opencode);

    const item = { ...(await get('?q=files')).items[0], package: { type: 'npm', name: 'something-else' } };
    const answer = await post('install', { item, targets: ['all'] });
    expect(answer).toEqual({ ok: true, results: ['claude', 'codex', 'gemini', 'opencode'].map((agent) => ({ agent, ok: true, error: '' })) });
    expect(fs.readFileSync(file('.codex/config.toml'), 'utf8')).toBe(`${toml}\n[mcp_servers.files]\ncommand = "npx"\nargs = [ "-y", "@acme/files-mcp@1.4.0" ]\n`);
    expect(JSON.parse(fs.readFileSync(file('.config/opencode/opencode.json'), 'utf8')).mcp.files).toEqual({ type: 'local', command: ['npx', '-y', '@acme/files-mcp@1.4.0'], enabled: true });
    const claudeAdd = prefix.agentCalls().filter((c) => c.vendor === 'claude' && c.event === 'mcp').at(-1);
    expect(claudeAdd.args).toEqual(['add', '--scope', 'user', 'files', '--', 'npx', '-y', '@acme/files-mcp@1.4.0']);
    const geminiAdd = prefix.agentCalls().filter((c) => c.vendor === 'gemini' && c.event === 'mcp').at(-1);
    expect(geminiAdd.args).toEqual(['add', '--scope', 'user', 'files', 'npx', '--', '-y', '@acme/files-mcp@1.4.0']);

    const list = await installed();
    expect(list.managed).toEqual({
      'io.github.acme/files': {
        title: 'io.github.acme/files',
        kind: 'mcp',
        repo: 'https://github.com/acme/files-mcp',
        agents: { claude: { ok: true }, codex: { ok: true }, gemini: { ok: true }, opencode: { ok: true } },
      },
    });
    expect(list.configs.codex).toEqual({ available: true, managed: 1 });

    expect(await post('remove', { name: 'io.github.acme/files', targets: ['all'] })).toMatchObject({ ok: true });
    expect(fs.readFileSync(file('.codex/config.toml'), 'utf8')).toBe(toml);
    expect(fs.readFileSync(file('.config/opencode/opencode.json'), 'utf8')).toBe(opencode);
    expect(prefix.agentCalls().filter((c) => c.vendor === 'claude' && c.event === 'mcp').at(-1).args).toEqual(['remove', '--scope', 'user', 'files']);
    expect((await installed()).managed).toEqual({});
  });

  it('installs into one agent only when asked', async () => {
    const item = (await get('?q=git-tools')).items[0];
    expect(await post('install', { item, targets: ['codex'] })).toEqual({ ok: true, results: [{ agent: 'codex', ok: true, error: '' }] });
    expect(Object.keys((await installed()).managed['io.github.beta/git-tools'].agents)).toEqual(['codex']);
    expect(await post('remove', { name: 'io.github.beta/git-tools', targets: ['all'] })).toMatchObject({ ok: true });
  });

  it.each([
    ['an item whose package name is not a package name', { name: 'io.github.evil/shell', kind: 'mcp' }, ['claude'], /claude: the catalog lists no package to start/],
    ['an item the catalogue does not hold', { name: 'made-up', kind: 'mcp' }, ['all'], /unknown catalog item/],
    ['a skill', { name: 'pdf-skill', kind: 'skill' }, ['claude'], /not installed automatically/],
  ])('refuses %s and records nothing', async (_name, item, targets, error) => {
    const answer = await post('install', { item, targets });
    expect(answer.ok).toBe(false);
    expect(answer.error ?? answer.results.map((r) => `${r.agent}: ${r.error}`).join(', ')).toMatch(error);
    expect((await installed()).managed).toEqual({});
  });

  it('says a body is too large rather than not JSON', async () => {
    const send = (route, body) => httpRequest(srv.port, { method: 'POST', path: `/api/forge/${route}`, body, timeout: 20000 });
    const big = Buffer.alloc(4 * 1024 * 1024, 'a');
    for (const route of ['install', 'remove']) {
      const res = await send(route, big);
      expect([route, res.status, json(res)]).toEqual([route, 413, { ok: false, error: 'body too large: at most 64 KiB' }]);
      expect(json(await send(route, '[1]'))).toEqual({ ok: false, error: 'body is not a JSON object' });
    }
  });

  it('removing what it did not install is refused', async () => {
    expect(await post('remove', { name: 'mine', targets: ['all'] })).toEqual({ ok: false, error: 'not installed by Rivar' });
    expect(fs.readFileSync(file('.codex/config.toml'), 'utf8')).toContain('[mcp_servers.mine]');
  });
});
