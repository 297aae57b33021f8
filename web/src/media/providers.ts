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
import { resolveLocalPath } from './local-paths';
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

function provider(linksOf: (row: RowText, y: number) => ILink[] | Promise<ILink[]>): ILinkProvider {
  return {
    provideLinks(y, callback) {
      const row = rowText(y - 1);
      const answer = (links: ILink[]) => callback(links.length ? links : undefined);
      const links = row.text.trim() ? linksOf(row, y) : [];
      if (Array.isArray(links)) answer(links);
      else links.then(answer, () => callback(undefined));
    },
  };
}

const ICONS = { pdf: '📄', audio: '🎵', video: '🎬' } as const;

/** `file` is the address, or for a local path the absolute path it names. */
function mediaLink(row: RowText, y: number, found: FoundMedia, file: string): ILink {
  const name = fileNameOf(found.text);
  const src = found.local ? localSource(file) : file;
  const isNew = !addedMediaUrls.has(found.text);
  if (found.kind === 'image') {
    if (isNew) {
      addedMediaUrls.add(found.text);
      hooks.addImageCard({ url: src, filename: name, filepath: file, size: 0 });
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
    addMediaCard({ type: kind, src, title: name, ...(found.local ? { filepath: file } : {}) });
  }
  return link(row, y, found.index, found.text, () => openMediaPlayer(kind, src, name), {
    kind: 'icon',
    icon: ICONS[kind],
    title: name,
    hint: `Click to ${kind === 'pdf' ? 'view' : 'play'}`,
  });
}

// A line whose local paths are all absolute is answered at once; the others
// wait for their paths, and a path that names nothing known is no link.
function mediaLinks(row: RowText, y: number): ILink[] | Promise<ILink[]> {
  const found = findMedia(row.text);
  const known = (f: FoundMedia) => !f.local || f.text.startsWith('/');
  if (found.every(known)) return found.map((f) => mediaLink(row, y, f, f.text));
  return Promise.all(
    found.map(async (f) => {
      const file = known(f) ? f.text : await resolveLocalPath(f.text);
      return file ? mediaLink(row, y, f, file) : null;
    }),
  ).then((links) => links.filter((l): l is ILink => l !== null));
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
  terminal.registerLinkProvider(provider((row, y) => mediaLinks(row, y)));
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
