// The chat rooms: "room-history" and "room-post" over the WebSocket, every new
// message broadcast to every connection as "room-message", POST
// /api/rooms/<room>/post for agents and scripts, and GET
// /api/rooms/<room>/artifacts/<name> for the files agents saved there.
import { readJsonBody, sendJson } from '../http.js';
import { serveArtifact } from './artifacts.js';
import { isRoomId, MAX_POST_BYTES, readLimit, readPost, readRoomId } from './records.js';
import { createRoomStore } from './store.js';

const POST_ROUTE = /^\/api\/rooms\/([^/]+)\/post$/;
const ARTIFACT_ROUTE = /^\/api\/rooms\/([A-Za-z0-9_-]+)\/artifacts\/([^/]+)$/;

function postFailureStatus(error) {
  if (error.startsWith('Could not store')) return 500;
  return error.startsWith('Invalid author:') ? 403 : 400;
}

export function createRooms(ctx) {
  const store = createRoomStore(ctx.home);

  // `road` is "page" for the page's own posts and "agent" for everyone else's.
  async function post(roomId, body, road = 'agent') {
    const fromPage = road === 'page';
    const read = readPost(body, { fallbackAuthor: fromPage ? 'You' : 'agent', fromPage });
    if (read.error) return { error: read.error };
    try {
      await store.post(roomId, read.message, read.topic);
    } catch (err) {
      return { error: `Could not store the message: ${err.message}` };
    }
    ctx.broadcast({ type: 'room-message', roomId, message: read.message });
    return { message: read.message };
  }

  async function postOverHttp(req, res, rawRoom) {
    let roomId;
    try {
      roomId = readRoomId(decodeURIComponent(rawRoom));
    } catch {
      roomId = { error: 'Invalid room id' };
    }
    if (roomId.error) return sendJson(res, 400, { error: roomId.error });
    // Room for the JSON around a post of the largest size.
    const body = await readJsonBody(req, MAX_POST_BYTES + 64 * 1024);
    if (body.failure === 'too-large') return sendJson(res, 413, { error: `Post too large: at most ${MAX_POST_BYTES / 1024} KiB` });
    if (body.failure === 'unreadable') return sendJson(res, 400, { error: 'Could not read the request' });
    if (body.failure) return sendJson(res, 400, { error: 'Invalid message: not JSON' });
    // The team launch posts its goal from the page: a browser always names
    // its origin (a foreign one was refused before), a script or agent none.
    const road = req.headers.origin === undefined ? 'agent' : 'page';
    const result = await post(roomId.value, body.value, road);
    if (result.error) return sendJson(res, postFailureStatus(result.error), { error: result.error });
    return sendJson(res, 200, { ok: true, message: result.message });
  }

  return {
    // For the MCP server's room tools.
    provides: {
      rooms: { post, history: (roomId, limit) => store.history(roomId, limit) },
    },
    apiRoutes(req, res, pathname) {
      const artifact = ARTIFACT_ROUTE.exec(pathname);
      if (artifact) {
        if (req.method !== 'GET' && req.method !== 'HEAD') sendJson(res, 405, { error: 'Method not allowed' });
        else if (!isRoomId(artifact[1])) sendJson(res, 404, { error: 'Not found' });
        else void serveArtifact(ctx.home, req, res, artifact[1], artifact[2]);
        return true;
      }
      const match = POST_ROUTE.exec(pathname);
      if (!match) return false;
      if (req.method !== 'POST') {
        sendJson(res, 405, { error: 'Method not allowed' });
        return true;
      }
      void postOverHttp(req, res, match[1]);
      return true;
    },
    messageHandlers: {
      'room-history'(conn, message, ws) {
        const roomId = readRoomId(message.roomId);
        if (roomId.error) return ws.send(conn, { type: 'error', message: roomId.error });
        const { topic, messages } = store.history(roomId.value, readLimit(message.limit));
        ws.send(conn, { type: 'room-history', roomId: roomId.value, topic, messages });
      },
      async 'room-post'(conn, message, ws) {
        const roomId = readRoomId(message.roomId);
        if (roomId.error) return ws.send(conn, { type: 'error', message: roomId.error });
        const result = await post(roomId.value, message, 'page');
        if (result.error) ws.send(conn, { type: 'error', message: result.error });
      },
    },
    close: () => store.close(),
  };
}
