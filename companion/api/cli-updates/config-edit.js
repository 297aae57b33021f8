// Careful edits of the AI tools' own configuration files. Only the entry we
// own changes; every other byte stays as the user wrote it. A file that does
// not parse is refused and left alone, the previous file is backed up first,
// and the new one replaces it in one rename, so a crash never leaves half a file.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { parse as parseToml, stringify as stringifyToml } from 'smol-toml';
import { jsoncPackage } from '../../later.js';

export const BACKUP_SUFFIX = '.orvexline-backup';

function readIfThere(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

function sameValue(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

function writeAtomically(file, text, original) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  let mode = 0o600;
  if (original !== null) {
    mode = fs.statSync(file).mode & 0o777;
    fs.copyFileSync(file, file + BACKUP_SUFFIX);
  }
  const temp = `${file}.${crypto.randomBytes(6).toString('hex')}.tmp`;
  try {
    const fd = fs.openSync(temp, 'wx', mode);
    try {
      fs.writeFileSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, file);
  } catch (err) {
    fs.rmSync(temp, { force: true });
    throw err;
  }
}

const shortPath = (file, home) => (home && file.startsWith(home + path.sep) ? `~/${path.relative(home, file)}` : file);

/**
 * Sets (or, with `value` undefined, removes) the value at `keys` of a JSON file.
 * Answers {ok, changed, error}.
 */
export function editJsonFile(file, keys, value, { home, keepOthers = false } = {}) {
  const original = readIfThere(file);
  let current = {};
  if (original !== null && original.trim() !== '') {
    try {
      current = JSON.parse(original);
    } catch (err) {
      return { ok: false, changed: false, error: `${shortPath(file, home)} is not valid JSON (${err.message}); left unchanged` };
    }
    if (current === null || typeof current !== 'object' || Array.isArray(current)) {
      return { ok: false, changed: false, error: `${shortPath(file, home)} does not hold a JSON object; left unchanged` };
    }
  }
  let node = current;
  for (const key of keys.slice(0, -1)) node = node && typeof node === 'object' ? node[key] : undefined;
  if (node !== undefined && (node === null || typeof node !== 'object' || Array.isArray(node))) {
    return { ok: false, changed: false, error: `${shortPath(file, home)}: "${keys.slice(0, -1).join('.')}" is not an object; left unchanged` };
  }
  const existing = node?.[keys.at(-1)];
  if (sameValue(existing, value)) return { ok: true, changed: false, error: '' };
  if (keepOthers && existing !== undefined && value !== undefined) {
    return { ok: false, changed: false, error: `${shortPath(file, home)} already has an entry "${keys.at(-1)}"; left unchanged` };
  }
  let text;
  if (original === null || original.trim() === '') {
    if (value === undefined) return { ok: true, changed: false, error: '' };
    text = JSON.stringify(applyPath({}, keys, value), null, 2) + '\n';
  } else {
    const unit = /\n([ \t]+)"/.exec(original)?.[1] ?? '  ';
    const eol = original.includes('\r\n') ? '\r\n' : '\n';
    // Unformatted edits touch only the place of our entry; we lay out that entry
    // ourselves, so the user's own entries keep their bytes.
    const { applyEdits, modify } = jsoncPackage();
    const edits = modify(original, keys, value, {}).map((edit) => ({ ...edit, content: layOut(original, edit, { unit, eol }) }));
    text = applyEdits(original, edits);
  }
  // What we write must read back as what we meant.
  let check;
  try {
    check = JSON.parse(text);
  } catch {
    return { ok: false, changed: false, error: `could not edit ${shortPath(file, home)} safely; left unchanged` };
  }
  if (!sameValue(keys.reduce((n, k) => n?.[k], check), value)) {
    return { ok: false, changed: false, error: `could not edit ${shortPath(file, home)} safely; left unchanged` };
  }
  writeAtomically(file, text, original);
  return { ok: true, changed: true, error: '' };
}

// Nesting depth at `offset`: containers opened and not closed before it.
function depthAt(text, offset) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < offset; i += 1) {
    const ch = text[i];
    if (inString) {
      if (ch === '\\') i += 1;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === '{' || ch === '[') depth += 1;
    else if (ch === '}' || ch === ']') depth -= 1;
  }
  return depth;
}

function layOut(text, edit, { unit, eol }) {
  if (edit.content === '') return '';
  const depth = depthAt(text, edit.offset);
  const pad = (n) => unit.repeat(n);
  const pretty = (value, level) => JSON.stringify(value, null, unit).split('\n').join(eol + pad(level));
  const property = /^(,?)("(?:[^"\\]|\\.)*"): ?([\s\S]*)$/.exec(edit.content);
  if (edit.length === 0 && property) {
    return `${property[1]}${eol}${pad(depth)}${property[2]}: ${pretty(JSON.parse(property[3]), depth)}${text[edit.offset] === '}' ? eol + pad(depth - 1) : ''}`;
  }
  try {
    return pretty(JSON.parse(edit.content), depth);
  } catch {
    return edit.content;
  }
}

