// Who may talk to the server: only pages of its own loopback origin. This keeps
// other web pages and DNS rebinding from reaching the user's shells.

const ownAuthorities = (port) => [`127.0.0.1:${port}`, `localhost:${port}`];

export function isAllowedHost(hostHeader, port) {
  if (typeof hostHeader !== 'string') return false;
  return ownAuthorities(port).includes(hostHeader.toLowerCase());
}

// No Origin is what the native host's probe sends; any Origin present must be ours.
export function isAllowedOrigin(originHeader, port) {
  if (originHeader === undefined) return true;
  if (typeof originHeader !== 'string') return false;
  const origin = originHeader.toLowerCase();
  return ownAuthorities(port).some((authority) => origin === `http://${authority}`);
}

const readOnlyMethods = new Set(['GET', 'HEAD', 'OPTIONS']);

export function changesState(method) {
  return !readOnlyMethods.has(method);
}
