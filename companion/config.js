// Reads the launch environment once: where to listen, whom to outlive, and
// the secret every client must show.
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeSecret } from './trust.js';

const here = path.dirname(fileURLToPath(import.meta.url));

export function readConfig(env = process.env) {
  const port = Number.parseInt(env.PORT ?? '', 10);
  const parentPid = Number.parseInt(env.ORVEX_PARENT_PID ?? '', 10);
  const givenSecret = typeof env.ORVEX_SECRET === 'string' && env.ORVEX_SECRET !== '' ? env.ORVEX_SECRET : null;
  return {
    host: env.HOST || '127.0.0.1',
    port: Number.isInteger(port) && port >= 0 && port < 65536 ? port : 0,
    parentPid: Number.isInteger(parentPid) && parentPid > 0 ? parentPid : null,
    publicDir: env.ORVEX_PUBLIC_DIR || path.resolve(here, '..', 'public'),
    // Where the server keeps its state (rooms, images, contests).
    home: env.HOME || os.homedir(),
    // The native transcript reader the host ships beside itself, if any.
    transcriptReader: env.ORVEX_TRANSCRIPT_READER || null,
    // Started without the host (the browser road), the server makes its own
    // and prints the link that carries it.
    secret: givenSecret ?? makeSecret(),
    ownSecret: givenSecret === null,
  };
}
