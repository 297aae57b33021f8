// What each terminal message does: the handlers behind the WebSocket.
// ctx: { registry, connections (Set), send(conn, msg), broadcast(msg) }
export function createTerminalHandlers(ctx) {
  const { registry, send, broadcast } = ctx;

  const tabList = () => ({ type: 'tab-list', tabs: registry.list() });

  function startSession(conn, fields) {
    const result = registry.create(fields);
    if (result.error) {
      send(conn, { type: 'error', message: result.error });
      return;
    }
    const { session } = result;
    conn.attachedId = session.id;
    send(conn, { type: 'tab-created', sessionId: session.id, title: session.title });
    broadcast(tabList());
    send(conn, { type: 'attached', sessionId: session.id, title: session.title, alive: session.alive });
  }

  // The session that a message names, or the one the connection shows.
  function target(conn, sessionId) {
    const id = sessionId ?? conn.attachedId;
    if (id === null) return { session: null };
    const session = registry.get(id);
    return session ? { session } : { error: 'Session not found' };
  }

  return {
    'create-tab': (conn, fields) => startSession(conn, fields),

    attach(conn, { sessionId, cols, rows }) {
      const session = registry.get(sessionId);
      if (!session) {
        // The page remembers a session of an earlier server run: give it a fresh shell.
        startSession(conn, { cols: cols ?? 80, rows: rows ?? 24, title: null, cwd: null });
        return;
      }
      conn.attachedId = session.id;
      if (cols !== null && rows !== null) registry.resize(session, cols, rows);
      const data = registry.scrollback(session);
      if (data !== '') send(conn, { type: 'scrollback', sessionId: session.id, data });
      send(conn, { type: 'attached', sessionId: session.id, title: session.title, alive: session.alive });
    },

    input(conn, { sessionId, data }) {
      const { session, error } = target(conn, sessionId);
      if (error) return send(conn, { type: 'error', message: error });
      if (!session) return;
      const refused = registry.write(session, data);
      if (refused) send(conn, { type: 'error', message: refused });
    },

    resize(conn, { sessionId, cols, rows }) {
      const { session, error } = target(conn, sessionId);
      if (error) return send(conn, { type: 'error', message: error });
      if (!session) return;
      const failure = registry.resize(session, cols, rows);
      if (failure) send(conn, { type: 'error', message: failure });
    },

    'close-tab'(conn, { sessionId }) {
      if (registry.close(sessionId)) {
        for (const other of ctx.connections) {
          if (other.attachedId === sessionId) other.attachedId = null;
        }
        broadcast({ type: 'tab-closed', sessionId });
        broadcast(tabList());
      } else {
        send(conn, { type: 'tab-closed', sessionId });
        send(conn, tabList());
      }
    },

    'rename-tab'(conn, { sessionId, title }) {
      const session = registry.get(sessionId);
      if (session) {
        registry.rename(session, title);
        broadcast(tabList());
      } else {
        send(conn, tabList());
      }
    },

    'list-tabs': (conn) => send(conn, tabList()),

    'subscribe-all'(conn) {
      if (conn.subscribed) return;
      conn.subscribed = true;
      if (!conn.cutFromLive) return;
      // Back after falling behind: what the other tabs printed meanwhile comes as
      // their scrollback, which replaces what the page holds of them.
      conn.cutFromLive = false;
      for (const session of registry.all()) {
        if (session.id === conn.attachedId) continue;
        const data = registry.scrollback(session);
        if (data !== '') send(conn, { type: 'scrollback', sessionId: session.id, data });
      }
    },

    'unsubscribe-all'(conn) {
      conn.subscribed = false;
      conn.cutFromLive = false;
    },
  };
}
