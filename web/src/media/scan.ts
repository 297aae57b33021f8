// Collecting media from the screen: a quiet moment after output, and a slow
// sweep. Both read a bounded window of rows (the viewport and a margin of
// the lines just scrolled past it), never the scrollback.
import { hooks, terminal } from '../terminal/hooks';
import { continuesAnotherPath, fileNameOf, findAll, findMedia, isInsideWebAddress, LOCAL_PATH_RE, classifyPath, localFileUrl, YOUTUBE_RE } from './links';
import { withLocalPath } from './local-paths';
import { addedMediaUrls, addMediaCard } from './panel';
import { afterQuiet } from './quiet';
import { getLineText, viewportTop } from './screen';

const QUIET_MS = 300;
const SWEEP_MS = 2000;
// Lines above the viewport that a burst may have pushed out before the quiet moment came.
export const SCAN_MARGIN_ROWS = 100;

/** Turns the media on the rows around the viewport into cards, each source once. */
export function scanNewOutputForMedia(): void {
  const top = viewportTop();
  const first = Math.max(0, top - SCAN_MARGIN_ROWS);
  const last = top + terminal.rows - 1;
  for (let row = first; row <= last; row += 1) {
    const line = getLineText(row);
    if (!line.trim()) continue;
    for (const m of findAll(YOUTUBE_RE, line)) {
      if (addedMediaUrls.has(m.text)) continue;
      addedMediaUrls.add(m.text);
      addMediaCard({ type: 'youtube', src: m.text, title: m.text });
    }
    for (const found of findMedia(line)) {
      if (found.local || addedMediaUrls.has(found.text)) continue;
      addedMediaUrls.add(found.text);
      const name = fileNameOf(found.text);
      if (found.kind === 'image') hooks.addImageCard({ url: found.text, filename: name, filepath: found.text, size: 0 });
      else addMediaCard({ type: found.kind, src: found.text, title: name });
    }
    // Local images get their cards only through the link provider.
    for (const m of findAll(LOCAL_PATH_RE, line)) {
      const kind = classifyPath(m.text);
      if (!kind || kind === 'image' || addedMediaUrls.has(m.text) || isInsideWebAddress(line, m.index) || continuesAnotherPath(line, m.index)) continue;
      // Taken at once, so a sweep while the path is resolved does not ask again.
      addedMediaUrls.add(m.text);
      withLocalPath(m.text, (file) => addMediaCard({ type: kind, src: localFileUrl(file), title: fileNameOf(m.text), filepath: file }));
    }
  }
}

export function startMediaScan(): void {
  const quiet = afterQuiet(QUIET_MS, scanNewOutputForMedia);
  terminal.onWriteParsed(() => quiet.noteWrite());
  setInterval(scanNewOutputForMedia, SWEEP_MS);
}
