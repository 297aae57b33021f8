#!/usr/bin/env node
// The MCP server "orvexline" for tools that start their servers over stdio: a
// bridge that forwards every message to the running companion server, found
// through the port file under the home, so a registration written once keeps
// working when the port changes between launches. The file is read again when
// the server cannot be reached (it was restarted on another port).
import fs from 'node:fs';
import os from 'node:os';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { portFilePath } from './mcp/index.js';

function serverUrl(home) {
  const file = portFilePath(home);
  let record;
  try {
    record = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    throw new Error(`OrvexLine is not running (no ${file})`);
  }
  if (!Number.isInteger(record.port) || record.port <= 0 || record.port > 65535) throw new Error(`Invalid port in ${file}`);
  // Loopback only, whatever the file says about anything else.
  const headers = typeof record.token === 'string' ? { 'X-Orvex-Token': record.token } : {};
  return { url: new URL(`http://127.0.0.1:${record.port}/api/mcp`), headers };
}

async function runBridge({ home = process.env.HOME || os.homedir(), input = process.stdin, output = process.stdout } = {}) {
  const local = new StdioServerTransport(input, output);
  let remote = null;

  function errorReply(message, text) {
    if (message.id === undefined) return;
    void local.send({ jsonrpc: '2.0', id: message.id, error: { code: -32000, message: text } });
  }

  async function open() {
    const { url, headers } = serverUrl(home);
    const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });
    transport.onmessage = (reply) => void local.send(reply);
    transport.onerror = () => {};
    await transport.start();
    return transport;
  }

  async function forward(message) {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        remote ??= await open();
        await remote.send(message);
        return;
      } catch (err) {
        const stale = remote;
        remote = null;
        await stale?.close().catch(() => {});
        if (attempt === 1) errorReply(message, err.message);
      }
    }
  }

  // Messages leave in the order they came, each after the one before was handed over.
  let queue = Promise.resolve();
  local.onmessage = (message) => {
    queue = queue.then(() => forward(message));
  };
  local.onclose = () => void remote?.close();
  await local.start();
  return local;
}

runBridge().catch((err) => {
  process.stderr.write(`orvexline mcp: ${err.message}\n`);
  process.exit(1);
});
