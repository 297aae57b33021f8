// The arena's companion side: the live model lists and the contestants'
// working copies.
import { sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';
import { readAgents, readContestId } from './contests.js';
import { createModelCache } from './models.js';
import { createReveal } from './reveal.js';
import { prepareWorkspaces, readSource } from './workspaces.js';

const MAX_BODY_BYTES = 64 * 1024;

function readJsonBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    let done = false;
    const finish = (result) => {
      if (!done) {
        done = true;
        resolve(result);
      }
    };
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        finish({ error: 'Request too large' });
        req.resume();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      try {
        finish({ value: JSON.parse(Buffer.concat(chunks).toString('utf8')) });
      } catch {
        finish({ error: 'Invalid request: not JSON' });
      }
    });
    req.on('error', () => finish({ error: 'Could not read the request' }));
  });
}

function answer(res, status, body) {
  sendJson(res, status, body);
  return true;
}

export function createArena(ctx) {
  const models = createModelCache({ home: ctx.home });
  const reveal = createReveal(ctx);

  async function prepare(req, res) {
    const body = await readJsonBody(req);
    if (body.error) return sendJson(res, 400, { ok: false, error: body.error });
    const id = readContestId(body.value?.sessionId);
    if (id.error) return sendJson(res, 400, { ok: false, error: id.error });
    const agents = readAgents(body.value?.agents);
    if (agents.error) return sendJson(res, 400, { ok: false, error: agents.error });
    const source = readSource(body.value?.source, ctx.home);
    if (source.error) return sendJson(res, 400, { ok: false, error: source.error });
    try {
      const result = await prepareWorkspaces({ home: ctx.home, contestId: id.value, source: source.value, agents: agents.value });
      sendJson(res, 200, { ok: true, ...result });
    } catch (err) {
      sendJson(res, 500, { ok: false, error: `Could not prepare the workspaces: ${err.message}` });
    }
  }

  return {
    apiRoutes(req, res, pathname) {
      if (pathname === '/api/models') {
        if (req.method !== 'GET') return answer(res, 405, { error: 'Method not allowed' });
        // Which tools are installed is the user's business only.
        if (!isAllowedOrigin(req.headers.origin, ctx.getPort())) return answer(res, 403, { error: 'Forbidden origin' });
        const refresh = new URL(req.url, 'http://localhost').searchParams.get('refresh') === '1';
        models(refresh).then(
          (body) => sendJson(res, 200, body),
          (err) => sendJson(res, 500, { ok: false, error: String(err?.message ?? err) }),
        );
        return true;
      }
      if (pathname === '/api/workspace/prepare') {
        if (req.method !== 'POST') return answer(res, 405, { error: 'Method not allowed' });
        void prepare(req, res);
        return true;
      }
      const revealAction = /^\/api\/arena\/([^/]+)\/(reveal[a-z-]*)$/.exec(pathname);
      if (revealAction) return reveal.route(req, res, revealAction[1], revealAction[2]);
      return false;
    },
    close: () => reveal.close(),
  };
}
