// The feature areas beyond terminals (rooms, images, usage, MCP, contests, …).
// Each is a factory `(ctx) => ({ apiRoutes?, messageHandlers?, close? })`:
// - `apiRoutes(req, res, pathname)` answers a request under /api/ and returns
//   true when it took it (the host, origin and secret checks have run before);
// - `messageHandlers[type](conn, message, wsCtx)` answers a WebSocket message
//   of its own type;
// - `close()` runs at shutdown.
// `ctx` holds `home` (the user's home folder), `getPort()`, `broadcast(msg)`
// to every connection, and `sessions()` (the terminal session registry).
import { createImagesFeature } from './api/images.js';
import { localFileFeature } from './api/localfile.js';
import { usageFeature } from './api/usage.js';
import { createRooms } from './rooms/index.js';
import { createArena } from './arena/index.js';

export const featureFactories = [
  createImagesFeature,
  localFileFeature,
  usageFeature,
  createRooms,
  createArena,
];

export function composeFeatures(ctx, factories = featureFactories) {
  const features = factories.map((make) => make(ctx));
  const messageHandlers = {};
  for (const feature of features) Object.assign(messageHandlers, feature.messageHandlers ?? {});
  return {
    apiRoutes(req, res, pathname) {
      return features.some((feature) => feature.apiRoutes?.(req, res, pathname) === true);
    },
    messageHandlers,
    async close() {
      await Promise.allSettled(features.map((feature) => feature.close?.()));
    },
  };
}
