// The MCP server "orvexline" on the companion server's own port: Streamable
// HTTP at /api/mcp, behind the same host, origin and secret checks as the rest
// of /api/. Each request gets a server of its own (no MCP sessions to keep),
// so a restarted companion server is never asked about a session it forgot.
// The port is written to a file under the home, where the stdio entry finds it,
// with the launch secret that every /api/ request needs (the file is the user's
// alone, 0600 in a 0700 folder).
import fs from 'node:fs';
import path from 'node:path';
import { readJsonBody, sendJson } from '../http.js';

export const MCP_PATH = '/api/mcp';
export const SERVER_NAME = 'orvexline';
// A spawn with eight long prompts, or an artifact of the largest size, as JSON.
const MAX_REQUEST_BYTES = 8 * 1024 * 1024;
const PORT_WAIT_MS = 25;

// The SDK and the tool schemas load with the first MCP request: most launches
// get none, and loading them at start would keep the window waiting for the
// companion server a third of a second longer.
let sdk = null;
function loadSdk() {
  sdk ??= Promise.all([
    import('@modelcontextprotocol/sdk/server/mcp.js'),
    import('@modelcontextprotocol/sdk/server/streamableHttp.js'),
    import('./tools.js'),
  ]).then(([mcp, http, tools]) => ({
    McpServer: mcp.McpServer,
    StreamableHTTPServerTransport: http.StreamableHTTPServerTransport,
    registerTools: tools.registerTools,
  }));
  return sdk;
}

export function portFilePath(home) {
  return path.join(home, '.orvexline', 'mcp-port.json');
}

const READ_FAILURES = {
  'too-large': [413, 'Request too large'],
  unreadable: [400, 'Could not read the request'],
  'not-json': [400, 'Invalid request: not JSON'],
};

export function createMcpFeature(ctx, { version = '1' } = {}) {
  const portFile = portFilePath(ctx.home);

  async function answer(req, res) {
    let body;
    if (req.method === 'POST') {
      const read = await readJsonBody(req, MAX_REQUEST_BYTES);
      if (read.failure) return sendJson(res, READ_FAILURES[read.failure][0], { error: READ_FAILURES[read.failure][1] });
      body = read.value;
    }
    const { McpServer, StreamableHTTPServerTransport, registerTools } = await loadSdk();
    const server = new McpServer({ name: SERVER_NAME, version });
    registerTools(server, ctx);
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
    res.on('close', () => {
      void transport.close();
      void server.close();
    });
    try {
      await server.connect(transport);
      await transport.handleRequest(req, res, body);
    } catch (err) {
      console.error(`mcp request failed: ${err.stack ?? err}`);
      if (!res.headersSent) sendJson(res, 500, { error: 'Internal error' });
    }
  }

  // The port is known once the server listens; the file is written then.
  let written = false;
  const writePortFile = () => {
    const port = ctx.getPort();
    if (!port) return false;
    try {
      fs.mkdirSync(path.dirname(portFile), { recursive: true, mode: 0o700 });
      const temp = `${portFile}.${process.pid}.tmp`;
      fs.writeFileSync(temp, JSON.stringify({ port, pid: process.pid, path: MCP_PATH, token: ctx.secret ?? null }) + '\n', { mode: 0o600 });
      fs.renameSync(temp, portFile);
      written = true;
    } catch (err) {
      console.error(`could not write ${portFile}: ${err.message}`);
    }
    return true;
  };
  const portTimer = setInterval(() => {
    if (writePortFile()) clearInterval(portTimer);
  }, PORT_WAIT_MS);
  portTimer.unref();

  return {
    apiRoutes(req, res, pathname) {
      if (pathname !== MCP_PATH) return false;
      void answer(req, res);
      return true;
    },
    close() {
      clearInterval(portTimer);
      if (!written) return;
      // A newer server may have taken the file over: leave its file alone.
      try {
        const current = JSON.parse(fs.readFileSync(portFile, 'utf8'));
        if (current.pid === process.pid) fs.rmSync(portFile, { force: true });
      } catch {
        // gone or unreadable: nothing of ours to remove
      }
    },
  };
}
