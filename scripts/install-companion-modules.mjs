#!/usr/bin/env node
// Copies the companion server's production dependencies, and theirs, from the
// checkout's node_modules (where `npm ci` built node-pty for this machine)
// into an install tree, and writes the copyright file that names them.
//
//   install-companion-modules.mjs <library folder> <documentation folder>
//
// Each package lands at the same place below the library folder as below the
// checkout, so Node.js resolves them the same way. Of a package with a native
// module only what loads at run time is taken: the prebuilt binaries of other
// systems and the sources it was built from stay behind.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const COMPANION = path.join(ROOT, 'companion');

function readPackage(folder) {
  return JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
}

// Node.js's own search: node_modules of the package's folder and of each
// folder above it, up to the checkout.
function resolvePackage(name, from) {
  for (let folder = from; ; folder = path.dirname(folder)) {
    const candidate = path.join(folder, 'node_modules', name);
    if (fs.existsSync(path.join(candidate, 'package.json'))) return candidate;
    if (folder === ROOT || path.dirname(folder) === folder) return null;
  }
}

export function productionPackages(start = COMPANION) {
  const found = new Map();
  const pending = [start];
  while (pending.length) {
    const folder = pending.pop();
    const manifest = readPackage(folder);
    const required = Object.keys(manifest.dependencies ?? {});
    const optional = [...Object.keys(manifest.optionalDependencies ?? {}), ...Object.keys(manifest.peerDependencies ?? {})];
    for (const name of [...required, ...optional]) {
      const resolved = resolvePackage(name, folder);
      if (!resolved) {
        if (required.includes(name)) throw new Error(`${name}, needed by ${manifest.name}, is not installed: run make deps`);
        continue;
      }
      const relative = path.relative(ROOT, resolved);
      if (found.has(relative)) continue;
      const own = readPackage(resolved);
      found.set(relative, { name: own.name, version: own.version, license: own.license ?? 'see its own files' });
      pending.push(resolved);
    }
  }
  return new Map([...found].sort(([a], [b]) => (a < b ? -1 : 1)));
}

// What a package with a native module needs at run time.
function nativeRuntimeFile(relative) {
  const [top, ...rest] = relative.split(path.sep);
  if (rest.length === 0) return true;
  if (top === 'lib') return true;
  return top === 'build' && rest[0] === 'Release' && (rest.length === 1 || (rest.length === 2 && rest[1].endsWith('.node')));
}

function copyPackage(from, to) {
  const native = fs.existsSync(path.join(from, 'binding.gyp'));
  fs.cpSync(from, to, {
    recursive: true,
    filter: (source) => {
      const relative = path.relative(from, source);
      if (relative === '') return true;
      const top = relative.split(path.sep)[0];
      // Nested packages are copied on their own when something needs them.
      if (top === 'node_modules') return false;
      // The packages' own tests and their editor, linter and git settings.
      if (path.basename(source).startsWith('.') || top === 'test' || top === 'tests') return false;
      if (!native) return true;
      const isFolder = fs.statSync(source).isDirectory();
      if (relative.split(path.sep).length === 1) {
        const name = path.basename(source);
        return isFolder ? ['lib', 'build'].includes(name) : name === 'package.json' || /^licen[cs]e/i.test(name);
      }
      return nativeRuntimeFile(relative);
    },
  });
}

function copyrightText(packages) {
  const lines = [...packages.values()].map((p) => ` ${p.name} ${p.version}: ${p.license}`);
  return [
    'OrvexLine',
    '',
    'Copyright 2026 the OrvexLine authors.',
    '',
    'The companion server installed with it runs on these Node.js packages,',
    'installed in its node_modules folder with the licence files they come',
    'with; each under the licence its package names:',
    '',
    ...lines,
    '',
  ].join('\n');
}

function main([libraryFolder, docFolder]) {
  if (!libraryFolder || !docFolder) {
    console.error('usage: install-companion-modules.mjs <library folder> <documentation folder>');
    process.exit(2);
  }
  const packages = productionPackages();
  fs.rmSync(path.join(libraryFolder, 'node_modules'), { recursive: true, force: true });
  for (const relative of packages.keys()) copyPackage(path.join(ROOT, relative), path.join(libraryFolder, relative));
  fs.mkdirSync(docFolder, { recursive: true });
  fs.writeFileSync(path.join(docFolder, 'copyright'), copyrightText(packages));
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main(process.argv.slice(2));
