// Starts the companion server from its launch environment.
import { readConfig } from './config.js';
import { startServer } from './start.js';

const config = readConfig();
startServer(config).catch((err) => {
  console.error(`companion server failed to start: ${err.message}`);
  process.exit(1);
});
