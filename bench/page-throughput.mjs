// Page throughput: a 16 MiB burst of terminal output through the real page's
// message dispatcher (every output hook registered) into xterm.js, against
// bare xterm.js in the same Chromium. Prints the ratio of the two rates.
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
// Slow spells of one to four seconds on this machine catch one side of a pair
// or the other: over twelve pairs the median moved between 0.78 and 1.01 from
// run to run; over thirty it still moves, though less (0.86 to 1.09 in the
// runs since).
const PAIRS = 30;
const TARGET = 0.8;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orvex-page-bench-'));
let server;
let browser;
try {
  const common = { bundle: true, format: 'iife', target: 'es2022', minify: true, logLevel: 'warning', absWorkingDir: repoRoot };
  await build({ ...common, entryPoints: [path.join(here, 'page-bench-entry.ts')], outfile: path.join(work, 'page.js') });
  await build({ ...common, entryPoints: [path.join(here, 'page-bare-entry.ts')], outfile: path.join(work, 'bare.js') });
  const bareHtml = `<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/xterm.css">
<style>html,body{margin:0;height:100%;background:#0a0a0f}#terminal{position:absolute;inset:0}</style></head>
<body><div id="terminal"></div><script src="/__bench/bare.js"></script></body></html>`;

  server = await startServer();
  browser = await launchBrowser({ viewport: { width: 1280, height: 720 } });
  const base = `http://127.0.0.1:${server.port}`;
  await browser.context.route(`${base}/bundle.js*`, (route) =>
    route.fulfill({ contentType: 'text/javascript', body: fs.readFileSync(path.join(work, 'page.js')) }),
  );
  await browser.context.route(`${base}/__bench/bare.js`, (route) =>
    route.fulfill({ contentType: 'text/javascript', body: fs.readFileSync(path.join(work, 'bare.js')) }),
  );
  await browser.context.route(`${base}/__bench/bare.html`, (route) => route.fulfill({ contentType: 'text/html', body: bareHtml }));

  const init = () => localStorage.setItem('qv-splash-seen', '1');
  const { page } = await openPage(browser, `${base}/`, { initScript: init });
  await waitFor(() => page.evaluate(() => document.getElementById('status-text')?.textContent === 'Connected'), {
    timeout: 10000,
    what: 'the page to connect',
  });
  await page.waitForTimeout(500);
  const [cols, rows] = await page.evaluate(() => window.__pageBench.size());
  const { page: bare } = await openPage(browser, `${base}/__bench/bare.html`);
  await bare.evaluate(([c, r]) => window.__bareBench.resize(c, r), [cols, rows]);

  await page.evaluate(`window.__chunks = ${burstScript(BURST_BYTES, CHUNK_BYTES)}`);
  await bare.evaluate(`window.__chunks = ${burstScript(BURST_BYTES, CHUNK_BYTES)}`);
  const runBare = async () => {
    await bare.bringToFront();
    return bare.evaluate(() => window.__bareBench.run(window.__chunks));
  };
  const runPage = async () => {
    await page.bringToFront();
    return page.evaluate(() => window.__pageBench.run(window.__chunks));
  };
  const { measured: pageTimes, referenced: bareTimes } = await interleave(PAIRS, runPage, runBare);
  const mibs = (ms) => BURST_BYTES / (1024 * 1024) / (ms / 1000);
  // A rate ratio is the inverse of the time ratio.
  const ratios = pairRatios(bareTimes, pageTimes);
  const ratio = ratios.median;
  table('page throughput', ['bare xterm', 'page'], [
    [`16 MiB burst, ${cols}x${rows} (MiB/s, ${PAIRS} pairs)`, mibs(median(bareTimes)).toFixed(1), mibs(median(pageTimes)).toFixed(1), ratios,
      `>= ${TARGET.toFixed(2)}${ratio >= TARGET ? ' ok' : ' MISSED'}`],
  ]);
  process.exitCode = ratio >= TARGET ? 0 : 1;
} finally {
  await browser?.close();
  await server?.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
