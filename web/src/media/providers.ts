// The terminal's link providers, in their order: video-service links, media
// addresses and local media paths, pasted-image references, other web addresses.
import type { IBufferRange, ILink, ILinkProvider } from '@xterm/xterm';
import { getBridge } from '../terminal/bridge';
import { hooks, terminal } from '../terminal/hooks';
import {
  fileNameOf,
  findAll,
  findMedia,
  findWebLinks,
  IMAGE_REF_RE,
  isYoutubeLink,
  localFileUrl,
  youtubeId,
  youtubeThumbnail,
  YOUTUBE_RE,
  type FoundMedia,
} from './links';
import { addedMediaUrls, addMediaCard } from './panel';
import { openMediaPlayer } from './player';
import { hideHoverCard, showHoverCard, type HoverContent } from './hover';
import { rowText, type RowText } from './screen';

/** Loadable address of a local file: the window's file scheme when there is one. */
export function localSource(filePath: string): string {
  const convert = getBridge()?.core?.convertFileSrc;
  if (typeof convert === 'function') {
    try {
      return convert(filePath);
    } catch {
      // fall through to the companion server
    }
  }
  return localFileUrl(filePath);
}

function rangeOf(row: RowText, y: number, index: number, length: number): IBufferRange {
  const start = row.columns[index] ?? index;
  const end = row.columns[index + length - 1] ?? index + length - 1;
  return { start: { x: start + 1, y }, end: { x: end + 1, y } };
}

function link(row: RowText, y: number, index: number, text: string, activate: () => void, hover: HoverContent): ILink {
  return {
    range: rangeOf(row, y, index, text.length),
    text,
    decorations: { underline: true, pointerCursor: true },
    activate: (ev) => {
      if (ev.button !== 0) return;
      hideHoverCard();
      activate();
    },
    hover: (ev) => showHoverCard(ev, hover),
    leave: () => hideHoverCard(),
  };
}

function provider(linksOf: (row: RowText, y: number) => ILink[]): ILinkProvider {
  return {
    provideLinks(y, callback) {
      const row = rowText(y - 1);
      const links = row.text.trim() ? linksOf(row, y) : [];
      callback(links.length ? links : undefined);
    },
  };
}

const ICONS = { pdf: '📄', audio: '🎵', video: '🎬' } as const;

function mediaLink(row: RowText, y: number, found: FoundMedia): ILink {
  const name = fileNameOf(found.text);
  const src = found.local ? localSource(found.text) : found.text;
  const isNew = !addedMediaUrls.has(found.text);
  if (found.kind === 'image') {
    if (isNew) {
      addedMediaUrls.add(found.text);
      hooks.addImageCard({ url: src, filename: name, filepath: found.text, size: 0 });
    }
    const [w, h] = found.local ? [320, 240] : [300, 200];
    return link(row, y, found.index, found.text, () => hooks.openImageModal(src, name), {
      kind: 'image',
      src,
      caption: name,
      maxWidth: w,
      maxHeight: h,
    });
  }
  const kind = found.kind;
  if (isNew) {
    addedMediaUrls.add(found.text);
    addMediaCard({ type: kind, src, title: name, ...(found.local ? { filepath: found.text } : {}) });
  }
  return link(row, y, found.index, found.text, () => openMediaPlayer(kind, src, name), {
    kind: 'icon',
    icon: ICONS[kind],
    title: name,
    hint: `Click to ${kind === 'pdf' ? 'view' : 'play'}`,
  });
}

export function registerLinkProviders(): void {
  terminal.registerLinkProvider(
    provider((row, y) =>
      findAll(YOUTUBE_RE, row.text).map((m) => {
        if (!addedMediaUrls.has(m.text)) {
          addedMediaUrls.add(m.text);
          addMediaCard({ type: 'youtube', src: m.text, title: m.text });
        }
        const id = youtubeId(m.text) ?? '';
        return link(row, y, m.index, m.text, () => openMediaPlayer('youtube', m.text, 'YouTube'), {
          kind: 'image',
          src: youtubeThumbnail(id),
          caption: 'Click to play',
          maxWidth: 320,
          maxHeight: 180,
        });
      }),
    ),
  );
  terminal.registerLinkProvider(provider((row, y) => findMedia(row.text).map((found) => mediaLink(row, y, found))));
  terminal.registerLinkProvider(
    provider((row, y) => {
      const cache = hooks.imageCache();
      if (cache.size === 0) return [];
      const links: ILink[] = [];
      for (const m of findAll(IMAGE_REF_RE, row.text)) {
        const n = Number(/\d+/.exec(m.text)![0]);
        const url = cache.get(n)?.url;
        if (!url) continue;
        links.push(
          link(row, y, m.index, m.text, () => hooks.openImageModal(url, `Image #${n}`), {
            kind: 'image',
            src: url,
            caption: `Image #${n} — click to expand`,
            maxWidth: 300,
            maxHeight: 200,
          }),
        );
      }
      return links;
    }),
  );
  terminal.registerLinkProvider(
    provider((row, y) =>
      findWebLinks(row.text)
        .filter((m) => !isYoutubeLink(m.text))
        .map((m) =>
          link(row, y, m.index, m.text, () => window.open(m.text, '_blank', 'noopener,noreferrer'), {
            kind: 'icon',
            icon: '🔗',
            title: m.text,
            hint: 'Click to open',
          }),
        ),
    ),
  );
}
