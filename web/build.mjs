// Builds the front-end into ../public: the script bundle and the page's static files.
import { build } from 'esbuild';
import { cpSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'public');
mkdirSync(out, { recursive: true });

await build({
  entryPoints: [join(here, 'src', 'main.ts')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  outfile: join(out, 'bundle.js'),
  logLevel: 'warning',
});
cpSync(join(here, 'index.html'), join(out, 'index.html'));
