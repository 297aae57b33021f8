import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebSocketServer, WebSocket as NodeWebSocket } from 'ws';
import { createServer, type Server } from 'node:net';
import type { AddressInfo } from 'node:net';
import { createTransport, INPUT_PIECE_LENGTH, inputPieces, NativeTransport, nativeSavedImage, WsTransport } from './transport';
import type { ServerMessage } from './protocol';

type Call = { name: string; args: Record<string, unknown> };

/** A scripted page bridge with a small session registry, as the native window has. */
function fakeBridge(
  opts: { failCreate?: string; duringCreate?: (id: string) => void; listAnswered?: () => Promise<void> } = {},
) {
  const calls: Call[] = [];
  const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
  const sessions: { id: string; title: string; alive: boolean; cols: number; rows: number }[] = [];
  let next = 1;
  const bridge = {
    core: {
      async invoke(name: string, args: Record<string, unknown> = {}) {
        calls.push({ name, args });
        switch (name) {
          case 'create_session': {
            if (opts.failCreate) throw opts.failCreate;
            const s = { id: `s${next}`, title: (args.title as string) ?? `Terminal ${next}`, alive: true, cols: args.cols as number, rows: args.rows as number };
            next += 1;
            sessions.push(s);
            opts.duringCreate?.(s.id);
            return { ...s };
          }
          case 'list_sessions': {
            // The registry is read when the command runs; the answer may come later.
            const list = sessions.map((s) => ({ ...s }));
            await opts.listAnswered?.();
            return list;
          }
          case 'mark_session_dead': {
            const s = sessions.find((x) => x.id === args.sessionId);
            if (s) s.alive = false;
            return null;
          }
          case 'close_session': {
            const i = sessions.findIndex((x) => x.id === args.sessionId);
            if (i >= 0) sessions.splice(i, 1);
            return null;
          }
          default:
            return null;
        }
      },
    },
    event: {
      async listen(name: string, cb: (e: { event: string; payload: unknown }) => void) {
        listeners.set(name, cb);
        return () => listeners.delete(name);
      },
    },
  };
  const emit = (name: string, payload: unknown) => listeners.get(name)?.({ event: name, payload });
  return { bridge, calls, sessions, emit };
}

