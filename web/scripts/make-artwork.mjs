// Draws the page's own artwork (favicon, skull, channel logo, arena banner,
// vendor badges) and the splash animation. The outputs are committed under
// web/assets; run `node web/scripts/make-artwork.mjs` after changing a mark.
import { deflateSync } from 'node:zlib';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const assets = join(dirname(fileURLToPath(import.meta.url)), '..', 'assets');

// ---- PNG writing -----------------------------------------------------------
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function encodePng(img) {
  const { w, h, px } = img;
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    for (let x = 0; x < w * 4; x++) {
      raw[y * (w * 4 + 1) + 1 + x] = Math.max(0, Math.min(255, Math.round(px[y * w * 4 + x] * 255)));
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- A tiny coverage rasteriser: shapes are signed-distance functions ------
function canvas(w, h) {
  return { w, h, px: new Float32Array(w * h * 4) };
}
function hex(c) {
  const n = parseInt(c.slice(1), 16);
  return [(n >> 16) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}
// Paints colour `color` (or a function of x,y giving [r,g,b]) where sdf < 0,
// with a one-pixel soft edge, blended over what is there.
function paint(img, sdf, color, alpha = 1) {
  const { w, h, px } = img;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const d = sdf(x + 0.5, y + 0.5);
      const cover = Math.max(0, Math.min(1, 0.5 - d)) * alpha;
      if (cover <= 0) continue;
      const [r, g, b] = typeof color === 'function' ? color(x, y) : color;
      const i = (y * w + x) * 4;
      const a0 = px[i + 3];
      const a = cover + a0 * (1 - cover);
      px[i] = (r * cover + px[i] * a0 * (1 - cover)) / a;
      px[i + 1] = (g * cover + px[i + 1] * a0 * (1 - cover)) / a;
      px[i + 2] = (b * cover + px[i + 2] * a0 * (1 - cover)) / a;
      px[i + 3] = a;
    }
  }
}
const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r;
const ring = (cx, cy, r, t) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) - t / 2;
function roundRect(x0, y0, x1, y1, r) {
  return (x, y) => {
    const cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const qx = Math.abs(x - cx) - ((x1 - x0) / 2 - r);
    const qy = Math.abs(y - cy) - ((y1 - y0) / 2 - r);
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
  };
}
function segment(ax, ay, bx, by, t) {
  return (x, y) => {
    const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const k = Math.max(0, Math.min(1, (px * dx + py * dy) / (dx * dx + dy * dy)));
    return Math.hypot(px - dx * k, py - dy * k) - t / 2;
  };
}
function polygon(points) {
  return (x, y) => {
    let d = Infinity, inside = false;
    for (let i = 0, j = points.length - 1; i < points.length; j = i++) {
      const [xi, yi] = points[i], [xj, yj] = points[j];
      d = Math.min(d, segment(xi, yi, xj, yj, 0)(x, y));
      if ((yi > y) !== (yj > y) && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside ? -d : d;
  };
}
const union = (...fs) => (x, y) => Math.min(...fs.map((f) => f(x, y)));
const subtract = (a, b) => (x, y) => Math.max(a(x, y), -b(x, y));
function gradient(c0, c1, x0, y0, x1, y1) {
  const a = hex(c0), b = hex(c1);
  return (x, y) => {
    const dx = x1 - x0, dy = y1 - y0;
    const t = Math.max(0, Math.min(1, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)));
    return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];
  };
}

// ---- The marks --------------------------------------------------------------
const ACCENT = '#7c6cf7', CYAN = '#2ee8ff', BG = '#0d0d16';

// Product mark: a rounded square with a prompt chevron and a cursor bar.
function productMark(s) {
  const img = canvas(s, s);
  const u = s / 64;
  paint(img, roundRect(2 * u, 2 * u, 62 * u, 62 * u, 14 * u), gradient(ACCENT, CYAN, 0, 0, s, s));
  paint(img, roundRect(6 * u, 6 * u, 58 * u, 58 * u, 10 * u), hex(BG));
  paint(img, union(segment(17 * u, 22 * u, 29 * u, 32 * u, 5 * u), segment(29 * u, 32 * u, 17 * u, 42 * u, 5 * u)), hex(CYAN));
  paint(img, roundRect(33 * u, 39 * u, 47 * u, 44 * u, 2 * u), hex('#f8f8ff'));
  return img;
}

