// The page's WebSocket: same-origin upgrades only, one JSON message per text
// frame, and each session's output fanned out to the connections that want it.
import { carriesSecret, isAllowedHost, isAllowedOrigin } from './trust.js';
import { parseFrame, readMessage } from './protocol.js';
import { createTerminalHandlers } from './terminals.js';
import { webSocketPackage } from './later.js';

// Large enough for a pasted image as Base64, small enough to refuse a flood.
export const MAX_FRAME_BYTES = 16 * 1024 * 1024;
// Flow control is per consumer. A connection with this much output not yet
// handed to the kernel holds back the session it shows (its own), so a slow page
// never makes the server hoard memory and loses nothing of its own terminal.
const HIGH_WATER_BYTES = 4 * 1024 * 1024;
const LOW_WATER_BYTES = 1024 * 1024;
// Output of the other sessions, which a subscription to every session brings,
// never holds a shell back: a subscriber that has this much of it unsent is cut
// from the live stream, told so, and comes back with the scrollback.
const SUBSCRIBER_BUFFER_BYTES = 8 * 1024 * 1024;
// A page's web engine may read everything the kernel gets and queue it in the
// page, where a terminal that cannot keep up throws output away; so a page
// that says how many messages it has handled ("ack", counted from the
// connection's start) is accounted by what it handled, not by what the kernel
// took, and the limits above then bound what waits in the page itself.
// A congested connection that takes nothing for this long (a frozen or stopped
// page) is dropped, so it cannot hold its own shell still; the page reconnects
// and re-attaches with the scrollback.
const STALL_TIMEOUT_MS = 10000;
const TEXT_FRAME = { binary: false };