function applyPath(root, keys, value) {
  let node = root;
  for (const key of keys.slice(0, -1)) node = node[key] = {};
  node[keys.at(-1)] = value;
  return root;
}

const HEADER = /^\s*\[\[?\s*([^\]]*?)\s*\]\]?\s*(#.*)?$/;
const unquote = (part) => part.trim().replace(/^"(.*)"$/, '$1').replace(/^'(.*)'$/, '$1');
const headerKeys = (inner) => inner.split('.').map(unquote);

/**
 * Sets (or, with `table` undefined, removes) the table `[parent.name]` of a
 * TOML file, together with its sub-tables. Answers {ok, changed, error}.
 */
export function editTomlTable(file, parent, name, table, { home, keepOthers = false } = {}) {
  const original = readIfThere(file);
  const text0 = original ?? '';
  let parsed;
  try {
    parsed = parseToml(text0);
  } catch (err) {
    return { ok: false, changed: false, error: `${shortPath(file, home)} is not valid TOML (${String(err.message).split('\n')[0]}); left unchanged` };
  }
  const existing = parsed?.[parent]?.[name];
  if (sameValue(existing, table)) return { ok: true, changed: false, error: '' };
  if (existing === undefined && table === undefined) return { ok: true, changed: false, error: '' };
  if (keepOthers && existing !== undefined && table !== undefined) {
    return { ok: false, changed: false, error: `${shortPath(file, home)} already has ${parent}.${name}; left unchanged` };
  }

  const eol = text0.includes('\r\n') ? '\r\n' : '\n';
  const lines = text0.split(/\r?\n/);
  const ours = (keys) => keys.length >= 2 && keys[0] === parent && keys[1] === name;
  let start = -1;
  let end = -1;
  for (let i = 0; i < lines.length; i += 1) {
    const m = HEADER.exec(lines[i]);
    if (!m) continue;
    const keys = headerKeys(m[1]);
    if (ours(keys)) {
      if (start < 0) start = i;
      end = -1;
    } else if (start >= 0 && end < 0) {
      end = i;
      // Only one block of ours: a second one further down means a layout we do not edit.
      break;
    }
  }
  if (existing !== undefined && start < 0) {
    return { ok: false, changed: false, error: `${shortPath(file, home)}: ${parent}.${name} is written inline; edit it by hand (left unchanged)` };
  }
  if (start >= 0 && end < 0) end = lines.length;
  if (start >= 0 && lines.slice(end).some((l) => { const m = HEADER.exec(l); return m && ours(headerKeys(m[1])); })) {
    return { ok: false, changed: false, error: `${shortPath(file, home)}: ${parent}.${name} is split across the file; left unchanged` };
  }
  // Written whole, so sub-tables carry their full header.
  const block = table === undefined ? [] : [...stringifyToml({ [parent]: { [name]: table } }).replace(/\n+$/, '').split('\n'), ''];
  let out;
  if (start >= 0) {
    // Trailing blank lines and comments before the next table belong to what follows.
    let stop = end;
    while (stop > start + 1 && (lines[stop - 1].trim() === '' || lines[stop - 1].trim().startsWith('#'))) stop -= 1;
    const after = lines.slice(stop);
    out = [...lines.slice(0, start), ...block.slice(0, block.length ? -1 : 0), ...after];
    if (table === undefined) {
      // Removing: do not leave a doubled blank line where the table was.
      const idx = start;
      if (idx > 0 && out[idx - 1]?.trim() === '' && (out[idx] === undefined || out[idx].trim() === '')) out.splice(idx - 1, 1);
    }
  } else {
    const body = text0 === '' ? [] : lines;
    if (body.length && body.at(-1) === '') body.pop();
    out = body.length ? [...body, '', ...block] : block;
  }
  let text = out.join(eol);
  if (text !== '' && !text.endsWith(eol)) text += eol;
  let check;
  try {
    check = parseToml(text);
  } catch {
    return { ok: false, changed: false, error: `could not edit ${shortPath(file, home)} safely; left unchanged` };
  }
  if (!sameValue(check?.[parent]?.[name], table)) {
    return { ok: false, changed: false, error: `could not edit ${shortPath(file, home)} safely; left unchanged` };
  }
  writeAtomically(file, text, original);
  return { ok: true, changed: true, error: '' };
}
