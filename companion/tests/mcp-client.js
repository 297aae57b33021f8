// The SDK's own MCP client against a companion server on loopback, carrying
// the launch secret, and tool calls read the same way whichever way the SDK
// reports a refusal.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { testSecret } from './support.js';

export async function connectMcp(port, name = 'orvex-test') {
  const client = new Client({ name, version: '1' });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/api/mcp`), { requestInit: { headers: { 'X-Orvex-Token': testSecret } } }),
  );
  return client;
}

/** A tool's answer: its text, whether it was an error, and the parsed value of a success. */
export async function callTool(client, name, args) {
  try {
    const result = await client.callTool({ name, arguments: args });
    const text = result.content?.[0]?.text ?? '';
    return { isError: result.isError === true, text, value: result.isError ? null : JSON.parse(text) };
  } catch (err) {
    return { isError: true, text: err.message, value: null };
  }
}
