// The extension catalogue: MCP servers from the public MCP registry's list API
// and repositories tagged as MCP servers, skills or Gemini extensions, merged
// into one list, kept in a cache file with its time stamp.
import fs from 'node:fs';
import path from 'node:path';

const FETCH_TIMEOUT_MS = 10_000;
const REGISTRY_PAGES = 5;
// Topics of public repositories, and the kind each stands for.
export const TOPICS = { 'mcp-server': 'mcp', 'claude-skill': 'skill', 'gemini-cli-extension': 'gemini-extension' };
export const KINDS = ['mcp', 'skill', 'gemini-extension'];
const KEEP_MS = 24 * 3600_000;
const MAX_SHOWN = 200;

// Package names as npm allows them; versions as registries write them.
export const NPM_NAME = /^(?:@[a-z0-9][a-z0-9._~-]*\/)?[a-z0-9][a-z0-9._~-]*$/;
export const PYPI_NAME = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
export const VERSION = /^[0-9A-Za-z][0-9A-Za-z.+-]*$/;
const GITHUB_REPO = /^https:\/\/github\.com\/[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/;

const text = (v, max = 500) => (typeof v === 'string' ? v.slice(0, max) : '');

async function getJson(url) {
  const res = await fetch(url, { headers: { accept: 'application/json', 'user-agent': 'orvexline' }, signal: AbortSignal.timeout(FETCH_TIMEOUT_MS) });
  if (!res.ok) throw new Error(`${new URL(url).host} answered ${res.status}`);
  return res.json();
}

function cleanRepo(url) {
  const repo = text(url).replace(/\.git$/, '').replace(/\/+$/, '');
  return /^https?:\/\//.test(repo) ? repo : '';
}

/** The first package we know how to start: {type, name, version}. */
function packageOf(packages) {
  for (const p of Array.isArray(packages) ? packages : []) {
    const type = p?.registryType ?? p?.registry_name ?? p?.registry_type;
    const name = p?.identifier ?? p?.name;
    const version = typeof p?.version === 'string' ? p.version : '';
    if (type === 'npm' && NPM_NAME.test(name ?? '') && (!version || VERSION.test(version))) return { type, name, version };
    if (type === 'pypi' && PYPI_NAME.test(name ?? '') && (!version || VERSION.test(version))) return { type, name, version };
  }
  return null;
}

export async function fetchRegistry(base) {
  const items = [];
  let cursor = '';
  for (let page = 0; page < REGISTRY_PAGES; page += 1) {
    const url = new URL('/v0/servers', base);
    url.searchParams.set('limit', '100');
    if (cursor) url.searchParams.set('cursor', cursor);
    const body = await getJson(url.href);
    for (const entry of Array.isArray(body?.servers) ? body.servers : []) {
      const s = entry?.server ?? entry;
      const name = text(s?.name, 200);
      if (!name) continue;
      const repo = cleanRepo(s?.repository?.url);
      items.push({
        name,
        slug: name,
        owner: '',
        repo,
        description: text(s?.description),
        kind: 'mcp',
        stars: 0,
        verified: true,
        avatar: '',
        package: packageOf(s?.packages),
      });
    }
    cursor = typeof body?.metadata?.nextCursor === 'string' ? body.metadata.nextCursor : typeof body?.metadata?.next_cursor === 'string' ? body.metadata.next_cursor : '';
    if (!cursor) break;
  }
  return items;
}

export async function fetchTopics(base) {
  const items = [];
  for (const [topic, kind] of Object.entries(TOPICS)) {
    const url = new URL('/search/repositories', base);
    url.searchParams.set('q', `topic:${topic}`);
    url.searchParams.set('sort', 'stars');
    url.searchParams.set('per_page', '50');
    const body = await getJson(url.href);
    for (const r of Array.isArray(body?.items) ? body.items : []) {
      const repo = cleanRepo(r?.html_url);
      if (!repo) continue;
      const avatar = text(r?.owner?.avatar_url, 300);
      items.push({
        name: text(r?.name, 200),
        slug: '',
        owner: text(r?.owner?.login, 100),
        repo,
        description: text(r?.description),
        kind,
        stars: Number.isFinite(r?.stargazers_count) ? r.stargazers_count : 0,
        verified: false,
        avatar: /^https:\/\//.test(avatar) ? avatar : '',
        package: null,
      });
    }
  }
  return items;
}

/** Registry entries first; a tagged repository of the same address adds its stars and owner. */
export function mergeItems(registry, topics) {
  const byRepo = new Map();
  const out = [];
  for (const item of registry) {
    out.push(item);
    if (item.repo) byRepo.set(item.repo.toLowerCase(), item);
  }
  for (const item of topics) {
    const known = item.repo && byRepo.get(item.repo.toLowerCase());
    if (known && known.kind === item.kind) {
      known.stars = Math.max(known.stars, item.stars);
      known.owner ||= item.owner;
      known.avatar ||= item.avatar;
      continue;
    }
    if (out.some((o) => o.name === item.name && o.kind === item.kind && o.repo === item.repo)) continue;
    out.push(item);
  }
  return out;
}

/** What the page sees of an item: the fields it draws, nothing else. */
export function pageItem(item) {
  return {
    name: item.name,
    slug: item.slug,
    owner: item.owner,
    repo: item.repo,
    description: item.description,
    kind: item.kind,
    stars: item.stars,
    verified: item.verified,
    avatar: item.avatar,
  };
}

export function filterItems(items, { q = '', kind = '' } = {}) {
  const words = q.toLowerCase().split(/\s+/).filter(Boolean);
  return items.filter((item) => {
    if (kind && item.kind !== kind) return false;
    // Hosts and the registry's reverse-domain prefixes would make "git" match everything.
    const bare = (t) => t.replace(/^https?:\/\/(www\.)?github\.com\//i, '').replace(/^io\.github\./i, '');
    const hay = `${bare(item.name)} ${bare(item.slug)} ${item.owner} ${bare(item.repo)} ${item.description}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

export function createCatalog({ home, registryBase, githubBase }) {
  const file = path.join(home, '.orvexline', 'forge', 'catalog.json');
  let memory = null; // {fetchedAt, items}
  let loading = null;

  function readCache() {
    if (memory) return memory;
    try {
      const data = JSON.parse(fs.readFileSync(file, 'utf8'));
      if (Array.isArray(data?.items) && typeof data.fetchedAt === 'string') memory = data;
    } catch {
      // no cache yet, or an unreadable one: fetched again
    }
    return memory;
  }

  async function fetchAll() {
    const [registry, topics] = await Promise.allSettled([fetchRegistry(registryBase), fetchTopics(githubBase)]);
    const errors = [registry, topics].filter((r) => r.status === 'rejected').map((r) => r.reason?.message ?? String(r.reason));
    if (errors.length === 2) throw new Error(`catalog sources unreachable: ${errors.join('; ')}`);
    const data = {
      fetchedAt: new Date().toISOString(),
      items: mergeItems(registry.value ?? [], topics.value ?? []),
      warnings: errors,
    };
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const temp = `${file}.${process.pid}.tmp`;
    fs.writeFileSync(temp, JSON.stringify(data));
    fs.renameSync(temp, file);
    memory = data;
    return data;
  }

  /** {data, cached}: the cache unless forced or a day old. */
  async function load(refresh) {
    const cache = readCache();
    if (!refresh && cache && Date.now() - Date.parse(cache.fetchedAt) < KEEP_MS) return { data: cache, cached: true };
    loading ??= fetchAll().finally(() => (loading = null));
    try {
      return { data: await loading, cached: false };
    } catch (err) {
      // An old list beats none when the sources cannot be reached.
      if (cache) return { data: cache, cached: true, warning: err.message };
      throw err;
    }
  }

  async function query({ q, kind, refresh }) {
    const { data, cached, warning } = await load(refresh);
    const matches = filterItems(data.items, { q, kind });
    const answer = { ok: true, items: matches.slice(0, MAX_SHOWN).map(pageItem), shown: Math.min(matches.length, MAX_SHOWN), total: data.items.length, cached, fetchedAt: data.fetchedAt };
    const warnings = [...(data.warnings ?? []), ...(warning ? [warning] : [])];
    if (warnings.length) answer.warnings = warnings;
    return answer;
  }

  /** The server's own record of an item the page names. */
  async function find(name, kind) {
    const { data } = await load(false);
    return data.items.find((item) => item.name === name && (!kind || item.kind === kind)) ?? null;
  }

  return { query, find, isGithubRepo: (repo) => GITHUB_REPO.test(repo) };
}
