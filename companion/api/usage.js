// GET /api/usage: token totals per model from the AI tools' own logs, for the
// toolbar's model-usage panel. `?fresh=1` forgets what was read before.
import path from 'node:path';
import { sendJson } from '../http.js';
import { isAllowedOrigin } from '../trust.js';
import { readOpencodeStats } from './usage/opencode.js';
import { createTranscriptScanner } from './usage/transcripts.js';

// OpenCode is asked through a process start; its totals are kept this long.
const OPENCODE_KEEP_MS = 5 * 60_000;

export function usageFeature(ctx) {
  const scanner = createTranscriptScanner(path.join(ctx.home, '.claude', 'projects'), { program: ctx.transcriptReader });
  let opencode = { at: 0, value: null, running: null };

  function opencodeTotals(fresh) {
    const now = Date.now();
    if (!fresh && opencode.at && now - opencode.at < OPENCODE_KEEP_MS) return Promise.resolve(opencode.value);
    opencode.running ??= readOpencodeStats().then((value) => {
      opencode = { at: Date.now(), value, running: null };
      return value;
    });
    return opencode.running;
  }

  async function answer(fresh) {
    const [claude, oc] = await Promise.all([fresh ? scanner.scanAfresh() : scanner.scan(), opencodeTotals(fresh)]);
    const { scanned, ...totals } = claude;
    const body = { generatedAt: new Date().toISOString(), scanned };
    // No transcript at all reads as "no data" to the panel.
    if (scanned.files > 0) body.claude = totals;
    if (oc) body.opencode = oc;
    return body;
  }

  return {
    apiRoutes(req, res, pathname) {
      if (pathname !== '/api/usage') return false;
      if (req.method !== 'GET') {
        sendJson(res, 405, { error: 'Method not allowed' });
        return true;
      }
      // Reading is refused to other origins too: the totals say what the user works on.
      if (!isAllowedOrigin(req.headers.origin, ctx.getPort())) {
        sendJson(res, 403, { error: 'Forbidden origin' });
        return true;
      }
      const fresh = new URL(req.url, 'http://localhost').searchParams.get('fresh') === '1';
      answer(fresh).then(
        (body) => sendJson(res, 200, body),
        (err) => sendJson(res, 500, { error: String(err?.message ?? err) }),
      );
      return true;
    },
  };
}
