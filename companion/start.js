// Wires the parts together and owns the orderly shutdown.
import crypto from 'node:crypto';
import { createHttpServer } from './http.js';
import { createTerminalSocket } from './ws.js';
import { createSessionRegistry } from './sessions.js';
import { watchParent } from './parent-watch.js';
import { composeFeatures } from './features.js';
import { loadAfterListening } from './later.js';

const SHUTDOWN_DEADLINE_MS = 1500;

export async function startServer(config) {
  let boundPort = config.port;
  const getPort = () => boundPort;
  let terminals = null;
  const features = composeFeatures({
    home: config.home,
    transcriptReader: config.transcriptReader,
    getPort,
    // For the MCP server's port file, which the stdio entry reads.
    secret: config.secret,
    broadcast: (msg) => terminals?.broadcast(msg),
    sessions: () => terminals?.registry,
  });
  const httpServer = createHttpServer({
    publicDir: config.publicDir,
    getPort,
    secret: config.secret,
    apiRoutes: features.apiRoutes,
  });
  terminals = createTerminalSocket({
    httpServer,
    getPort,
    secret: config.secret,
    instance: crypto.randomBytes(16).toString('hex'),
    registryFactory: createSessionRegistry,
    messageHandlers: features.messageHandlers,
  });

  let stopping = false;
  const shutdown = async () => {
    if (stopping) return;
    stopping = true;
    // Whatever happens below, the process does not outlive the deadline.
    setTimeout(() => process.exit(0), SHUTDOWN_DEADLINE_MS);
    httpServer.close();
    httpServer.closeAllConnections();
    try {
      await Promise.allSettled([terminals.close(), features.close()]);
    } finally {
      process.exit(0);
    }
  };

  watchParent(config.parentPid, shutdown);
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
  process.on('SIGHUP', shutdown);

  await new Promise((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(config.port, config.host, () => {
      httpServer.off('error', reject);
      resolve();
    });
  });
  boundPort = httpServer.address().port;
  loadAfterListening();
  // Only a server that made its own secret tells it: one the host handed over
  // stays between the two.
  if (config.ownSecret) console.log(`OrvexLine is ready: http://127.0.0.1:${boundPort}/?token=${config.secret}`);
  return { httpServer, port: boundPort, shutdown };
}
