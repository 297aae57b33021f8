// Links, media cards, the media panel and table overlays in the real page
// against the real companion server and a real shell.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { automationScreen, startApp, waitFor, waitScreen as waitScreenOf } from './harness.js';

const PROMPT = /\$ *$/m;
let app;
let page;

const screen = () => automationScreen(page);
const waitScreen = (pattern, timeout) => waitScreenOf(page, pattern, { timeout, read: automationScreen });

/** Prints a file of the temporary home through the shell, so the command line itself names no link. */
async function show(name, text) {
  fs.writeFileSync(path.join(app.server.home, name), text.endsWith('\n') ? text : `${text}\n`);
  await page.evaluate((n) => window.orvexline.exec(`clear; cat ~/${n}`), name);
  const lastLine = text.trim().split('\n').pop().trim();
  await waitScreen(new RegExp(`${lastLine.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}[^\\n]*\\n\\$ *`));
}

/** Centre of the screen cell where `text` starts (on its last occurrence). */
function cellOf(text) {
  return page.evaluate((t) => {
    const lines = window.orvexline.getScreen().split('\n');
    let row = -1;
    lines.forEach((l, i) => {
      if (l.includes(t)) row = i;
    });
    const col = lines[row].indexOf(t);
    const box = document.querySelector('#terminal-container .xterm-screen').getBoundingClientRect();
    const w = box.width / window.orvexline.cols;
    const h = box.height / window.orvexline.rows;
    return { x: box.left + (col + 1.5) * w, y: box.top + (row + 0.5) * h, h };
  }, text);
}

/**
 * Points at `text` until its hover card shows. The pointer moves a little on
 * each try: a refit of the terminal (the panel sliding open) drops the hover
 * of a pointer that stays still. After a try that showed nothing it visits the
 * row below first: the terminal asks for a row's links again only when the
 * pointer comes to it from another row, and a link whose path was still being
 * resolved at the first ask can be missed.
 */
async function hoverOver(text, shown = () => document.getElementById('link-hover-card')?.classList.contains('show')) {
  let nudge = 0;
  await waitFor(
    async () => {
      const at = await cellOf(text);
      nudge = (nudge + 1) % 3;
      if (nudge !== 1) await page.mouse.move(at.x, at.y + at.h);
      await page.mouse.move(at.x + nudge, at.y);
      return page.evaluate(shown);
    },
    { interval: 150, what: `the hover card of ${text}` },
  );
}

const cards = () =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll('#image-list .media-card'), (c) => ({
      tag: c.querySelector('.media-tag').textContent,
      name: c.querySelector('.media-name').textContent,
      src: c.dataset.src,
      shown: c.style.display !== 'none',
    })),
  );

// A second of a 440 Hz tone that swells, as 16-bit mono WAV.
function toneWav() {
  const rate = 8000;
  const samples = rate;
  const buf = Buffer.alloc(44 + samples * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + samples * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) {
    const swell = Math.abs(Math.sin((i / samples) * Math.PI * 3));
    buf.writeInt16LE(Math.round(Math.sin((i / rate) * 2 * Math.PI * 440) * 30000 * swell), 44 + i * 2);
  }
  return buf;
}

let home;
beforeAll(async () => {
  app = await startApp({
    viewport: { width: 1280, height: 720 },
    initScript: () => localStorage.setItem('qv-splash-seen', '1'),
  });
  page = app.page;
  home = app.server.home;
  fs.mkdirSync(path.join(home, 'out'));
  fs.writeFileSync(path.join(home, 'out', 'report.pdf'), '%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n');
  fs.writeFileSync(path.join(home, 'out', 'tone.wav'), toneWav());
  fs.copyFileSync(path.resolve('web/assets/orvexarena.png'), path.join(home, 'out', 'shot.png'));
  await waitFor(() => page.evaluate(() => window.orvexline?.isConnected()), { what: 'the page to connect' });
  await waitScreen(PROMPT);
});
afterAll(async () => {
  await app?.stop();
});

