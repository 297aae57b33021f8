// The arena's companion side: the live model lists, the contestants' working
// copies, the contests (registration, state, deliveries, votes, finalize,
// export), the desktop openers, and the reveal's routes handed to reveal.js.
import { readJsonBody, sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';
import { LETTER, readAgents, readContestId, readFinalize, readStart, readVote } from './contests.js';
import { deliver, serveArtifact } from './deliveries.js';
import { openInEditor, openInFileManager } from './desktop.js';
import { contestMarkdown, EXPORT_FORMATS } from './export.js';
import { finalizeContest, headCommit, storeVote, TEST_TIMEOUT_MS } from './judging.js';
import { createModelCache } from './models.js';
import { createReveal } from './reveal.js';
import { createContestStore, identitiesVisible } from './store.js';
import { prepareWorkspaces, readSource } from './workspaces.js';

const SMALL_BODY_BYTES = 16 * 1024;
const MAX_BODY_BYTES = 256 * 1024;
const CONTEST_ROUTE = /^\/api\/arena\/([^/]+)\/(.+)$/;
const ARTIFACT_ACTION = /^artifacts\/([^/]+)\/([^/]+)$/;

function answer(res, status, body) {
  sendJson(res, status, body);
  return true;
}

async function readJson(req, res, limit) {
  const read = await readJsonBody(req, limit);
  if (!read.failure) return read;
  if (read.failure === 'too-large') sendJson(res, 413, { ok: false, error: `Request too large: at most ${Math.round(limit / 1024)} KiB` });
  else if (read.failure === 'unreadable') sendJson(res, 400, { ok: false, error: 'Could not read the request' });
  else sendJson(res, 400, { ok: false, error: 'Invalid request: not JSON' });
  return null;
}

// Read once at start: tests shorten it so a hanging test run ends quickly.
function testTimeout(env) {
  const value = Number.parseInt(env.ORVEX_ARENA_TEST_TIMEOUT_MS ?? '', 10);
  return Number.isInteger(value) && value > 0 ? value : TEST_TIMEOUT_MS;
}

/** The state a page may read: a blind contest names no one before its judging is done. */
function publicState(contest) {
  const named = identitiesVisible(contest);
  const artifacts = {};
  for (const [letter, { deliveredAt: _at, ...message }] of Object.entries(contest.artifacts)) artifacts[letter] = message;
  return {
    ok: true,
    id: contest.id,
    mode: contest.mode,
    reveal: contest.reveal,
    revealed: named,
    judge: contest.judge,
    startedAt: contest.startedAt,
    contestants: contest.contestants.map(({ letter, vendor, model, effort, cwd }) => (named ? { letter, vendor, model, effort, cwd } : { letter, cwd })),
    artifacts,
    voted: Object.keys(contest.votes),
    finalized: contest.finalized !== null,
  };
}

export function createArena(ctx, { env = process.env } = {}) {
  const models = createModelCache({ home: ctx.home });
  const store = createContestStore(ctx.home);
  const reveal = createReveal(ctx, { contestExists: (id) => store.get(id) !== null });
  const timeout = testTimeout(env);
  // Test runs still going, so a shutdown ends them with the server.
  const running = new Set();
  const finalizing = new Set();

  async function prepare(req, res) {
    const body = await readJson(req, res, 64 * 1024);
    if (!body) return;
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

  async function start(req, res, id) {
    const body = await readJson(req, res, MAX_BODY_BYTES);
    if (!body) return;
    const read = readStart(body.value, { home: ctx.home, id });
    if (read.error) return sendJson(res, 400, { ok: false, error: read.error });
    const contestants = await Promise.all(read.value.contestants.map(async (c) => ({ ...c, baseCommit: await headCommit(c.cwd) })));
    try {
      const created = await store.create({ id, ...read.value, contestants, startedAt: Date.now() });
      if (created.error) return sendJson(res, 409, { ok: false, error: created.error });
      sendJson(res, 200, { ok: true, id });
    } catch (err) {
      sendJson(res, 500, { ok: false, error: `Could not keep the contest: ${err.message}` });
    }
  }

  async function vote(req, res, contest) {
    const body = await readJson(req, res, SMALL_BODY_BYTES);
    if (!body) return;
    const read = readVote(body.value, contest.contestants.map((c) => c.letter));
    if (read.error) return sendJson(res, 400, { ok: false, error: read.error });
    try {
      await storeVote(store, contest, read.value);
      sendJson(res, 200, { ok: true });
    } catch (err) {
      sendJson(res, 500, { ok: false, error: `Could not keep the vote: ${err.message}` });
    }
  }

  async function finalize(req, res, contest) {
    const body = await readJson(req, res, MAX_BODY_BYTES);
    if (!body) return;
    const read = readFinalize(body.value, contest.contestants.map((c) => c.letter));
    if (read.error) return sendJson(res, 400, { ok: false, error: read.error });
    // A second press while the tests run would run them twice, side by side.
    if (finalizing.has(contest.id)) return sendJson(res, 409, { ok: false, error: 'The summary is being written already' });
    finalizing.add(contest.id);
    try {
      const { mdPath } = await finalizeContest(store, contest, read.value, { timeout, running });
      sendJson(res, 200, { ok: true, mdPath });
    } catch (err) {
      sendJson(res, 500, { ok: false, error: `Could not write the summary: ${err.message}` });
    } finally {
      finalizing.delete(contest.id);
    }
  }

  function exportReport(req, res, contest) {
    const format = new URL(req.url, 'http://localhost').searchParams.get('format') ?? 'md';
    if (!EXPORT_FORMATS.includes(format)) return answer(res, 400, { ok: false, error: `Unknown export format: ${format} (only md)` });
    const text = contestMarkdown(contest);
    res.writeHead(200, {
      'Content-Type': 'text/markdown; charset=utf-8',
      'Content-Length': Buffer.byteLength(text),
      'Content-Disposition': `attachment; filename="${contest.id}.md"`,
      'Cache-Control': 'no-store',
    });
    res.end(text);
    return true;
  }

  async function desktop(req, res, open) {
    const body = await readJson(req, res, SMALL_BODY_BYTES);
    if (!body) return;
    const result = await open(ctx.home, body.value);
    sendJson(res, result.status, result.body);
  }

  // One route: [method, handler]. Every handler but start needs the contest.
  function contestRoute(req, res, rawId, action) {
    const id = readContestId(rawId);
    if (id.error) return answer(res, 400, { ok: false, error: id.error });
    if (action.startsWith('reveal')) return reveal.route(req, res, id.value, action) === true || answer(res, 404, { ok: false, error: 'Not found' });
    const artifact = ARTIFACT_ACTION.exec(action);
    const routes = { start: 'POST', state: 'GET', vote: 'POST', finalize: 'POST', export: 'GET' };
    const method = artifact ? 'GET' : routes[action];
    if (!method) return answer(res, 404, { ok: false, error: 'Not found' });
    if (req.method !== method) return answer(res, 405, { ok: false, error: 'Method not allowed' });
    if (action === 'start') {
      void start(req, res, id.value);
      return true;
    }
    const contest = store.get(id.value);
    if (!contest) return answer(res, 404, { ok: false, error: `Unknown contest: ${id.value}` });
    if (artifact) {
      if (!LETTER.test(artifact[1])) return answer(res, 404, { ok: false, error: 'Not found' });
      void serveArtifact(store, req, res, contest, artifact[1], artifact[2]);
      return true;
    }
    if (action === 'state') return answer(res, 200, publicState(contest));
    if (action === 'export') return exportReport(req, res, contest);
    void (action === 'vote' ? vote : finalize)(req, res, contest);
    return true;
  }

  return {
    // For the MCP tool arena_push_artifact.
    provides: {
      arena: {
        deliver: (delivery) => deliver({ store, broadcast: ctx.broadcast }, delivery),
        // A contest's record (null when it was not started here) and its folder.
        contest: (id) => store.get(id),
        folderOf: (id) => store.dirOf(id),
      },
    },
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
      if (pathname === '/api/open-in-finder' || pathname === '/api/open-in-editor') {
        if (req.method !== 'POST') return answer(res, 405, { ok: false, error: 'Method not allowed' });
        void desktop(req, res, pathname === '/api/open-in-finder' ? openInFileManager : openInEditor);
        return true;
      }
      const match = CONTEST_ROUTE.exec(pathname);
      return match ? contestRoute(req, res, match[1], match[2]) : false;
    },
    close() {
      for (const kill of running) kill();
      reveal.close();
    },
  };
}