// Skull: a round cranium, jaw, eye sockets and teeth gaps.
function skull(s) {
  const img = canvas(s, s);
  const u = s / 64;
  const head = union(circle(32 * u, 28 * u, 20 * u), roundRect(20 * u, 30 * u, 44 * u, 54 * u, 6 * u));
  const holes = union(
    circle(24 * u, 30 * u, 6 * u), circle(40 * u, 30 * u, 6 * u),
    polygon([[32 * u, 36 * u], [28.5 * u, 43 * u], [35.5 * u, 43 * u]]),
    roundRect(27 * u, 48 * u, 29 * u, 55 * u, 0.5 * u), roundRect(31 * u, 48 * u, 33 * u, 55 * u, 0.5 * u),
    roundRect(35 * u, 48 * u, 37 * u, 55 * u, 0.5 * u),
  );
  paint(img, subtract(head, holes), hex('#ececf4'));
  return img;
}

// Channel logo: the product mark on a wide dark card with signal arcs.
function channelLogo(w, h) {
  const img = canvas(w, h);
  paint(img, roundRect(0, 0, w, h, h * 0.12), hex(BG));
  const cx = w * 0.3, cy = h / 2, r = h * 0.28;
  paint(img, circle(cx, cy, r), gradient(ACCENT, CYAN, cx - r, cy - r, cx + r, cy + r));
  paint(img, union(segment(cx - r * 0.35, cy - r * 0.35, cx, cy, r * 0.16), segment(cx, cy, cx - r * 0.35, cy + r * 0.35, r * 0.16)), hex(BG));
  for (let i = 1; i <= 3; i++) {
    const arc = (x, y) => Math.max(ring(cx, cy, r + i * h * 0.09, h * 0.03)(x, y), cx + r * 0.2 - x);
    paint(img, arc, hex(i === 3 ? CYAN : ACCENT), 1 - (i - 1) * 0.25);
  }
  return img;
}

// Arena banner: two crossed blades over a gradient field.
function arenaBanner(w, h) {
  const img = canvas(w, h);
  paint(img, roundRect(0, 0, w, h, h * 0.08), gradient('#1c1c2a', '#0d0d16', 0, 0, 0, h));
  const cx = w / 2, cy = h / 2, L = h * 0.34, t = h * 0.05;
  paint(img, circle(cx, cy, h * 0.42), gradient(ACCENT, CYAN, cx - h * 0.4, cy - h * 0.4, cx + h * 0.4, cy + h * 0.4), 0.25);
  for (const sgn of [1, -1]) {
    paint(img, segment(cx - sgn * L, cy - L, cx + sgn * L * 0.6, cy + L * 0.6, t), hex('#f8f8ff'));
    paint(img, segment(cx + sgn * L * 0.45, cy + L * 0.75, cx + sgn * L * 0.75, cy + L * 0.45, t * 1.4), hex('#ffb347'));
  }
  return img;
}

// Vendor badges: a coloured disc with a simple geometric glyph of our own.
const VENDORS = {
  claude: { color: '#d97757', glyph: 'target' },
  codex: { color: '#10a37f', glyph: 'frame' },
  gemini: { color: '#4285f4', glyph: 'twins' },
  copilot: { color: '#6e40c9', glyph: 'triangle' },
  opencode: { color: '#ff6b35', glyph: 'brackets' },
};
function vendorBadge(s, { color, glyph }) {
  const img = canvas(s, s);
  const c = s / 2, u = s / 64;
  paint(img, circle(c, c, 30 * u), hex(color));
  const white = hex('#ffffff');
  if (glyph === 'target') {
    paint(img, union(ring(c, c, 15 * u, 5 * u), circle(c, c, 5 * u)), white);
  } else if (glyph === 'frame') {
    paint(img, union(subtract(roundRect(c - 17 * u, c - 17 * u, c + 17 * u, c + 17 * u, 5 * u), roundRect(c - 11 * u, c - 11 * u, c + 11 * u, c + 11 * u, 2 * u)), roundRect(c - 4 * u, c - 4 * u, c + 4 * u, c + 4 * u, 1 * u)), white);
  } else if (glyph === 'twins') {
    paint(img, union(ring(c - 7 * u, c, 11 * u, 5 * u), ring(c + 7 * u, c, 11 * u, 5 * u)), white);
  } else if (glyph === 'triangle') {
    paint(img, subtract(polygon([[c, c - 18 * u], [c + 18 * u, c + 14 * u], [c - 18 * u, c + 14 * u]]), polygon([[c, c - 6 * u], [c + 8 * u, c + 8 * u], [c - 8 * u, c + 8 * u]])), white);
  } else {
    paint(img, union(
      segment(c - 8 * u, c - 14 * u, c - 16 * u, c, 5 * u), segment(c - 16 * u, c, c - 8 * u, c + 14 * u, 5 * u),
      segment(c + 8 * u, c - 14 * u, c + 16 * u, c, 5 * u), segment(c + 16 * u, c, c + 8 * u, c + 14 * u, 5 * u),
    ), white);
  }
  return img;
}

