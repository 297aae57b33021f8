// Wires the parts together and owns the orderly shutdown.
import { createHttpServer } from './http.js';
import { watchParent } from './parent-watch.js';

export async function startServer(config) {
  let boundPort = config.port;
  const httpServer = createHttpServer({ publicDir: config.publicDir, getPort: () => boundPort });

  let stopping = false;
  const shutdown = (code = 0) => {
    if (stopping) return;
    stopping = true;
    httpServer.close();
    process.exit(code);
  };

  watchParent(config.parentPid, () => shutdown(0));
  process.on('SIGTERM', () => shutdown(0));
  process.on('SIGINT', () => shutdown(0));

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
