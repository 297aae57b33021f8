import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect, httpRequest, startCompanion } from './support.js';

let server;
let bystander;
let bystanderTab;
beforeAll(async () => {
  server = await startCompanion();
  bystander = await connect(server.port);
  bystanderTab = await bystander.createTab({ title: 'Bystander' });
});
afterAll(async () => {
  await bystander?.close();
  await server?.stop();
});

let probe = 0;
// The other session must still answer after every bad frame.
async function bystanderStillServed() {
  probe += 1;
  bystander.send({ type: 'input', data: `echo alive-$((${probe}*1000+1))\r` });
  await bystander.waitOutput(bystanderTab, new RegExp(`alive-${probe * 1000 + 1}`));
}

const tenMegabytes = 'x'.repeat(10 * 1024 * 1024);

describe('malformed frames', () => {
  it.each([
    ['a binary frame', Buffer.from([0xff, 0x00, 0x7b]), /binary/],
    ['invalid JSON', '{"type": "input", ', /not JSON/],
    ['a JSON array', '[1,2,3]', /expected an object/],
    ['a type that is not text', JSON.stringify({ type: 7 }), /expected an object/],
    ['an unknown type', JSON.stringify({ type: 'format-disk' }), /Unknown message type: format-disk/],
    ['cols as a string', JSON.stringify({ type: 'resize', cols: '80', rows: 24 }), /"cols"/],
    ['negative rows', JSON.stringify({ type: 'create-tab', cols: 80, rows: -1, title: 'x' }), /"rows"/],
    ['fractional cols', JSON.stringify({ type: 'create-tab', cols: 80.5, rows: 24, title: 'x' }), /"cols"/],
    ['a title that is not text', JSON.stringify({ type: 'create-tab', cols: 80, rows: 24, title: { a: 1 } }), /"title"/],
    ['close-tab without sessionId', JSON.stringify({ type: 'close-tab' }), /"sessionId"/],
    ['attach with a numeric sessionId', JSON.stringify({ type: 'attach', sessionId: 5, cols: 80, rows: 24 }), /"sessionId"/],
    ['input without data', JSON.stringify({ type: 'input', sessionId: 'x' }), /"data"/],
    ['input to an unknown session', JSON.stringify({ type: 'input', sessionId: 'nope', data: 'ls\r' }), /Session not found/],
    ['a 10 MB input', JSON.stringify({ type: 'input', data: tenMegabytes }), /Input too large/],
    ['a prototype key', '{"type":"__proto__"}', /Unknown message type/],
  ])('%s gets an "error" and the connection goes on', async (_, frame, pattern) => {
    const c = await connect(server.port);
    const from = c.messages.length;
    c.send(frame);
    const error = await c.next((m) => m.type === 'error', { from });
    expect(error.message).toMatch(pattern);
    c.send({ type: 'list-tabs' });
    await c.next((m) => m.type === 'tab-list', { from });
    await c.close();
    await bystanderStillServed();
  });

  it('closes only the connection that sends a frame over the size limit', async () => {
    const c = await connect(server.port);
    const closed = new Promise((resolve) => c.ws.once('close', (code) => resolve(code)));
    c.send(JSON.stringify({ type: 'input', data: 'x'.repeat(20 * 1024 * 1024) }));
    // 1009 when the refusal arrives before the client has finished writing, 1006 after.
    expect([1006, 1009]).toContain(await closed);
    await bystanderStillServed();
    const hello = await httpRequest(server.port, { path: '/api/sidecar/hello', headers: { host: `127.0.0.1:${server.port}` } });
    expect(hello.status).toBe(200);
  });
});