// ---- Splash: a small vector Lottie animation ---------------------------------
// 720 × 405 at 15 frames per second, 120 frames: 8 seconds, of which the
// page shows at most the first 3 before the splash fades.
const FRAMES = 120;
function splashAnimation() {
  const ease = { i: { x: [0.3], y: [1] }, o: { x: [0.6], y: [0] } };
  const ease3 = { i: { x: [0.3, 0.3, 0.3], y: [1, 1, 1] }, o: { x: [0.6, 0.6, 0.6], y: [0, 0, 0] } };
  const transform = (extra = {}) => ({
    o: { a: 0, k: 100 }, r: { a: 0, k: 0 }, p: { a: 0, k: [360, 190, 0] },
    a: { a: 0, k: [0, 0, 0] }, s: { a: 0, k: [100, 100, 100] }, ...extra,
  });
  const groupTr = { ty: 'tr', p: { a: 0, k: [0, 0] }, a: { a: 0, k: [0, 0] }, s: { a: 0, k: [100, 100] }, r: { a: 0, k: 0 }, o: { a: 0, k: 100 } };
  const rgba = (c) => [...hex(c), 1];
  const layer = (ind, nm, ks, shapes) => ({ ddd: 0, ind, ty: 4, nm, sr: 1, ks, ao: 0, shapes, ip: 0, op: FRAMES, st: 0, bm: 0 });
  return {
    v: '5.7.4', fr: 15, ip: 0, op: FRAMES, w: 720, h: 405, nm: 'orvexline splash', ddd: 0, assets: [],
    layers: [
      layer(1, 'cursor', transform({ o: { a: 1, k: [{ t: 0, s: [0], ...ease }, { t: 8, s: [100], ...ease }, { t: 16, s: [20], ...ease }, { t: 24, s: [100] }] } }), [
        { ty: 'gr', it: [{ ty: 'rc', p: { a: 0, k: [26, 18] }, s: { a: 0, k: [22, 8] }, r: { a: 0, k: 2 } }, { ty: 'fl', c: { a: 0, k: rgba('#f8f8ff') }, o: { a: 0, k: 100 } }, groupTr] },
      ]),
      layer(2, 'chevron', transform({ p: { a: 1, k: [{ t: 0, s: [330, 190, 0], ...ease3 }, { t: 12, s: [350, 190, 0] }] } }), [
        { ty: 'gr', it: [
          { ty: 'sh', ks: { a: 0, k: { c: false, v: [[-14, -22], [8, 0], [-14, 22]], i: [[0, 0], [0, 0], [0, 0]], o: [[0, 0], [0, 0], [0, 0]] } } },
          { ty: 'st', c: { a: 0, k: rgba(CYAN) }, o: { a: 0, k: 100 }, w: { a: 0, k: 9 }, lc: 2, lj: 2 }, groupTr] },
      ]),
      layer(3, 'ring', transform({ s: { a: 1, k: [{ t: 0, s: [40, 40, 100], ...ease3 }, { t: 14, s: [100, 100, 100] }] }, o: { a: 1, k: [{ t: 0, s: [0], ...ease }, { t: 10, s: [100] }] } }), [
        { ty: 'gr', it: [{ ty: 'el', p: { a: 0, k: [0, 0] }, s: { a: 0, k: [150, 150] } }, { ty: 'st', c: { a: 0, k: rgba(ACCENT) }, o: { a: 0, k: 100 }, w: { a: 0, k: 7 }, lc: 2, lj: 2 }, groupTr] },
      ]),
    ],
  };
}

// ---- Output -----------------------------------------------------------------
function write(rel, buf) {
  const path = join(assets, rel);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, buf);
}
write('favicon.png', encodePng(productMark(128)));
write('skull.png', encodePng(skull(128)));
write('channellogo.png', encodePng(channelLogo(640, 320)));
write('orvexarena.png', encodePng(arenaBanner(800, 400)));
for (const [name, v] of Object.entries(VENDORS)) write(`vendors/${name}.png`, encodePng(vendorBadge(128, v)));
write('splash.json', JSON.stringify(splashAnimation()));
