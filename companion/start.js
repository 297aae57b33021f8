// Wires the parts together and owns the orderly shutdown.
import { createHttpServer } from './http.js';
import { createTerminalSocket } from './ws.js';
import { createSessionRegistry } from './sessions.js';
import { watchParent } from './parent-watch.js';

const SHUTDOWN_DEADLINE_MS = 1500;

export async function startServer(config) {
  let boundPort = config.port;
  const getPort = () => boundPort;
  const httpServer = createHttpServer({ publicDir: config.publicDir, getPort });
  const terminals = createTerminalSocket({ httpServer, getPort, registryFactory: createSessionRegistry });

  let stopping = false;
  const shutdown = async () => {
    if (stopping) return;
    stopping = true;
    // Whatever happens below, the process does not outlive the deadline.
    setTimeout(() => process.exit(0), SHUTDOWN_DEADLINE_MS);
    httpServer.close();
    httpServer.closeAllConnections();
    try {
      await terminals.close();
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
  return { httpServer, port: boundPort, shutdown };
}