describe('links and media cards', () => {
  it('turns printed addresses and paths into cards, each source once, with local files through the companion server', async () => {
    const pdf = path.join(home, 'out', 'report.pdf');
    const wav = path.join(home, 'out', 'tone.wav');
    await show(
      'links.txt',
      [
        'video https://cdn.test/media/clip.mp4 done',
        'again https://cdn.test/media/clip.mp4',
        `doc ${pdf}`,
        `sound ${wav}`,
        'query https://cdn.test/media/song.mp3?t=3',
        'phone /tmp/photo.heic /tmp/pic.AVIF',
        'docs https://example.test/guide',
      ].join('\n'),
    );
    await waitFor(async () => (await cards()).length === 3, { what: 'three cards', detail: () => '' }).catch(async (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(await cards())} ${app.errors.join("\n")}`);
    });
    expect(await cards()).toEqual([
      { tag: 'AUDIO', name: 'tone.wav', src: `/api/localfile?path=${encodeURIComponent(wav)}`, shown: true },
      { tag: 'PDF', name: 'report.pdf', src: `/api/localfile?path=${encodeURIComponent(pdf)}`, shown: true },
      { tag: 'VIDEO', name: 'clip.mp4', src: 'https://cdn.test/media/clip.mp4', shown: true },
    ]);
    expect(await page.evaluate(() => document.getElementById('image-panel').classList.contains('open'))).toBe(true);
    expect(await page.evaluate(() => document.getElementById('image-count').textContent)).toBe('3');
    // The document's source really loads from the companion server.
    const loaded = await page.evaluate(async (src) => {
      const res = await fetch(src);
      return [res.status, res.headers.get('content-type'), (await res.text()).slice(0, 8)];
    }, `/api/localfile?path=${encodeURIComponent(pdf)}`);
    expect(loaded).toEqual([200, 'application/pdf', '%PDF-1.4']);
    // The waveform came from the file's samples, not the fallback.
    await waitFor(() =>
      page.evaluate(() => {
        const c = document.querySelector('.wf-canvas');
        const ctx = c.getContext('2d');
        return ctx.getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0);
      }),
    );
    await app.screenshot('media-panel');
    const theme = await page.evaluate(() => document.documentElement.dataset.theme);
    await page.evaluate(() => (document.documentElement.dataset.theme = 'dark'));
    await app.screenshot('media-panel-dark');
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
  });

  it.each([
    ['a document path', 'report.pdf', /📄report\.pdfClick to view/],
    ['a web address', 'https://example.test/guide', /🔗https:\/\/example\.test\/guideClick to open/],
    ['a video address', 'https://cdn.test/media/clip.mp4', /🎬clip\.mp4Click to play/],
  ])('shows a hover card over %s', async (_what, text, expected) => {
    await hoverOver(text);
    expect(await page.evaluate(() => document.getElementById('link-hover-card').textContent)).toMatch(expected);
    await page.mouse.move(5, 700);
    await waitFor(() => page.evaluate(() => document.getElementById('link-hover-card').style.display === 'none'));
  });

  it('previews a local image path on hover and opens a document in the media dialog', async () => {
    const png = path.join(home, 'out', 'shot.png');
    await show('image.txt', `screenshot saved to ${png}\nsee ${path.join(home, 'out', 'report.pdf')}`);
    await hoverOver('shot.png', () => {
      const img = document.querySelector('#link-hover-card.show img');
      return img && img.complete && img.naturalWidth > 0;
    });
    const src = await page.evaluate(() => document.querySelector('#link-hover-card img').getAttribute('src'));
    expect(src).toBe(`/api/localfile?path=${encodeURIComponent(png)}`);
    // A printed path comes with no size: its card claims none rather than "0 B".
    await waitFor(() => page.$('#image-list .image-card[data-filename="shot.png"]'), { what: "the printed image's card" });
    expect(await page.textContent('#image-list .image-card[data-filename="shot.png"] .image-size')).toBe('');
    await app.screenshot('media-hover-preview');
    await hoverOver('report.pdf', () => /report\.pdfClick to view/.test(document.querySelector('#link-hover-card.show')?.textContent ?? ''));
    await page.mouse.down();
    await page.mouse.up();
    await waitFor(() => page.evaluate(() => document.getElementById('media-modal').classList.contains('open')));
    expect(await page.evaluate(() => [document.getElementById('media-title').textContent, document.querySelector('#media-content .pdf-frame')?.getAttribute('src')])).toEqual([
      'report.pdf',
      `/api/localfile?path=${encodeURIComponent(path.join(home, 'out', 'report.pdf'))}`,
    ]);
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => [document.getElementById('media-modal').classList.contains('open'), document.getElementById('media-content').children.length])).toEqual([false, 0]);
  });

  it('filters the panel by kind', async () => {
    const visible = async (tab) => {
      await page.click(`#image-panel .panel-tab[data-filter="${tab}"]`);
      return (await cards()).filter((c) => c.shown).map((c) => c.tag);
    };
    expect(await visible('video')).toEqual(['VIDEO']);
    expect(await visible('audio')).toEqual(['AUDIO']);
    expect(await visible('docs')).toEqual(['PDF']);
    expect(await visible('images')).toEqual([]);
    expect(await visible('all')).toEqual(['AUDIO', 'PDF', 'VIDEO']);
    expect(await page.evaluate(() => document.querySelector('.panel-tab.active').textContent)).toBe('All');
  });

  it('brings back the card of a removed web address, but not of a local path', async () => {
    const removeCard = (tag) =>
      page.evaluate((t) => {
        const card = Array.from(document.querySelectorAll('#image-list .media-card')).find((c) => c.querySelector('.media-tag').textContent === t);
        card.querySelector('.media-remove').click();
      }, tag);
    await removeCard('VIDEO');
    await removeCard('PDF');
    expect((await cards()).map((c) => c.tag)).toEqual(['AUDIO']);
    await show('again.txt', `https://cdn.test/media/clip.mp4\n${path.join(home, 'out', 'report.pdf')}\nend`);
    await waitFor(async () => (await cards()).length === 2);
    // Another sweep or two must not bring the document back either.
    await page.waitForTimeout(2500);
    expect((await cards()).map((c) => c.tag)).toEqual(['VIDEO', 'AUDIO']);
  });

  it('draws fallback bars for audio too large to fetch or not decodable, and still plays it', async () => {
    const big = path.join(home, 'out', 'long-silence.wav');
    const header = toneWav().subarray(0, 44);
    const size = 33 * 1024 * 1024;
    header.writeUInt32LE(size - 8, 4);
    header.writeUInt32LE(size - 44, 40);
    fs.writeFileSync(big, Buffer.concat([header, Buffer.alloc(size - 44)]));
    const junk = path.join(home, 'out', 'junk.mp3');
    fs.writeFileSync(junk, 'this is not audio at all');
    await show('audio.txt', `${big}\n${junk}\nend`);
    await waitFor(async () => (await cards()).filter((c) => c.tag === 'AUDIO').length === 3, { what: 'three audio cards' });
    // A silent file decoded for real would give flat 2-px bars; the fallback bars are tall.
    const tall = () =>
      page.evaluate((names) =>
        names.map((name) => {
          const card = Array.from(document.querySelectorAll('.media-card')).find((c) => c.querySelector('.media-name').textContent === name);
          const c = card.querySelector('.wf-canvas');
          const top = c.getContext('2d').getImageData(0, 0, c.width, Math.floor(c.height * 0.2)).data;
          return top.some((v, i) => i % 4 === 3 && v > 0);
        }),
      ['long-silence.wav', 'junk.mp3']);
    await waitFor(async () => (await tall()).every(Boolean), { what: 'fallback bars' });
    const audioSrc = await page.evaluate(() => {
      const card = Array.from(document.querySelectorAll('.media-card')).find((c) => c.querySelector('.media-name').textContent === 'long-silence.wav');
      return card.querySelector('audio').getAttribute('src');
    });
    expect(audioSrc).toBe(`/api/localfile?path=${encodeURIComponent(big)}`);
    fs.rmSync(big);
  });

  it('fits the waveform of a card made while the panel was closed to the card once it shows', async () => {
    await page.evaluate(() => window.orvexline.togglePanel(false));
    await waitFor(() => page.evaluate(() => document.getElementById('image-panel').getBoundingClientRect().width === 0), { what: 'the panel to close' });
    const wav = path.join(home, 'out', 'closed-panel.wav');
    fs.writeFileSync(wav, toneWav());
    await show('closed.txt', `${wav}\nend`);
    const fit = () =>
      page.evaluate(() => {
        const card = Array.from(document.querySelectorAll('.media-card')).find((c) => c.querySelector('.media-name').textContent === 'closed-panel.wav');
        const panel = document.getElementById('image-panel').getBoundingClientRect();
        const thumb = card?.querySelector('.media-thumb');
        const canvas = card?.querySelector('.wf-canvas');
        if (!thumb || !canvas) return null;
        const box = thumb.getBoundingClientRect();
        const style = getComputedStyle(thumb);
        const inner = box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return {
          panelWidth: panel.width,
          canvasWidth: canvas.getBoundingClientRect().width,
          wanted: Math.max(100, Math.floor(inner - 62)),
          drawnWidth: canvas.width / devicePixelRatio,
          insideCard: canvas.getBoundingClientRect().right <= card.getBoundingClientRect().right,
          labelShown: card.querySelector('.wf-time').getBoundingClientRect().right <= card.getBoundingClientRect().right,
        };
      });
    // The panel opens for the new card; its width settles after the slide.
    await waitFor(async () => (await fit())?.panelWidth === 320, { what: 'the panel to open' });
    await page.waitForFunction(() => !document.getElementById('image-panel').getAnimations().length);
    const measured = await fit();
    await app.screenshot('media-waveform-after-closed-panel');
    expect(measured.canvasWidth).toBeGreaterThan(100);
    expect(measured).toEqual({ ...measured, canvasWidth: measured.wanted, drawnWidth: measured.wanted, insideCard: true, labelShown: true });
  });

  it('turns ~/ and ./ paths into cards of the files they name, ./ from the folder the shell is in', async () => {
    const pdf = path.join(home, 'out', 'home-notes.pdf');
    fs.writeFileSync(pdf, '%PDF-1.4\n%home\n');
    fs.mkdirSync(path.join(home, 'out', 'clips'));
    const mp4 = path.join(home, 'out', 'clips', 'here.mp4');
    fs.writeFileSync(mp4, 'not really a video');
    fs.writeFileSync(path.join(home, 'paths.txt'), 'doc ~/out/home-notes.pdf\nclip ./clips/here.mp4\nend\n');
    // The folder counts as the shell is in it when the screen is read: the test leaves it after.
    await page.evaluate(() => window.orvexline.exec('clear; cd ~/out && cat ~/paths.txt'));
    await waitScreen(/^end[^\n]*\n\$ */m);
    const named = async () => (await cards()).filter((c) => ['home-notes.pdf', 'here.mp4'].includes(c.name));
    await waitFor(async () => (await named()).length === 2, { what: 'the two cards' });
    expect(await named()).toEqual([
      { tag: 'VIDEO', name: 'here.mp4', src: `/api/localfile?path=${encodeURIComponent(mp4)}`, shown: true },
      { tag: 'PDF', name: 'home-notes.pdf', src: `/api/localfile?path=${encodeURIComponent(pdf)}`, shown: true },
    ]);
    const loaded = await page.evaluate(async (src) => (await fetch(src)).text(), `/api/localfile?path=${encodeURIComponent(pdf)}`);
    expect(loaded).toBe('%PDF-1.4\n%home\n');
    await page.evaluate(() => window.orvexline.exec('cd ~'));
  });

  it('makes no card or link of a ./ path printed by a shell that is gone', async () => {
    const first = await page.evaluate(() => window.orvexline.getActiveTab());
    const gone = await page.evaluate(() => window.orvexline.newTab('Gone'));
    await waitFor(async () => (await page.evaluate(() => window.orvexline.getActiveTab())) === gone && (await screen()).trim() === '$', {
      what: 'the new tab and its prompt',
    });
    await page.evaluate(() => window.orvexline.exec("printf 'left ./gone-away.pdf\\n'; exit"));
    await waitScreen(/^left \.\/gone-away\.pdf[^\n]*\n/m);
    await waitScreen(/\[Process exited\]/);
    // A sweep or two would have made the card by now.
    await page.waitForTimeout(2500);
    try {
      expect((await cards()).map((c) => c.name)).not.toContain('gone-away.pdf');
      const at = await cellOf('./gone-away.pdf');
      await page.mouse.move(at.x, at.y);
      await page.mouse.move(at.x + 2, at.y);
      await page.waitForTimeout(400);
      expect(await page.evaluate(() => document.getElementById('link-hover-card')?.classList.contains('show') ?? false)).toBe(false);
    } finally {
      await page.mouse.move(5, 700);
      await page.evaluate(() => window.orvexline.closeTab(window.orvexline.getActiveTab()));
      await waitFor(() => page.evaluate((id) => window.orvexline.getActiveTab() === id, first), { what: 'the first tab to come back' });
      await waitScreen(PROMPT);
    }
  });

  it('covers a narrow window with the open panel', async () => {
    await page.setViewportSize({ width: 700, height: 640 });
    try {
      await waitFor(() => page.evaluate(() => document.getElementById('image-panel').getBoundingClientRect().width === 700));
      await app.screenshot('media-panel-narrow');
      // From right under the tab bar down: no band of the terminal shows above the panel.
      const edges = await page.evaluate(() => ({
        tabBarBottom: document.getElementById('tab-bar').getBoundingClientRect().bottom,
        panelTop: document.getElementById('image-panel').getBoundingClientRect().top,
      }));
      expect(Math.abs(edges.panelTop - edges.tabBarBottom), JSON.stringify(edges)).toBeLessThanOrEqual(1);
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 });
    }
  });

  it('empties the panel with Clear', async () => {
    // What is still on screen would come back at the next sweep.
    await page.evaluate(() => window.orvexline.exec('clear'));
    await page.evaluate(() => window.orvexline.waitForText(/^\$ *\n\s*$/));
    await page.click('#btn-clear-images');
    expect(await cards()).toEqual([]);
    expect(await page.evaluate(() => [document.getElementById('image-count').textContent, document.getElementById('image-empty').style.display])).toEqual(['0', '']);
  });
});

