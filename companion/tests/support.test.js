// The harness that every server test starts its server with: a port that
// another file's server took first must never pass for ours.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { startCompanion } from './support.js';

let other;
beforeAll(async () => {
  other = await startCompanion();
});
afterAll(() => other?.stop());

it("refuses to take another server on the port for its own", async () => {
  await expect(startCompanion({ env: { PORT: String(other.port) } })).rejects.toThrow(/EADDRINUSE/);
});
