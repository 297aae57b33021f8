// The extension catalogue: GET /api/forge/catalog and /api/forge/installed,
// POST /api/forge/install and /api/forge/remove. The sources' base addresses
// are settings, so tests point them at a local stand-in.
import { readJsonBody, sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';
import { createCatalog, KINDS } from './forge/catalog.js';
import { createInstalls } from './forge/installs.js';

const MAX_BODY_BYTES = 64 * 1024;

export function forgeSettings(env = process.env) {
  return {
    registryBase: env.ORVEX_FORGE_REGISTRY_URL || 'https://registry.modelcontextprotocol.io',
    githubBase: env.ORVEX_FORGE_GITHUB_URL || 'https://api.github.com',
  };
}

// The body as a JSON object: {value}, or {status, error}.
async function readJson(req) {
  const { value, failure } = await readJsonBody(req, MAX_BODY_BYTES, { empty: {} });
  if (failure === 'too-large') return { status: 413, error: `body too large: at most ${MAX_BODY_BYTES / 1024} KiB` };
  if (failure === 'unreadable') return { status: 400, error: 'could not read the request' };
  return value && typeof value === 'object' && !Array.isArray(value) ? { value } : { status: 200, error: 'body is not a JSON object' };
}

// A route that takes a JSON object; a refused body is answered with its own status.
const REFUSED = Symbol('refused');
const withBody = (action) => async (req) => {
  const body = await readJson(req);
  return body.error ? { [REFUSED]: body.status, ok: false, error: body.error } : action(body.value);
};

export function forgeFeature(ctx, { env = process.env } = {}) {
  const catalog = createCatalog({ home: ctx.home, ...forgeSettings(env) });
  const installs = createInstalls({ home: ctx.home, env, catalog });
  const routes = {
    'GET /api/forge/catalog': async (req) => {
      const params = new URL(req.url, 'http://localhost').searchParams;
      const kind = params.get('kind') ?? '';
      if (kind && !KINDS.includes(kind)) return { ok: false, error: `unknown kind ${kind}` };
      return catalog.query({ q: (params.get('q') ?? '').slice(0, 200), kind, refresh: params.get('refresh') === '1' });
    },
    'GET /api/forge/installed': async () => installs.list(),
    'POST /api/forge/install': withBody((body) => installs.install(body)),
    'POST /api/forge/remove': withBody((body) => installs.remove(body)),
  };

  return {
    apiRoutes(req, res, pathname) {
      if (!pathname.startsWith('/api/forge/')) return false;
      const route = routes[`${req.method} ${pathname}`];
      if (!route) {
        sendJson(res, Object.keys(routes).some((k) => k.endsWith(` ${pathname}`)) ? 405 : 404, { ok: false, error: 'Not found' });
        return true;
      }
      if (!isAllowedOrigin(req.headers.origin, ctx.getPort())) {
        sendJson(res, 403, { ok: false, error: 'Forbidden origin' });
        return true;
      }
      route(req).then(
        (answer) => sendJson(res, answer?.[REFUSED] ?? 200, answer),
        (err) => sendJson(res, 200, { ok: false, error: String(err?.message ?? err) }),
      );
      return true;
    },
  };
}