describe('table overlays', () => {
  const badges = () => page.evaluate(() => Array.from(document.querySelectorAll('.table-badge'), (b) => b.textContent.trim()));

  it('offers a printed table as a spreadsheet that copies and downloads', async () => {
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.baseUrl });
    await show(
      'table.txt',
      ['a table:', '| name | quote | n |', '|------|:-----:|---|', '| alpha | say "hi" | 1 |', '| beta | a,b |', '| gamma | x | 3 | extra |', '', 'two pipes alone:', '| a |', '| b |', 'end'].join('\n'),
    );
    await waitFor(async () => (await badges()).length === 1, { what: 'one badge' });
    expect(await badges()).toEqual(['3 rows · Open spreadsheet']);
    await page.click('.table-badge');
    await waitFor(() => page.evaluate(() => document.getElementById('sheet-modal').classList.contains('open')));
    const view = await page.evaluate(() => ({
      title: document.getElementById('sheet-title').textContent,
      status: document.querySelector('.sheet-status').textContent,
      head: Array.from(document.querySelectorAll('#sheet-body thead th'), (c) => c.textContent),
      rows: Array.from(document.querySelectorAll('#sheet-body tbody tr'), (r) => Array.from(r.children, (c) => c.textContent)),
    }));
    expect(view).toEqual({
      title: 'Table · 3 columns, 3 rows',
      status: '3 rows × 3 columnsCopy or Download CSV',
      head: ['#', 'name', 'quote', 'n'],
      rows: [
        ['1', 'alpha', 'say "hi"', '1'],
        ['2', 'beta', 'a,b', ''],
        ['3', 'gamma', 'x', '3'],
      ],
    });
    await app.screenshot('media-spreadsheet');

    await page.click('#sheet-copy-html');
    await waitFor(() => page.evaluate(() => document.getElementById('toast').textContent === 'Table copied!'));
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      return [await (await item.getType('text/plain')).text(), await (await item.getType('text/html')).text()];
    });
    expect(copied[0]).toBe('name\tquote\tn\nalpha\tsay "hi"\t1\nbeta\ta,b\ngamma\tx\t3\textra\n');
    expect(copied[1]).toContain('<th>quote</th>');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#sheet-download')]);
    expect(download.suggestedFilename()).toBe('table.csv');
    const csv = fs.readFileSync(await download.path(), 'utf8');
    expect(csv).toBe('"name","quote","n"\n"alpha","say ""hi""","1"\n"beta","a,b"\n"gamma","x","3","extra"\n');
    await waitFor(() => page.evaluate(() => document.getElementById('toast').textContent === 'CSV downloaded'));

    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => [document.getElementById('sheet-modal').classList.contains('open'), document.getElementById('sheet-body').children.length])).toEqual([false, 0]);
  });

  it('takes the badges away while a full-screen program runs, and with the overlays switched off', async () => {
    await waitFor(async () => (await badges()).length === 1).catch(async (err) => {
      throw new Error(`${err.message} ${await screen()} ${JSON.stringify(await badges())}`);
    });
    await page.evaluate(() => window.orvexline.exec("printf '\\033[?1049h'; read -r _; printf '\\033[?1049l'"));
    await waitFor(async () => (await badges()).length === 0, { what: 'the badges to go on the alternate screen' });
    await page.evaluate(() => window.orvexline.type('\r'));
    await waitFor(async () => (await badges()).length === 1, { what: 'the badge back on the normal screen' });
    await page.click('#btn-toggle-overlays');
    expect(await badges()).toEqual([]);
    expect(await page.evaluate(() => document.getElementById('btn-toggle-overlays').classList.contains('active'))).toBe(false);
    await page.evaluate(() => window.orvexline.toggleOverlays(true));
    await waitFor(async () => (await badges()).length === 1);
  });
});

