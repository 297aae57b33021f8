// The feature areas beyond terminals (rooms, images, usage, MCP, contests, …).
// Each is a factory `(ctx) => ({ apiRoutes?, messageHandlers?, close? })`:
// - `apiRoutes(req, res, pathname)` answers a request under /api/ and returns
//   true when it took it (the host, origin and secret checks have run before);
// - `messageHandlers[type](conn, message, wsCtx)` answers a WebSocket message
//   of its own type;
// - `close()` runs at shutdown;
// - `provides` names what later features may use through `ctx.provided(name)`.
// `ctx` holds `home` (the user's home folder), `getPort()`, `broadcast(msg)`
// to every connection, and `sessions()` (the terminal session registry).
import { assistantFeature } from './api/assistant.js';
import { cliUpdatesFeature } from './api/cli-updates.js';
import { forgeFeature } from './api/forge.js';
import { createImagesFeature } from './api/images.js';
import { localFileFeature } from './api/localfile.js';
import { usageFeature } from './api/usage.js';
import { createMcpFeature } from './mcp/index.js';
import { createRooms } from './rooms/index.js';
import { createArena } from './arena/index.js';

export const featureFactories = [
  assistantFeature,
  createImagesFeature,
  localFileFeature,
  usageFeature,
  createRooms,
  createMcpFeature,
  cliUpdatesFeature,
  forgeFeature,
  createArena,
];

export function composeFeatures(ctx, factories = featureFactories) {
  const features = [];
  const provided = (name) => features.find((feature) => feature.provides?.[name])?.provides[name] ?? null;
  for (const make of factories) features.push(make({ ...ctx, provided }));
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
