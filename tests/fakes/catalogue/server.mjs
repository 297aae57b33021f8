// A local stand-in for the catalogue's sources: the MCP registry's list API
// (GET /v0/servers, paged by cursor) and the repository search by topic
// (GET /search/repositories?q=topic:<t>). Every request is recorded;
// `setDown(true)` makes both answer 503.
import http from 'node:http';

export const registryServers = [
  {
    server: {
      name: 'io.github.acme/files',
      description: 'Read and write files in a sandboxed folder',
      version: '1.4.0',
      repository: { url: 'https://github.com/acme/files-mcp', source: 'github' },
      packages: [{ registryType: 'npm', identifier: '@acme/files-mcp', version: '1.4.0', transport: { type: 'stdio' } }],
    },
  },
  {
    server: {
      name: 'io.github.beta/git-tools',
      description: 'Git history, blame and diffs for agents',
      repository: { url: 'https://github.com/beta/git-tools' },
      packages: [{ registryType: 'npm', identifier: 'git-tools-mcp', version: '0.3.2' }],
    },
  },
  {
    server: {
      name: 'io.github.evil/shell',
      description: '<img src=x onerror="window.__pwned=1">',
      repository: { url: 'https://github.com/evil/shell' },
      // A package "name" that would be a command line: never installable.
      packages: [{ registryType: 'npm', identifier: 'x; rm -rf ~', version: '1.0.0' }],
    },
  },
];

export const topicRepos = {
  'mcp-server': [
    { name: 'files-mcp', full_name: 'acme/files-mcp', html_url: 'https://github.com/acme/files-mcp', description: 'Files MCP', stargazers_count: 15300, owner: { login: 'acme', avatar_url: '' } },
    { name: 'weather-mcp', full_name: 'sky/weather-mcp', html_url: 'https://github.com/sky/weather-mcp', description: 'Weather forecasts over MCP', stargazers_count: 240, owner: { login: 'sky', avatar_url: '' } },
  ],
  'claude-skill': [
    { name: 'pdf-skill', full_name: 'docs/pdf-skill', html_url: 'https://github.com/docs/pdf-skill', description: 'Fill and read PDF forms', stargazers_count: 0, owner: { login: 'docs', avatar_url: '' } },
  ],
  'gemini-cli-extension': [
    { name: 'gemini-git', full_name: 'gx/gemini-git', html_url: 'https://github.com/gx/gemini-git', description: 'Git helpers for Gemini', stargazers_count: 1_250_000, owner: { login: 'gx', avatar_url: '' } },
  ],
};

export function startCatalogueServer({ servers = registryServers, topics = topicRepos, pageSize = 2 } = {}) {
  const requests = [];
  let down = false;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    requests.push(url.pathname + url.search);
    const send = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (down) return send(503, { error: 'down' });
    if (url.pathname === '/v0/servers') {
      const start = Number(url.searchParams.get('cursor') || 0);
      const next = start + pageSize;
      return send(200, { servers: servers.slice(start, next), metadata: next < servers.length ? { nextCursor: String(next) } : {} });
    }
    if (url.pathname === '/search/repositories') {
      const topic = /^topic:(.+)$/.exec(url.searchParams.get('q') ?? '')?.[1];
      const items = topics[topic] ?? [];
      return send(200, { total_count: items.length, items });
    }
    send(404, { error: 'not found' });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({
        base,
        requests,
        env: { ORVEX_FORGE_REGISTRY_URL: base, ORVEX_FORGE_GITHUB_URL: base },
        setDown: (value) => (down = value),
        close: () => new Promise((r) => server.close(r)),
      });
    });
  });
}
