// Builds the front-end into ../public: the script bundle, the page with its
// style sheet inline, and the page's static files (terminal and icon style
// sheets, interface and icon fonts, fallback terminal font, splash player and
// our artwork).
import { build } from 'esbuild';
import { copyFileSync, cpSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'public');
const require = createRequire(import.meta.url);
const packageDir = (name) => dirname(require.resolve(`${name}/package.json`));

mkdirSync(join(out, 'fonts'), { recursive: true });

await build({
  entryPoints: [join(here, 'src', 'main.ts')],
  bundle: true,
  format: 'iife',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outfile: join(out, 'bundle.js'),
  logLevel: 'warning',
});

// The page carries its own styles inline, in a fixed order.
const STYLE_ORDER = ['base.css', 'toolbar.css', 'workspace.css', 'overlays.css', 'responsive.css'];
const styleFiles = readdirSync(join(here, 'styles')).filter((f) => f.endsWith('.css'));
for (const f of styleFiles) if (!STYLE_ORDER.includes(f)) STYLE_ORDER.splice(STYLE_ORDER.length - 1, 0, f);
const css = STYLE_ORDER.map((f) => readFileSync(join(here, 'styles', f), 'utf8')).join('\n');
const page = readFileSync(join(here, 'index.html'), 'utf8');
if (!page.includes('<!-- page-styles -->')) throw new Error('index.html lost its <!-- page-styles --> marker');
writeFileSync(join(out, 'index.html'), page.replace('<!-- page-styles -->', () => `<style>\n${css}</style>`));

copyFileSync(join(packageDir('@xterm/xterm'), 'css', 'xterm.css'), join(out, 'xterm.css'));
copyFileSync(join(packageDir('lottie-web'), 'build', 'player', 'lottie.min.js'), join(out, 'lottie.min.js'));
const lucideFont = join(packageDir('lucide-static'), 'font');
for (const f of ['lucide.css', 'lucide.eot', 'lucide.ttf', 'lucide.woff', 'lucide.woff2']) {
  copyFileSync(join(lucideFont, f), join(out, f));
}

// The interface face, served with the page so that it needs no network: the
// package's sheets of the four weights the page uses, their WOFF2 files (both
// web views read WOFF2, so the WOFF copies stay out) beside them under fonts/.
const uiFontDir = packageDir('@fontsource/plus-jakarta-sans');
const uiSheets = ['400', '500', '600', '700'].map((w) => readFileSync(join(uiFontDir, `${w}.css`), 'utf8'));
const uiFiles = new Set();
const uiCss = uiSheets.join('\n').replace(/,\s*url\([^)]*\.woff\) format\('woff'\)/g, '').replace(/url\(\.\/files\/([\w.-]+)\)/g, (_m, file) => {
  uiFiles.add(file);
  return `url(fonts/${file})`;
});
if (uiFiles.size === 0) throw new Error('@fontsource/plus-jakarta-sans: no font files in its sheets');
for (const f of uiFiles) copyFileSync(join(uiFontDir, 'files', f), join(out, 'fonts', f));
writeFileSync(join(out, 'plus-jakarta-sans.css'), uiCss);

// Fallback terminal face: the page asks for an installed MesloLGL Nerd Font
// Mono first and otherwise uses DejaVu Sans Mono (Debian fonts-dejavu-core).
const dejavu = process.env.ORVEX_DEJAVU_DIR || '/usr/share/fonts/truetype/dejavu';
for (const f of ['DejaVuSansMono.ttf', 'DejaVuSansMono-Bold.ttf']) {
  copyFileSync(join(dejavu, f), join(out, 'fonts', f));
}

// Our artwork (made by scripts/make-artwork.mjs) and the splash animation.
const assets = join(here, 'assets');
copyFileSync(join(assets, 'favicon.png'), join(out, 'favicon.png'));
copyFileSync(join(assets, 'splash.json'), join(out, 'splash.json'));
mkdirSync(join(out, 'assets'), { recursive: true });
for (const f of ['skull.png', 'channellogo.png', 'orvexarena.png']) copyFileSync(join(assets, f), join(out, 'assets', f));
cpSync(join(assets, 'vendors'), join(out, 'assets', 'vendors'), { recursive: true });
