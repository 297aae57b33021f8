// Shared by the arena's companion tests: JSON requests as the page sends
// them, contest registration, and MCP tool calls through the real endpoint.
import { callTool, connectMcp } from './mcp-client.js';
import { httpRequest } from './support.js';

export const json = (res) => JSON.parse(res.body.toString());

export function api(srv, method, urlPath, body, { raw = false, timeout } = {}) {
  return httpRequest(srv.port, {
    method,
    path: urlPath,
    headers: { origin: `http://127.0.0.1:${srv.port}`, ...(body === undefined ? {} : { 'content-type': 'application/json' }) },
    body: body === undefined ? undefined : raw ? body : JSON.stringify(body),
    timeout,
  });
}

export const contestants = [
  { vendor: 'claude', model: 'claude-opus-4-7', effort: 'high', letter: 'A', cwd: null },
  { vendor: 'codex', model: 'gpt-5.4', effort: 'medium', letter: 'B', cwd: null },
  { vendor: 'gemini', model: 'gemini-3.1-pro-preview', effort: '', letter: 'C', cwd: null },
];

export function startBody(fields = {}) {
  return { mode: 'trio', reveal: 'named', judge: 'human', prompt: 'Build a landing page', workspaceSource: '', contestants, ...fields };
}

export async function startContest(srv, id, fields) {
  const res = await api(srv, 'POST', `/api/arena/${id}/start`, startBody(fields));
  if (res.status !== 200) throw new Error(`start ${id}: ${res.status} ${res.body}`);
  return json(res);
}

export { callTool };
export const mcpClient = (srv) => connectMcp(srv.port, 'arena-test');