function setLocation(href: string) {
  const u = new URL(href);
  vi.stubGlobal('location', { protocol: u.protocol, hostname: u.hostname, host: u.host, href });
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('transport choice', () => {
  const cases: [boolean, string, string][] = [
    [true, 'http://localhost:3030/', 'WsTransport'],
    [true, 'http://127.0.0.1:3031/', 'WsTransport'],
    [true, 'https://127.0.0.1:3031/', 'WsTransport'],
    [true, 'orvex://app/index.html', 'NativeTransport'],
    [true, 'http://example.test/', 'NativeTransport'],
    [true, 'http://127.0.0.2:3030/', 'NativeTransport'],
    [true, 'file:///tmp/index.html', 'NativeTransport'],
    [false, 'orvex://app/index.html', 'WsTransport'],
    [false, 'http://127.0.0.1:3030/', 'WsTransport'],
    [false, 'http://example.test/', 'WsTransport'],
  ];
  it.each(cases)('bridge %s at %s uses %s', (bridge, href, expected) => {
    setLocation(href);
    if (bridge) vi.stubGlobal('__ORVEX__', fakeBridge().bridge);
    expect(createTransport().constructor.name).toBe(expected);
  });
});

async function connectedNative(opts?: Parameters<typeof fakeBridge>[0]) {
  const fb = fakeBridge(opts);
  vi.stubGlobal('__ORVEX__', fb.bridge);
  const t = new NativeTransport();
  const got: ServerMessage[] = [];
  t.onMessage((m) => got.push(m));
  const opened = vi.fn();
  t.onOpen(opened);
  await t.connect();
  expect(opened).toHaveBeenCalledOnce();
  expect(t.isConnected).toBe(true);
  return { ...fb, t, got };
}

// Text whose every position is distinct, with astral characters near the cuts.
function pasteOf(length: number): string {
  let text = '';
  for (let n = 0; text.length < length; n += 1) text += n % 997 === 0 ? `😀${n}\n` : `${n} `;
  return text;
}

describe('input pieces of a paste', () => {
  it.each([
    ['short text', 'ls\r', 4, ['ls\r']],
    ['text of exactly one piece', 'abcd', 4, ['abcd']],
    ['a pair at a cut', 'abc😀de', 4, ['abc', '😀de']],
    ['a pair right after a cut', 'abcd😀', 4, ['abcd', '😀']],
    ['pairs only', '😀😀😀', 3, ['😀', '😀', '😀']],
  ])('keep %s whole', (_, text, max, expected) => {
    expect(inputPieces(text, max)).toEqual(expected);
  });

  it('cut 4 MiB into pieces that fit and join up to the paste', () => {
    const paste = pasteOf(4 * 1024 * 1024);
    const pieces = inputPieces(paste);
    expect(pieces.length).toBeGreaterThan(60);
    expect(pieces.every((p) => p.length > 0 && p.length <= INPUT_PIECE_LENGTH)).toBe(true);
    expect(pieces.every((p) => !/^[\udc00-\udfff]/.test(p))).toBe(true);
    expect(pieces.join('')).toBe(paste);
  });
});

describe('native transport', () => {
  it('creates with default size and title, replying tab-created, tab-list, attached', async () => {
    const { t, calls, got } = await connectedNative();
    await t.handle({ type: 'create-tab', cols: 0, title: '' });
    expect(calls.find((c) => c.name === 'create_session')!.args).toEqual({ cols: 80, rows: 24, title: null });
    expect(got.map((m) => m.type)).toEqual(['tab-created', 'tab-list', 'attached']);
    expect(got[0]).toMatchObject({ sessionId: 's1', title: 'Terminal 1' });
    expect(got[1].tabs).toEqual([{ id: 's1', title: 'Terminal 1', alive: true, cols: 80, rows: 24 }]);
    expect(got[2]).toEqual({ type: 'attached', sessionId: 's1', title: 'Terminal 1', alive: true });
  });

  it('reports a failed create with the command error text', async () => {
    const { t, got } = await connectedNative({ failCreate: 'Failed to spawn shell: no pty' });
    await t.handle({ type: 'create-tab', cols: 100, rows: 30, title: 'x' });
    expect(got).toEqual([{ type: 'error', message: 'Failed to create session: Failed to spawn shell: no pty' }]);
  });

  it('attaches a known session and creates one for an unknown id', async () => {
    const { t, got } = await connectedNative();
    await t.handle({ type: 'create-tab', cols: 90, rows: 20, title: 'a' });
    got.length = 0;
    await t.handle({ type: 'attach', sessionId: 's1', cols: 90, rows: 20 });
    expect(got.map((m) => m.type)).toEqual(['attached', 'tab-list']);
    got.length = 0;
    await t.handle({ type: 'attach', sessionId: 'gone', cols: 70, rows: 21 });
    expect(got.map((m) => m.type)).toEqual(['tab-created', 'tab-list', 'attached', 'tab-list']);
    expect((got[3].tabs as unknown[]).length).toBe(2);
  });

  it('drops input before any session and routes it to the current session after', async () => {
    const { t, calls } = await connectedNative();
    await t.handle({ type: 'input', data: 'ls\r' });
    expect(calls.some((c) => c.name === 'write_input')).toBe(false);
    t.setActiveSession('s9');
    await t.handle({ type: 'input', data: 'ls\r' });
    await t.handle({ type: 'input', data: 'pwd\r', sessionId: 's2' });
    await t.handle({ type: 'resize', cols: 120, rows: 40 });
    expect(calls.filter((c) => c.name !== 'list_sessions').map((c) => [c.name, c.args])).toEqual([
      ['write_input', { sessionId: 's9', data: 'ls\r' }],
      ['write_input', { sessionId: 's2', data: 'pwd\r' }],
      ['resize_session', { sessionId: 's9', cols: 120, rows: 40 }],
    ]);
  });

  it('writes a paste in pieces, in order, with later input after the whole paste', async () => {
    const { t, calls } = await connectedNative();
    t.setActiveSession('s1');
    const paste = pasteOf(300 * 1024);
    t.send({ type: 'input', data: paste });
    t.send({ type: 'input', data: '\r' });
    await vi.waitFor(() => expect(calls.at(-1)?.args.data).toBe('\r'));
    const writes = calls.filter((c) => c.name === 'write_input');
    expect(writes.length).toBeGreaterThan(4);
    expect(writes.every((c) => c.args.sessionId === 's1' && (c.args.data as string).length <= INPUT_PIECE_LENGTH)).toBe(true);
    expect(writes.map((c) => c.args.data).join('')).toBe(`${paste}\r`);
  });

  it('delivers every session\'s output whatever the subscription, and sends no command for it', async () => {
    const { t, got, emit, calls } = await connectedNative();
    t.setActiveSession('s1');
    await t.handle({ type: 'subscribe-all' });
    await t.handle({ type: 'unsubscribe-all' });
    await t.handle({ type: 'unsubscribe-all' });
    emit('pty-output', { sessionId: 's2', data: 'other tab' });
    expect(got).toEqual([{ type: 'output', sessionId: 's2', data: 'other tab' }]);
    expect(calls).toEqual([]);
  });

  it('turns output and exit events into messages and marks the exited session dead', async () => {
    const { t, got, emit } = await connectedNative();
    await t.handle({ type: 'create-tab', cols: 80, rows: 24 });
    got.length = 0;
    emit('pty-output', { sessionId: 's1', data: 'hello' });
    emit('pty-exit', { sessionId: 's1' });
    expect(got).toEqual([
      { type: 'output', sessionId: 's1', data: 'hello' },
      { type: 'exit', sessionId: 's1', exitCode: 0 },
    ]);
    expect(await t.getTabs()).toEqual([{ id: 's1', title: 'Terminal 1', alive: false, cols: 80, rows: 24 }]);
  });

  it('holds events that come before the answer creating a session until tab-created is out', async () => {
    let emitNow: (name: string, payload: unknown) => void = () => {};
    const { t, got, emit } = await connectedNative({
      duringCreate: (id) => {
        emitNow('pty-output', { sessionId: id, data: '$ ' });
        emitNow('pty-output', { sessionId: 'older', data: 'meanwhile' });
        emitNow('pty-exit', { sessionId: 'older' });
      },
    });
    emitNow = emit;
    await t.handle({ type: 'create-tab', cols: 80, rows: 24 });
    expect(got.map((m) => [m.type, m.sessionId])).toEqual([
      ['tab-created', 's1'],
      ['output', 's1'],
      ['output', 'older'],
      ['exit', 'older'],
      ['tab-list', undefined],
      ['attached', 's1'],
    ]);
    // Once created, events flow at once again.
    got.length = 0;
    emit('pty-output', { sessionId: 's1', data: 'x' });
    expect(got).toEqual([{ type: 'output', sessionId: 's1', data: 'x' }]);
  });

  it('keeps a session dead when its exit comes while a tab list is on its way', async () => {
    let answerList = () => {};
    let holding = false;
    const { t, got, emit } = await connectedNative({
      listAnswered: () => (holding ? new Promise<void>((r) => (answerList = r)) : Promise.resolve()),
    });
    await t.handle({ type: 'create-tab', cols: 80, rows: 24 });
    got.length = 0;
    holding = true;
    const listed = t.handle({ type: 'list-tabs' });
    emit('pty-exit', { sessionId: 's1' });
    holding = false;
    answerList();
    await listed;
    expect(got).toEqual([
      { type: 'exit', sessionId: 's1', exitCode: 0 },
      { type: 'tab-list', tabs: [{ id: 's1', title: 'Terminal 1', alive: false, cols: 80, rows: 24 }] },
    ]);
  });

  it('lets events flow again after a create fails', async () => {
    const { t, got, emit } = await connectedNative({ failCreate: 'Failed to spawn shell: no pty' });
    await t.handle({ type: 'create-tab', cols: 80, rows: 24 });
    emit('pty-output', { sessionId: 's7', data: 'still here' });
    expect(got.map((m) => m.type)).toEqual(['error', 'output']);
  });

  it('closes with tab-closed then a fresh tab-list', async () => {
    const { t, got } = await connectedNative();
    await t.handle({ type: 'create-tab', cols: 80, rows: 24 });
    got.length = 0;
    await t.handle({ type: 'close-tab', sessionId: 's1' });
    expect(got).toEqual([{ type: 'tab-closed', sessionId: 's1' }, { type: 'tab-list', tabs: [] }]);
  });

  it.each([
    ['AAAA', undefined, 3, 'png', 'image/png'],
    ['AAAAA', 'image/jpeg', 4, 'jpeg', 'image/jpeg'],
    ['', 'image/', 0, 'png', 'image/'],
  ])('saves image %j of type %s as size %i', (data, mimeType, size, ext, mime) => {
    const reply = nativeSavedImage({ type: 'save-image', requestId: 'img-1-1', data, mimeType }, 1700000000000);
    expect(reply).toEqual({
      type: 'image-saved',
      requestId: 'img-1-1',
      filename: `paste-1700000000000.${ext}`,
      filepath: `paste-1700000000000.${ext}`,
      url: `data:${mime};base64,${data}`,
      size,
    });
  });

  it('lets waiters in the listener list consume a message while the slot keeps working', async () => {
    const { t, got, emit } = await connectedNative();
    const seen: string[] = [];
    // A feature that wraps the message slot, as the usage probe does.
    const previous = t._handlers.message!;
    t._handlers.message = (m) => {
      seen.push(`wrap:${m.type}`);
      previous(m);
    };
    const a = t.addMessageListener((m) => m.type === 'output' && m.data === 'mine');
    const b = t.addMessageListener((m) => void seen.push(`b:${m.data}`));
    emit('pty-output', { sessionId: 's1', data: 'mine' });
    emit('pty-output', { sessionId: 's1', data: 'other' });
    a();
    b();
    emit('pty-output', { sessionId: 's1', data: 'mine' });
    expect(seen).toEqual(['b:other', 'wrap:output', 'wrap:output']);
    expect(got.map((m) => m.data)).toEqual(['other', 'mine']);
  });
});

describe('websocket transport', () => {
  let wss: WebSocketServer;
  let port: number;
  let onClientMessage: (ws: NodeWebSocket, msg: { type: string }) => void;
  // What the server greets with: its instance, or another first message.
  let greeting: unknown;
  // The counts of handled messages the page sent, kept apart from its other messages.
  let acks: number[];

  beforeEach(async () => {
    vi.stubGlobal('WebSocket', NodeWebSocket);
    wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((r) => wss.once('listening', r));
    port = (wss.address() as AddressInfo).port;
    greeting = { type: 'server-hello', instance: 'first-server' };
    acks = [];
    wss.on('connection', (ws) => {
      if (greeting !== null) ws.send(JSON.stringify(greeting));
      ws.on('message', (raw) => {
        const msg = JSON.parse(String(raw));
        if (msg.type === 'ack') acks.push(msg.handled);
        else onClientMessage(ws, msg);
      });
    });
    setLocation(`http://127.0.0.1:${port}/`);
  });
  afterEach(async () => {
    for (const c of wss.clients) c.terminate();
    await new Promise((r) => wss.close(r));
  });

  async function open() {
    const t = new WsTransport();
    const got: ServerMessage[] = [];
    t.onMessage((m) => got.push(m));
    const opened = new Promise<void>((r) => t.onOpen(r));
    t.connect();
    await opened;
    return { t, got };
  }

  it('counts the messages it has handled to the server once the terminal has drawn them', async () => {
    const drawn: (() => void)[] = [];
    onClientMessage = (ws, msg) => {
      if (msg.type !== 'list-tabs') return;
      ws.send(JSON.stringify({ type: 'output', sessionId: 'a', data: 'x' }));
      ws.send(JSON.stringify({ type: 'output', sessionId: 'a', data: 'y' }));
    };
    const t = new WsTransport();
    t.setDrainProbe((done) => drawn.push(done));
    t.onMessage(() => {});
    const opened = new Promise<void>((r) => t.onOpen(r));
    t.connect();
    await opened;
    // The greeting is counted at once: from then on the server counts by the page.
    await vi.waitFor(() => expect(acks).toEqual([1]));
    t.send({ type: 'list-tabs' });
    await vi.waitFor(() => expect(drawn.length).toBe(1));
    await new Promise((r) => setTimeout(r, 100));
    expect(acks).toEqual([1]);
    drawn[0]();
    await vi.waitFor(() => expect(acks).toEqual([1, 3]));

    // A long burst is counted as it comes, not only once it stops.
    onClientMessage = (ws) => {
      for (let i = 0; i < 4; i += 1) ws.send(JSON.stringify({ type: 'output', sessionId: 'a', data: 'z'.repeat(100 * 1024) }));
    };
    t.send({ type: 'list-tabs' });
    await vi.waitFor(() => expect(drawn.length).toBe(3));
    for (const done of drawn.slice(1)) done();
    // 256 KiB come with the third message: counted then, the fourth after the pause.
    await vi.waitFor(() => expect(acks).toEqual([1, 3, 6, 7]));
  });

  it('resolves getTabs with the awaited tab-list and passes everything else on', async () => {
    onClientMessage = (ws, msg) => {
      if (msg.type !== 'list-tabs') return;
      ws.send(JSON.stringify({ type: 'output', sessionId: 'a', data: 'x' }));
      ws.send('not json');
      ws.send(JSON.stringify({ type: 'tab-list', tabs: 'nope' }));
      ws.send(JSON.stringify({ type: 'tab-list', tabs: [{ id: 'a', title: 'A', alive: true, cols: 80, rows: 24 }] }));
      ws.send(JSON.stringify({ type: 'tab-list', tabs: [] }));
    };
    const { t, got } = await open();
    expect(await t.getTabs()).toEqual([{ id: 'a', title: 'A', alive: true, cols: 80, rows: 24 }]);
    await vi.waitFor(() => expect(got.length).toBe(3));
    expect(got).toEqual([
      { type: 'output', sessionId: 'a', data: 'x' },
      { type: 'tab-list', tabs: 'nope' },
      { type: 'tab-list', tabs: [] },
    ]);
  });

  it('resolves getTabs null after 2 s without a list, and at once when closed; input while closed is dropped, not sent later', async () => {
    const inputs: unknown[] = [];
    onClientMessage = (_ws, msg) => {
      if (msg.type === 'input') inputs.push((msg as { data?: unknown }).data);
    };
    const { t } = await open();
    const started = Date.now();
    expect(await t.getTabs()).toBeNull();
    expect(Date.now() - started).toBeGreaterThanOrEqual(1900);
    const closed = new Promise<void>((r) => t.onClose(r));
    for (const c of wss.clients) c.close();
    await closed;
    expect(t.isConnected).toBe(false);
    expect(await t.getTabs()).toBeNull();
    expect(() => t.send({ type: 'input', data: 'dropped' })).not.toThrow();

    // Typing meant for a shell of the lost connection must not reach one after a reconnect.
    const reopened = new Promise<void>((r) => t.onOpen(r));
    t.connect();
    await reopened;
    t.send({ type: 'input', data: 'after' });
    await vi.waitFor(() => expect(inputs).toContain('after'));
    expect(inputs).toEqual(['after']);
  });

  it('switches subscribe-all on for the first holder, off after the last, and on again after a reconnect', async () => {
    const seen: string[] = [];
    onClientMessage = (_ws, msg) => void seen.push(msg.type);
    const { t } = await open();
    t.send({ type: 'subscribe-all' });
    t.send({ type: 'subscribe-all' });
    t.send({ type: 'unsubscribe-all' });
    t.send({ type: 'list-tabs' });
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all', 'list-tabs']));
    const closed = new Promise<void>((r) => t.onClose(r));
    for (const c of wss.clients) c.close();
    await closed;
    const reopened = new Promise<void>((r) => t.onOpen(r));
    t.connect();
    await reopened;
    t.send({ type: 'unsubscribe-all' });
    t.send({ type: 'unsubscribe-all' });
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all', 'list-tabs', 'subscribe-all', 'unsubscribe-all']));
  });

  it('sends a 4 MiB paste as input messages the server accepts, in order', async () => {
    const pieces: { type: string; data: string; sessionId?: string }[] = [];
    onClientMessage = (_ws, msg) => void pieces.push(msg as (typeof pieces)[number]);
    const { t } = await open();
    const paste = pasteOf(4 * 1024 * 1024);
    t.send({ type: 'input', sessionId: 'a', data: paste });
    t.send({ type: 'input', sessionId: 'a', data: '\r' });
    await vi.waitFor(() => expect(pieces.at(-1)?.data).toBe('\r'), { timeout: 10000 });
    expect(pieces.every((m) => m.type === 'input' && m.sessionId === 'a' && m.data.length <= INPUT_PIECE_LENGTH)).toBe(true);
    expect(pieces.map((m) => m.data).join('')).toBe(`${paste}\r`);
  });

  it('subscribes again when dropped from the live stream, while anyone holds a subscription', async () => {
    const seen: string[] = [];
    let client: NodeWebSocket | null = null;
    onClientMessage = (ws, msg) => {
      client = ws;
      seen.push(msg.type);
    };
    const { t, got } = await open();
    t.send({ type: 'subscribe-all' });
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all']));
    const dropped = { type: 'subscription-dropped', message: 'fell behind' };
    client!.send(JSON.stringify(dropped));
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all', 'subscribe-all']), { timeout: 3000 });
    expect(got).toContainEqual(dropped);
    t.send({ type: 'unsubscribe-all' });
    client!.send(JSON.stringify(dropped));
    await vi.waitFor(() => expect(got.filter((m) => m.type === 'subscription-dropped').length).toBe(2));
    t.send({ type: 'list-tabs' });
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all', 'subscribe-all', 'unsubscribe-all', 'list-tabs']));
  });

  async function dropConnection(t: WsTransport) {
    const closed = new Promise<void>((r) => t.onClose(r));
    for (const c of wss.clients) c.close();
    await closed;
  }

  it.each([
    ['another instance', { type: 'server-hello', instance: 'squatter' }],
    ['a hello without an instance', { type: 'server-hello' }],
    ['no hello, output first', { type: 'output', data: 'Password: ' }],
  ])('sends nothing after a reconnect that meets %s, and closes it', async (_, otherGreeting) => {
    const seen: string[] = [];
    onClientMessage = (_ws, msg) => void seen.push(msg.type);
    const { t, got } = await open();
    t.send({ type: 'subscribe-all' });
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all']));
    await dropConnection(t);

    greeting = otherGreeting;
    const opened = vi.fn();
    t.onOpen(opened);
    const closedAgain = new Promise<void>((r) => t.onClose(r));
    t.connect();
    t.send({ type: 'input', data: 'typed while reconnecting' });
    await closedAgain;
    t.send({ type: 'input', data: 'typed after' });
    t.send({ type: 'resize', cols: 90, rows: 30 });
    expect(t.serverChanged).toBe(true);
    expect(t.isConnected).toBe(false);
    expect(opened).not.toHaveBeenCalled();
    expect(got.map((m) => m.type)).not.toContain('output');
    expect(seen).toEqual(['subscribe-all']);

    // The first server back on the port is taken again, and hears from the page.
    greeting = { type: 'server-hello', instance: 'first-server' };
    const reopened = new Promise<void>((r) => t.onOpen(r));
    t.connect();
    await reopened;
    expect(t.serverChanged).toBe(false);
    t.send({ type: 'input', data: 'x' });
    await vi.waitFor(() => expect(seen).toEqual(['subscribe-all', 'subscribe-all', 'input']));
  });

  it('closes a server that never greets after 4 s, having sent it nothing', async () => {
    greeting = null;
    const seen: string[] = [];
    onClientMessage = (_ws, msg) => void seen.push(msg.type);
    const t = new WsTransport();
    const opened = vi.fn();
    t.onOpen(opened);
    const closed = new Promise<void>((r) => t.onClose(r));
    const started = Date.now();
    t.connect();
    t.send({ type: 'list-tabs' });
    await closed;
    expect(Date.now() - started).toBeGreaterThanOrEqual(3900);
    expect(opened).not.toHaveBeenCalled();
    expect(seen).toEqual([]);
  });

  it('closes a socket that has not opened after 4 s', async () => {
    // A listener that accepts the connection but never answers the upgrade.
    const accepted: import('node:net').Socket[] = [];
    const silent: Server = createServer((sock) => void accepted.push(sock));
    await new Promise<void>((r) => silent.listen(0, '127.0.0.1', r));
    setLocation(`http://127.0.0.1:${(silent.address() as AddressInfo).port}/`);
    const t = new WsTransport();
    const opened = vi.fn();
    t.onOpen(opened);
    const started = Date.now();
    const closed = new Promise<void>((r) => t.onClose(r));
    t.connect();
    await closed;
    expect(Date.now() - started).toBeGreaterThanOrEqual(3900);
    expect(opened).not.toHaveBeenCalled();
    for (const sock of accepted) sock.destroy();
    await new Promise((r) => silent.close(r));
  });
});
