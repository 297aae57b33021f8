// The AI command-line tools' versions and updates, and the registration of our
// MCP server with them: GET /api/cli-versions, POST /api/cli-update-all and
// POST /api/mcp-install.
import { readJsonBody, sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';
import { installOwnMcp } from './cli-updates/mcp.js';
import { commandText, killRunning, runProgram } from './cli-updates/run.js';
import { CLI_TOOLS, installedVersion, probeManagers, toolReport } from './cli-updates/tools.js';

// A report is reused this long unless the page asks for a fresh one.
const REPORT_KEEP_MS = 10 * 60_000;
const MAX_BODY_BYTES = 16 * 1024;
const STDERR_KEEP = 4000;

const ms = (value, fallback) => {
  const n = Number.parseInt(value ?? '', 10);
  return Number.isInteger(n) && n > 0 ? n : fallback;
};

export function cliSettings(env = process.env) {
  return {
    versionTimeoutMs: ms(env.ORVEX_CLI_VERSION_TIMEOUT_MS, 10_000),
    registryTimeoutMs: ms(env.ORVEX_CLI_REGISTRY_TIMEOUT_MS, 15_000),
    updateTimeoutMs: ms(env.ORVEX_CLI_UPDATE_TIMEOUT_MS, 5 * 60_000),
  };
}

const BODY_FAILURES = { 'too-large': 'request body too large', unreadable: 'request failed', 'not-json': 'body is not valid JSON' };

async function readObjectBody(req) {
  const read = await readJsonBody(req, MAX_BODY_BYTES, { empty: {} });
  if (read.failure) return { error: BODY_FAILURES[read.failure] };
  const { value } = read;
  return value && typeof value === 'object' && !Array.isArray(value) ? { value } : { error: 'body must be a JSON object' };
}

export function cliUpdatesFeature(ctx, { env = process.env } = {}) {
  const settings = cliSettings(env);
  let report = null; // {at, versions, methods}
  let checking = null;
  let busy = false;

  async function check() {
    const managers = await probeManagers({ env, timeoutMs: settings.versionTimeoutMs });
    const keys = Object.keys(CLI_TOOLS);
    const entries = await Promise.all(
      keys.map((key) => toolReport(key, { env, home: ctx.home, managers, versionTimeoutMs: settings.versionTimeoutMs, registryTimeoutMs: settings.registryTimeoutMs })),
    );
    const versions = {};
    const methods = {};
    keys.forEach((key, i) => {
      versions[key] = entries[i].record;
      methods[key] = entries[i].methods;
    });
    report = { at: Date.now(), versions, methods };
    return report;
  }

  function current(refresh) {
    if (!refresh && report && Date.now() - report.at < REPORT_KEEP_MS) return Promise.resolve(report);
    checking ??= check().finally(() => (checking = null));
    return checking;
  }

  async function updateOne(key, method, rep) {
    const record = rep.versions[key];
    const methods = rep.methods[key] ?? {};
    const chosen = method || Object.keys(methods)[0];
    const base = { key, ok: false, changed: false, before: record.installed, after: record.installed, sameAsLatest: false, method: chosen ?? '', cmd: '', warning: '', stderr: '' };
    if (!record.available) return { ...base, warning: `${key} is not installed` };
    const how = methods[chosen];
    if (!how) return { ...base, warning: chosen ? `${key} cannot be updated via ${chosen}` : `no update method for ${key}` };
    const cmd = commandText(how.file, how.args);
    const run = await runProgram(how.file, how.args, { env, timeoutMs: settings.updateTimeoutMs, cwd: ctx.home });
    const after = (await installedVersion(record.install_path, { env, timeoutMs: settings.versionTimeoutMs })) || record.installed;
    const changed = Boolean(after && after !== record.installed);
    const sameAsLatest = Boolean(record.latest && after === record.latest);
    let warning = '';
    if (run.timedOut) warning = `${chosen} did not finish within ${Math.round(settings.updateTimeoutMs / 1000)} s`;
    else if (run.code !== 0) warning = `${chosen} exited with ${run.error || `code ${run.code}`}`;
    else if (!changed && !sameAsLatest) warning = `version still ${after || 'unknown'} after ${chosen}`;
    // An update that left the version where it was is no success, whatever the exit code.
    const ok = run.code === 0 && !run.timedOut && (changed || sameAsLatest);
    return { ...base, ok, changed, after, sameAsLatest, cmd, warning, stderr: run.stderr.slice(-STDERR_KEEP) };
  }

  async function updateAll(only, method) {
    const rep = await current(true);
    let keys;
    if (only) {
      if (!rep.versions[only]) return { status: 400, body: { error: `unknown CLI ${only}` } };
      keys = [only];
    } else {
      keys = Object.keys(rep.versions).filter((k) => rep.versions[k].outdated);
    }
    const results = [];
    for (const key of keys) results.push(await updateOne(key, method, rep));
    // The next check reads the tools again.
    report = null;
    const body = { ok: results.every((r) => r.ok), results };
    if (!keys.length) body.note = 'Nothing outdated: no update run.';
    else if (results.some((r) => !r.ok)) body.note = `${results.filter((r) => !r.ok).length} of ${results.length} update(s) did not change the version.`;
    return { status: 200, body };
  }

  async function exclusive(res, work) {
    if (busy) return sendJson(res, 409, { error: 'an update or MCP install is already running' });
    busy = true;
    try {
      const { status, body } = await work();
      sendJson(res, status, body);
    } catch (err) {
      sendJson(res, 500, { error: String(err?.message ?? err) });
    } finally {
      busy = false;
    }
  }

  return {
    close: killRunning,
    apiRoutes(req, res, pathname) {
      if (!['/api/cli-versions', '/api/cli-update-all', '/api/mcp-install'].includes(pathname)) return false;
      if (!isAllowedOrigin(req.headers.origin, ctx.getPort())) {
        sendJson(res, 403, { error: 'Forbidden origin' });
        return true;
      }
      const url = new URL(req.url, 'http://localhost');
      if (pathname === '/api/cli-versions') {
        if (req.method !== 'GET') return sendJson(res, 405, { error: 'Method not allowed' }), true;
        current(url.searchParams.get('refresh') === '1').then(
          (rep) => sendJson(res, 200, { versions: rep.versions, checkedAt: new Date(rep.at).toISOString() }),
          (err) => sendJson(res, 500, { error: String(err?.message ?? err) }),
        );
        return true;
      }
      if (req.method !== 'POST') return sendJson(res, 405, { error: 'Method not allowed' }), true;
      readObjectBody(req).then((body) => {
        if (body.error) return sendJson(res, 400, { error: body.error });
        if (pathname === '/api/mcp-install') {
          return exclusive(res, async () => ({ status: 200, body: await installOwnMcp({ home: ctx.home, env }) }));
        }
        const only = url.searchParams.get('only') || '';
        const method = typeof body.value.method === 'string' ? body.value.method : '';
        if (only && !Object.hasOwn(CLI_TOOLS, only)) return sendJson(res, 400, { error: `unknown CLI ${only}` });
        return exclusive(res, () => updateAll(only, method));
      });
      return true;
    },
  };
}
