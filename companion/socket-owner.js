// Who listens on a loopback address. Any local user may bind a free loopback
// port, so a server found there is only as trusted as the account that runs
// it: the kernel's socket tables under /proc/net name that account.
import fs from 'node:fs';
import os from 'node:os';

const LISTEN_STATE = '0A';
const DEFAULT_FIRST_ORDINARY_UID = 1000;

function readText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

/** The first uid of ordinary accounts (UID_MIN of login.defs); below it are system accounts. */
export function firstOrdinaryUid(loginDefs = readText('/etc/login.defs')) {
  const m = /^\s*UID_MIN\s+(\d+)\s*$/m.exec(loginDefs);
  return m ? Number(m[1]) : DEFAULT_FIRST_ORDINARY_UID;
}

// The tables write an address as 32-bit words in the machine's byte order.
function addressBytes(hex, littleEndian) {
  const bytes = [];
  for (let at = 0; at < hex.length; at += 8) {
    const word = [0, 2, 4, 6].map((i) => parseInt(hex.slice(at + i, at + i + 2), 16));
    bytes.push(...(littleEndian ? word.reverse() : word));
  }
  return bytes;
}

/** The listening sockets of one table's text: [{ bytes (4 or 16), port, uid }]. */
export function parseSocketTable(text, littleEndian = os.endianness() === 'LE') {
  const listeners = [];
  for (const line of String(text).split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 8 || fields[3] !== LISTEN_STATE) continue;
    const m = /^([0-9A-F]{8}|[0-9A-F]{32}):([0-9A-F]{4})$/i.exec(fields[1]);
    const uid = Number(fields[7]);
    if (!m || !Number.isInteger(uid)) continue;
    listeners.push({ bytes: addressBytes(m[1], littleEndian), port: parseInt(m[2], 16), uid });
  }
  return listeners;
}

const V4_MAPPED_PREFIX = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff];

// Every address as 16 bytes, IPv4 ones in their mapped form.
function asV6(bytes) {
  return bytes.length === 4 ? [...V4_MAPPED_PREFIX, ...bytes] : bytes;
}

function literalBytes(host) {
  const bare = host.replace(/^\[|\]$/g, '');
  if (/^\d+\.\d+\.\d+\.\d+$/.test(bare)) return bare.split('.').map(Number);
  if (bare === '::1') return [...Array(15).fill(0), 1];
  return null;
}

const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
const isV6Wildcard = (bytes) => bytes.length === 16 && bytes.every((x) => x === 0);
const isV4Wildcard = (bytes) => same(asV6(bytes), [...V4_MAPPED_PREFIX, 0, 0, 0, 0]);

/**
 * The listeners a connection to host:port can reach: one bound to that very
 * address, or to a wildcard of its family. A socket on "::" counts for IPv4
 * too, as it does unless it was made IPv6-only.
 */
export function listenersFor(host, port, listeners) {
  const target = literalBytes(host);
  if (!target) return [];
  const wanted = asV6(target);
  const v4 = target.length === 4;
  return listeners.filter((l) => {
    if (l.port !== port) return false;
    if (same(asV6(l.bytes), wanted) || isV6Wildcard(l.bytes)) return true;
    return v4 && isV4Wildcard(l.bytes);
  });
}

export function readListeners() {
  return [...parseSocketTable(readText('/proc/net/tcp')), ...parseSocketTable(readText('/proc/net/tcp6'))];
}

/** Accounts trusted with what the user sends: the user's own, root and system accounts. */
export function isTrustedOwner(uid, { ownUid = process.getuid(), firstOrdinary = firstOrdinaryUid() } = {}) {
  return uid === ownUid || uid === 0 || uid < firstOrdinary;
}

/**
 * Who serves host:port: "none" when nothing listens there, "foreign" when
 * any socket that could take the connection belongs to another ordinary
 * user, else "trusted".
 */
export function socketOwner(host, port, { listeners = readListeners(), ...accounts } = {}) {
  const found = listenersFor(host, port, listeners);
  if (found.length === 0) return { state: 'none' };
  const stranger = found.find((l) => !isTrustedOwner(l.uid, accounts));
  if (stranger) return { state: 'foreign', uid: stranger.uid };
  return { state: 'trusted' };
}
