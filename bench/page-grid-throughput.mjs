// Page throughput with the grid shown: a 16 MiB burst through the real page's
// message dispatcher dealt out over nine sessions whose tiles are on screen,
// against the same burst into the page's main terminal with the grid off, in
// the same page. Prints the ratio of the two rates.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { launchBrowser, openPage, startServer, waitFor } from '../tests/e2e/browser/harness.js';
import { burstScript } from './page-burst.mjs';
import { interleave, median, pairRatios, table } from './pairs.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..');
const BURST_BYTES = 16 * 1024 * 1024;
const CHUNK_BYTES = 8192;
const PAIRS = 10;
const TILES = 9;
const TARGET = 0.7;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-grid-bench-'));
let server;
let browser;
try {
  await build({
    bundle: true, format: 'iife', target: 'es2022', minify: true, logLevel: 'warning', absWorkingDir: repoRoot,
    entryPoints: [path.join(here, 'page-bench-entry.ts')], outfile: path.join(work, 'page.js'),
  });
  server = await startServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 720 } });
  const base = `http://127.0.0.1:${server.port}`;
  await browser.context.route(`${base}/bundle.js*`, (route) =>
    route.fulfill({ contentType: 'text/javascript', body: fs.readFileSync(path.join(work, 'page.js')) }),
  );
  const { page } = await openPage(browser, `${base}/`, { initScript: () => localStorage.setItem('qv-splash-seen', '1') });
  await waitFor(() => page.evaluate(() => document.getElementById('status-text')?.textContent === 'Connected'), {
    timeout: 10000,
    what: 'the page to connect',
  });
  // Nine real sessions: the 3×3 layout fills the grid, then the grid closes.
  await page.evaluate(() => window.swarmToggle(true));
  await page.selectOption('#swarm-layout-select', '3');
  await waitFor(() => page.evaluate((n) => window.swarmState.tiles.size === n, TILES), { timeout: 30000, what: 'nine tiles' });
  await page.waitForTimeout(1000);
  await page.evaluate(() => window.swarmToggle(false));
  await page.waitForTimeout(500);
  await page.evaluate(`window.__chunks = ${burstScript(BURST_BYTES, CHUNK_BYTES)}`);

  const runPage = () => page.evaluate(() => window.__pageBench.run(window.__chunks));
  const runGrid = async () => {
    await page.evaluate(() => window.swarmToggle(true));
    await waitFor(() => page.evaluate((n) => window.swarmState.tiles.size === n, TILES), { timeout: 10000, what: 'tiles' });
    const ms = await page.evaluate(() => window.__pageBench.runGrid(window.__chunks));
    await page.evaluate(() => window.swarmToggle(false));
    return ms;
  };
  const { measured: gridTimes, referenced: pageTimes } = await interleave(PAIRS, runGrid, runPage);
  const mibs = (ms) => BURST_BYTES / (1024 * 1024) / (ms / 1000);
  const ratios = pairRatios(pageTimes, gridTimes);
  const ratio = ratios.median;
  table('page throughput, grid shown', ['page', 'grid'], [
    [`16 MiB burst over ${TILES} tiles (MiB/s, ${PAIRS} pairs)`, mibs(median(pageTimes)).toFixed(1), mibs(median(gridTimes)).toFixed(1), ratios,
      `>= ${TARGET.toFixed(2)}${ratio >= TARGET ? ' ok' : ' MISSED'}`],
  ]);
  process.exitCode = ratio >= TARGET ? 0 : 1;
} finally {
  await browser?.close();
  await server?.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
