#!/usr/bin/env node
// The MCP server "orvexline" for tools that start their servers over stdio: a
// bridge that forwards every message to the running companion server, found
// through the port file under the home, so a registration written once keeps
// working when the port changes between launches. The file is read again when
// the server cannot be reached (it was restarted on another port).
// The file outlives a killed server, and anyone may listen on its port then:
// nothing carrying the secret leaves before the process the file names is
// alive and the server on the port proves it knows the secret.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { portFilePath } from './mcp/index.js';
import { helloProof, secretsEqual } from './trust.js';

const HELLO_TIMEOUT_MS = 5000;
const NOT_RUNNING = 'OrvexLine is not running';

// Only a process of this user counts: signalling another user's is refused.
function isAlive(pid) {
  if (!Number.isInteger(pid) || pid <= 0) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// The readiness probe's question, asked without the secret: the answer must
// come from the pid the file names and carry the HMAC of a fresh challenge.
function askHello(port, challenge) {
  return new Promise((resolve) => {
    const req = http.get(
      { host: '127.0.0.1', port, path: `/api/sidecar/hello?challenge=${challenge}`, headers: { host: `127.0.0.1:${port}` }, timeout: HELLO_TIMEOUT_MS },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => {
          text += chunk;
          if (text.length > 4096) req.destroy();
        });
        res.on('end', () => {
          try {
            resolve(res.statusCode === 200 ? JSON.parse(text) : null);
          } catch {
            resolve(null);
          }
        });
        res.on('error', () => resolve(null));
        // Cut off (too long an answer): settles as no answer; after "end" this changes nothing.
        res.on('close', () => resolve(null));
      },
    );
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
  });
}

async function provesItself(record) {
  if (typeof record.token !== 'string' || !isAlive(record.pid)) return false;
  const challenge = crypto.randomBytes(32).toString('hex');
  const hello = await askHello(record.port, challenge);
  return hello?.pid === record.pid && secretsEqual(hello.proof, helloProof(record.token, challenge));
}

function serverUrl(home) {
  const file = portFilePath(home);
  let record;
  try {
    record = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    throw new Error(`${NOT_RUNNING} (no ${file})`);
  }
  if (!Number.isInteger(record.port) || record.port <= 0 || record.port > 65535) throw new Error(`Invalid port in ${file}`);
  // Loopback only, whatever the file says about anything else.
  const headers = typeof record.token === 'string' ? { 'X-Orvex-Token': record.token } : {};
  return { record, url: new URL(`http://127.0.0.1:${record.port}/api/mcp`), headers };
}

async function provenServer(home) {
  const server = serverUrl(home);
  if (!(await provesItself(server.record))) {
    throw new Error(`${NOT_RUNNING} (the server named in ${portFilePath(home)} is gone or could not prove itself)`);
  }
  return server;
}

async function runBridge({ home = process.env.HOME || os.homedir(), input = process.stdin, output = process.stdout } = {}) {
  const local = new StdioServerTransport(input, output);
  let remote = null;

  // A tool call is answered as a failed tool, which the agent reads as such;
  // anything else as a protocol error.
  function errorReply(message, text) {
    if (message.id === undefined) return;
    const reply =
      message.method === 'tools/call'
        ? { result: { content: [{ type: 'text', text }], isError: true } }
        : { error: { code: -32000, message: text } };
    void local.send({ jsonrpc: '2.0', id: message.id, ...reply });
  }

  async function open() {
    const { record, url, headers } = await provenServer(home);
    const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });
    transport.onmessage = (reply) => void local.send(reply);
    transport.onerror = () => {};
    await transport.start();
    return { transport, record };
  }

  async function forward(message) {
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        // Asked again before every message: the server may have died since
        // the last one and its port been taken.
        if (remote && !(await provesItself(remote.record))) throw new Error(`${NOT_RUNNING} (the server went away)`);
        remote ??= await open();
        await remote.transport.send(message);
        return;
      } catch (err) {
        const stale = remote;
        remote = null;
        await stale?.transport.close().catch(() => {});
        if (attempt === 1) errorReply(message, err.message);
      }
    }
  }

  // Messages leave in the order they came, each after the one before was handed over.
  let queue = Promise.resolve();
  local.onmessage = (message) => {
    queue = queue.then(() => forward(message));
  };
  local.onclose = () => void remote?.transport.close();
  await local.start();
  return local;
}

runBridge().catch((err) => {
  process.stderr.write(`orvexline mcp: ${err.message}\n`);
  process.exit(1);
});
