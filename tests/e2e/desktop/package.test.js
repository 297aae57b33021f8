// The Debian package as a user gets it: unpacked into a temporary root and
// started with no checkout on any path it searches, it shows a shell of the
// companion server it brought with it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { commandLine } from '../../../companion/tests/support.js';
import { BUILD, ROOT, companionOf, saveViewShot, startApp, stopApp, waitUntil } from './harness.js';

const { version } = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
const PACKAGE = path.join(BUILD, `orvexline_${version}_amd64.deb`);
const SCREEN = 'return Array.from(document.querySelectorAll(".xterm-rows > div"), (r) => r.textContent).join("\\n")';

let root;
let app;

// The search path without the checkout's own folders (npx puts its
// node_modules/.bin first).
function pathOutsideCheckout() {
  return (process.env.PATH ?? '')
    .split(':')
    .filter((folder) => folder !== '' && path.relative(ROOT, path.resolve(folder)).startsWith('..'))
    .join(':');
}

beforeAll(async () => {
  if (!fs.existsSync(PACKAGE)) throw new Error(`${PACKAGE} is missing: make package builds it`);
  root = fs.mkdtempSync('/tmp/orvex-package-');
  execFileSync('dpkg-deb', ['-x', PACKAGE, root]);
  app = await startApp({
    binary: path.join(root, 'usr/bin/orvexline'),
    cwd: root,
    env: {
      PATH: pathOutsideCheckout(),
      SHELL: '/bin/bash',
      ORVEX_SERVER_JS: undefined,
      APP_RESOURCE_DIR: undefined,
      ORVEX_PUBLIC_DIR: undefined,
      ORVEX_TRANSCRIPT_READER: undefined,
    },
  });
});

afterAll(async () => {
  await stopApp(app);
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

describe('the unpacked package', () => {
  it('draws a shell prompt from the companion server of the unpacked tree', async () => {
    await app.session.waitFor('return document.getElementById("status-text")?.textContent === "Connected"', { timeout: 45000 });
    const screen = await waitUntil(async () => {
      const text = await app.session.execute(SCREEN);
      return /\$ *$/m.test(text) && text;
    }, { what: 'the prompt' });
    expect(screen).toMatch(/\$ *$/m);
    await app.session.waitFor('return !document.getElementById("splash")', { timeout: 10000 });
    await saveViewShot(app.session, 'package-window.png');

    const library = path.join(root, 'usr/lib/orvexline');
    const companion = companionOf(app.pid);
    expect(commandLine(companion)).toContain(path.join(library, 'server.js'));
    // The terminal module it loaded is the package's, not the checkout's.
    const maps = fs.readFileSync(`/proc/${companion}/maps`, 'utf8');
    expect(maps).toContain(path.join(library, 'node_modules/node-pty/build/Release/pty.node'));
    expect(maps).not.toContain(ROOT + '/');
  });
});

describe('the package file', () => {
  const listing = () => execFileSync('dpkg-deb', ['--contents', PACKAGE], { encoding: 'utf8' }).trim().split('\n');

  it('holds the server, its page and its production modules, and nothing of development', () => {
    const files = listing().map((line) => line.split(/\s+/).pop().replace(/^\./, ''));
    for (const expected of [
      '/usr/bin/orvexline',
      '/usr/bin/orvex-transcripts',
      '/usr/lib/orvexline/server.js',
      '/usr/lib/orvexline/package.json',
      '/usr/lib/orvexline/companion/mcp-stdio.js',
      '/usr/lib/orvexline/public/index.html',
      '/usr/lib/orvexline/node_modules/ws/package.json',
      '/usr/share/applications/com.orvexline.terminal.desktop',
      '/usr/share/doc/orvexline/copyright',
    ]) {
      expect(files).toContain(expected);
    }
    const ours = files.filter((file) => !file.includes('/node_modules/'));
    expect(ours.filter((file) => /\/(tests|fakes|bench|web|src)\/|\.ts$/.test(file))).toEqual([]);
    const modules = files.filter((file) => file.includes('/node_modules/'));
    expect(modules.filter((file) => /\/node_modules\/(vitest|typescript|playwright-core|esbuild|@types|@xterm)\/|\/prebuilds\//.test(file))).toEqual([]);
  });

  it('has every file owned by root', () => {
    const owners = new Set(listing().map((line) => line.split(/\s+/)[1]));
    expect([...owners]).toEqual(['root/root']);
  });

  it('passes lintian without errors', () => {
    // lintian ends non-zero on an error; its warnings are printed for the log.
    const output = execFileSync('lintian', ['--fail-on', 'error', '--tag-display-limit', '0', PACKAGE], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    expect(output).not.toMatch(/^E: /m);
  }, 180000);
});