describe('inside the desktop window (a page bridge that converts file paths)', () => {
  it('previews local images through the bridge, while document cards still load through the companion server', async () => {
    const opened = await app.newPage(`${app.baseUrl}/`, {
      initScript: () => {
        localStorage.setItem('qv-splash-seen', '1');
        window.__ORVEX__ = {
          core: {
            invoke: () => Promise.reject('not in this test'),
            // Stands in for the window's file scheme with an address this page can load.
            convertFileSrc: (p) => `/api/localfile?path=${encodeURIComponent(p)}&via=bridge`,
          },
          event: { listen: () => Promise.resolve(() => {}) },
        };
      },
    });
    const saved = page;
    page = opened.page;
    try {
      await waitFor(() => page.evaluate(() => window.orvexline?.isConnected()), { what: 'the bridged page to connect' });
      await waitScreen(PROMPT);
      const png = path.join(home, 'out', 'shot.png');
      const pdf = path.join(home, 'out', 'report.pdf');
      await show('bridged.txt', `image ${png}\ndoc ${pdf}\nend`);
      await waitFor(async () => (await cards()).some((c) => c.tag === 'PDF'), { what: 'the document card' });
      expect((await cards()).find((c) => c.tag === 'PDF').src).toBe(`/api/localfile?path=${encodeURIComponent(pdf)}`);
      await hoverOver('shot.png', () => !!document.querySelector('#link-hover-card.show img'));
      expect(await page.evaluate(() => document.querySelector('#link-hover-card img').getAttribute('src'))).toBe(
        `/api/localfile?path=${encodeURIComponent(png)}&via=bridge`,
      );
      // A home path reaches the bridge as the absolute path it names.
      const homePng = path.join(home, 'out', 'shot-home.png');
      fs.copyFileSync(png, homePng);
      // On a row of its own: the terminal keeps the links it was given for the row last pointed at.
      await show('bridged-home.txt', 'home path:\nimage ~/out/shot-home.png\nhome-done');
      await page.mouse.move(5, 700);
      await hoverOver('shot-home.png', () => {
        const img = document.querySelector('#link-hover-card.show img');
        return !!img && img.getAttribute('src').includes('shot-home.png') && img.complete && img.naturalWidth > 0;
      });
      expect(await page.evaluate(() => document.querySelector('#link-hover-card img').getAttribute('src'))).toBe(
        `/api/localfile?path=${encodeURIComponent(homePng)}&via=bridge`,
      );
    } finally {
      page = saved;
      await opened.page.close();
    }
  });
});

