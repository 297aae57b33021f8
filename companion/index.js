// Starts the companion server from its launch environment.
import { readConfig } from './config.js';
import { startServer } from './start.js';

const config = readConfig();
// The shells this server starts have no business with the secret.
delete process.env.ORVEX_SECRET;
startServer(config).catch((err) => {
  console.error(`companion server failed to start: ${err.message}`);
  process.exit(1);
});
