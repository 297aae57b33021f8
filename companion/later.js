// Packages the server needs only once a page connects, a shell starts or a
// tool's file is edited. They are required on first use rather than imported,
// and `loadAfterListening` requires the first two once the server listens, so
// the host's readiness probe does not wait while they load.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

function onFirstUse(name) {
  let loaded = null;
  return () => (loaded ??= require(name));
}

export const webSocketPackage = onFirstUse('ws');
export const ptyPackage = onFirstUse('node-pty');
export const jsoncPackage = onFirstUse('jsonc-parser');

export function loadAfterListening() {
  setImmediate(() => {
    webSocketPackage();
    ptyPackage();
  });
}
