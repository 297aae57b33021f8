// A WebSocket server in a process of its own that sends the `data` of every
// message straight back as output: the transport alone, with no terminal and
// no server work behind it. What a road measured against it spends beyond it
// is the road's own.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const source = `
import { WebSocketServer } from 'ws';
const wss = new WebSocketServer({ port: 0, host: '127.0.0.1', perMessageDeflate: false });
wss.on('listening', () => console.log(wss.address().port));
wss.on('connection', (ws) => ws.on('message', (m) => {
  const { data } = JSON.parse(m);
  ws.send(JSON.stringify({ type: 'output', data }));
}));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
`;

/** Starts the server: { port, stop() }. It also ends when its starter does. */
export async function startWebSocketEcho(home) {
  const child = spawn(process.execPath, ['--input-type=module', '-e', source], {
    // Where `ws` is found.
    cwd: path.dirname(fileURLToPath(import.meta.url)),
    env: { PATH: process.env.PATH, HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`the WebSocket echo ended before it listened (exit ${code})`)));
    child.stdout.once('data', (d) => resolve(Number(String(d).trim())));
  });
  return { port, stop: () => child.stdin.end() };
}
