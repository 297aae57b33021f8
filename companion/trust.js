// Who may talk to the server: only pages of its own loopback origin, and only
// with the launch secret. The origin checks keep other web pages and DNS
// rebinding out; the secret keeps out the machine's other users and processes,
// which can reach any loopback port.
import crypto from 'node:crypto';

export const TOKEN_COOKIE = 'orvex_token';
export const TOKEN_HEADER = 'x-orvex-token';

const ownAuthorities = (port) => [`127.0.0.1:${port}`, `localhost:${port}`];

export function isAllowedHost(hostHeader, port) {
  if (typeof hostHeader !== 'string') return false;
  return ownAuthorities(port).includes(hostHeader.toLowerCase());
}

// Programs other than browsers send no Origin; any Origin present must be ours.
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

// 32 random bytes as 64 lower-case hex digits.
export function makeSecret() {
  return crypto.randomBytes(32).toString('hex');
}

export function secretsEqual(given, secret) {
  if (typeof given !== 'string' || typeof secret !== 'string') return false;
  const a = Buffer.from(given, 'utf8');
  const b = Buffer.from(secret, 'utf8');
  return a.length === b.length && crypto.timingSafeEqual(a, b);
}

// Every value of the named cookie: a browser can hold several of one name.
function cookieValues(cookieHeader, name) {
  if (typeof cookieHeader !== 'string') return [];
  const values = [];
  for (const part of cookieHeader.split(';')) {
    const eq = part.indexOf('=');
    if (eq < 0 || part.slice(0, eq).trim() !== name) continue;
    values.push(part.slice(eq + 1).trim());
  }
  return values;
}

// The secret in the X-Orvex-Token header or the orvex_token cookie.
export function carriesSecret(headers, secret) {
  if (secretsEqual(headers[TOKEN_HEADER], secret)) return true;
  return cookieValues(headers.cookie, TOKEN_COOKIE).some((value) => secretsEqual(value, secret));
}

// What the readiness probe checks: HMAC-SHA256 of its challenge, keyed with the secret.
export function helloProof(secret, challenge) {
  return crypto.createHmac('sha256', secret).update(challenge, 'utf8').digest('hex');
}

export const isChallenge = (value) => typeof value === 'string' && /^[0-9a-fA-F]{16,256}$/.test(value);

export function tokenCookie(secret) {
  return `${TOKEN_COOKIE}=${secret}; HttpOnly; SameSite=Strict; Path=/`;
}