describe('video-service links', () => {
  it('become a card and open the embedded player titled "YouTube"', async () => {
    await show('video.txt', 'watch https://www.youtube.com/watch?v=dQw4w9WgXcQ now\nend');
    await waitFor(async () => (await cards()).some((c) => c.tag === 'YT'), { what: 'the video-service card' });
    expect((await cards()).find((c) => c.tag === 'YT')).toMatchObject({
      name: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
      src: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ',
    });
    await hoverOver('youtube.com/watch', () => /Click to play/.test(document.querySelector('#link-hover-card.show')?.textContent ?? ''));
    await page.mouse.down();
    await page.mouse.up();
    await waitFor(() => page.evaluate(() => document.getElementById('media-modal').classList.contains('open')));
    expect(
      await page.evaluate(() => {
        const f = document.querySelector('#media-content iframe');
        return [document.getElementById('media-title').textContent, f.getAttribute('src'), f.allow, f.referrerPolicy];
      }),
    ).toEqual([
      'YouTube',
      'https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0',
      'autoplay; encrypted-media; fullscreen',
      'strict-origin-when-cross-origin',
    ]);
    await page.click('#media-modal', { position: { x: 5, y: 5 } });
    expect(await page.evaluate(() => document.getElementById('media-modal').classList.contains('open'))).toBe(false);
  });
});