// `messageHandlers` adds message types beyond the terminal ones (rooms, images,
// contests): each is `(conn, message, ctx)`, checks its own fields and answers
// through `ctx.send` / `ctx.broadcast`.
// `instance` names this server process in the "server-hello" that opens every
// connection, so a page that reconnects can tell it met the same server again.
export function createTerminalSocket({
  httpServer,
  registryFactory,
  getPort,
  secret,
  instance,
  messageHandlers = {},
  stallTimeoutMs = STALL_TIMEOUT_MS,
  subscriberBufferBytes = SUBSCRIBER_BUFFER_BYTES,
}) {
  const connections = new Set();
  let wss = null;
  function upgrades() {
    if (wss) return wss;
    const { WebSocketServer } = webSocketPackage();
    wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES, perMessageDeflate: false });
    wss.on('connection', onConnection);
    return wss;
  }

  function send(conn, msg) {
    sendText(conn, JSON.stringify(msg));
  }

  // `frame` is the message's JSON text, or that text's UTF-8 bytes.
  function sendText(conn, frame, { subscription = false } = {}) {
    if (conn.ws.readyState !== conn.ws.OPEN) return;
    const size = frame.length;
    conn.pendingBytes += size;
    if (subscription) conn.subscriptionBytes += size;
    conn.sentMessages += 1;
    // A subscription's message is kept as its size negated.
    conn.unfinished.push(subscription ? -size : size);
    conn.ws.send(frame, TEXT_FRAME, conn.written);
    if (!conn.congested && conn.pendingBytes > HIGH_WATER_BYTES) {
      conn.congested = true;
      conn.lastDrainAt = Date.now();
      updateFlowControl();
    }
  }

  // A message is done with once the kernel has taken it and, on a page that
  // counts, the page has handled it too. A count beyond what the kernel took
  // is held to that: a page cannot handle what never reached it, and one that
  // says so would otherwise let the server hoard everything it does not read.
  function release(conn) {
    const done = conn.acking ? Math.min(conn.handled, conn.writtenMessages) : conn.writtenMessages;
    if (done <= conn.releasedMessages) return;
    while (conn.releasedMessages < done) {
      const signedSize = conn.unfinished.shift();
      conn.releasedMessages += 1;
      conn.pendingBytes -= Math.abs(signedSize);
      if (signedSize < 0) conn.subscriptionBytes += signedSize;
    }
    if (!conn.congested) return;
    conn.lastDrainAt = Date.now();
    if (conn.pendingBytes <= LOW_WATER_BYTES) {
      conn.congested = false;
      updateFlowControl();
    }
  }

  // The first "ack" moves the connection to counting by the page, which counts
  // every message from the connection's start.
  function acknowledge(conn, handled) {
    conn.acking = true;
    conn.handled = Math.max(conn.handled, Math.min(handled, conn.sentMessages));
    release(conn);
  }

  const stallTimer = setInterval(() => {
    for (const conn of connections) {
      if (conn.congested && Date.now() - conn.lastDrainAt > stallTimeoutMs) conn.ws.terminate();
    }
  }, Math.min(1000, stallTimeoutMs));
  stallTimer.unref();

  function broadcast(msg) {
    const text = JSON.stringify(msg);
    for (const conn of connections) sendText(conn, text);
  }

  // A session pauses its shell's output while a connection that shows it is congested.
  function updateFlowControl() {
    for (const session of registry.all()) {
      let congested = false;
      for (const conn of connections) {
        if (conn.congested && conn.attachedId === session.id) congested = true;
      }
      registry.setPaused(session, congested);
    }
  }

  function cutFromLiveStream(conn) {
    conn.subscribed = false;
    conn.cutFromLive = true;
    send(conn, {
      type: 'subscription-dropped',
      message: 'Live output of the other tabs stopped: this page fell behind. Subscribe again to resume with the scrollback.',
    });
  }

  const registry = registryFactory({
    onOutput(session, data) {
      // Output leaves as bytes, made once for every connection: what waits to be
      // sent then lies outside the engine's heap, so a full flow-control window
      // is not copied from one young generation to the next while it waits,
      // and the socket takes the bytes as they are.
      let frame = null;
      let feedsCongested = false;
      for (const conn of connections) {
        const own = conn.attachedId === session.id;
        if (!own && !conn.subscribed) continue;
        frame ??= Buffer.from(JSON.stringify({ type: 'output', sessionId: session.id, data }), 'utf8');
        if (own) {
          feedsCongested ||= conn.congested;
          sendText(conn, frame);
        } else if (conn.subscriptionBytes + frame.length > subscriberBufferBytes) {
          cutFromLiveStream(conn);
        } else {
          sendText(conn, frame, { subscription: true });
        }
      }
      // A session that a congested page has just come to show is held at once.
      if (feedsCongested) registry.setPaused(session, true);
    },
    onExit(session, exitCode) {
      broadcast({ type: 'exit', sessionId: session.id, exitCode });
    },
  });

  const ctx = { registry, connections, send, broadcast };
  const handlers = createTerminalHandlers(ctx);

  function onFrame(conn, raw, isBinary) {
    if (isBinary) return send(conn, { type: 'error', message: 'Invalid message: binary frames are not accepted' });
    const parsed = parseFrame(raw.toString('utf8'));
    if (parsed.error) return send(conn, { type: 'error', message: parsed.error });
    const { type } = parsed.message;
    try {
      if (Object.hasOwn(messageHandlers, type)) return messageHandlers[type](conn, parsed.message, ctx);
      const read = readMessage(parsed.message);
      if (read.error) return send(conn, { type: 'error', message: read.error });
      if (type === 'ack') return acknowledge(conn, read.fields.handled);
      handlers[type](conn, read.fields);
    } catch (err) {
      console.error(`message "${type.slice(0, 64)}" failed: ${err.stack ?? err}`);
      send(conn, { type: 'error', message: 'Internal error' });
    } finally {
      // A congested connection that now watches other sessions moves the hold with it.
      if (conn.congested) updateFlowControl();
    }
  }

  function onConnection(ws) {
    const conn = {
      ws,
      attachedId: null,
      subscribed: false,
      cutFromLive: false,
      pendingBytes: 0,
      subscriptionBytes: 0,
      congested: false,
      lastDrainAt: 0,
      sentMessages: 0,
      writtenMessages: 0,
      releasedMessages: 0,
      handled: 0,
      acking: false,
      // The size of each message sent and not yet done with, oldest first.
      unfinished: createNumberQueue(),
      written: null,
    };
    // The kernel takes a connection's messages in the order they were sent.
    conn.written = () => {
      conn.writtenMessages += 1;
      release(conn);
    };
    connections.add(conn);
    send(conn, { type: 'server-hello', instance });
    ws.on('message', (raw, isBinary) => onFrame(conn, raw, isBinary));
    ws.on('error', () => ws.terminate());
    ws.on('close', () => {
      connections.delete(conn);
      if (conn.congested) updateFlowControl();
    });
  }

  httpServer.on('upgrade', (req, socket, head) => {
    socket.on('error', () => socket.destroy());
    const port = getPort();
    if (!isAllowedHost(req.headers.host, port)) return refuseUpgrade(socket, 403, 'Forbidden host');
    if (!isAllowedOrigin(req.headers.origin, port)) return refuseUpgrade(socket, 403, 'Forbidden origin');
    if (!carriesSecret(req.headers, secret)) return refuseUpgrade(socket, 401, 'Unauthorized');
    let pathname;
    try {
      pathname = new URL(req.url, 'http://localhost').pathname;
    } catch {
      return refuseUpgrade(socket, 400, 'Bad request');
    }
    if (pathname !== '/') return refuseUpgrade(socket, 404, 'Not found');
    const server = upgrades();
    server.handleUpgrade(req, socket, head, (ws) => server.emit('connection', ws, req));
  });

  async function close() {
    clearInterval(stallTimer);
    for (const conn of connections) conn.ws.terminate();
    connections.clear();
    await registry.closeAll();
  }

  return { registry, connections, send, broadcast, close };
}

// A queue of numbers in one growing array with a moving head: taking from the
// front costs the same however long the queue is.
function createNumberQueue() {
  let items = [];
  let head = 0;
  return {
    push(value) {
      items.push(value);
    },
    shift() {
      const value = items[head];
      head += 1;
      if (head === items.length) {
        items = [];
        head = 0;
      } else if (head >= 1024 && head * 2 >= items.length) {
        items = items.slice(head);
        head = 0;
      }
      return value;
    },
  };
}

function refuseUpgrade(socket, status, reason) {
  const body = `${reason}\n`;
  socket.end(
    `HTTP/1.1 ${status} ${reason}\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
  );
}
