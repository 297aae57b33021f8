// What counts as a link in terminal output, and what kind of media it names.
// Pure text functions: the link providers, the screen scan and the tests use them.

export type MediaKind = 'image' | 'pdf' | 'audio' | 'video';

const VIDEO_EXT = ['mp4', 'webm', 'mkv', 'avi', 'mov'];
const AUDIO_EXT = ['mp3', 'wav', 'ogg', 'flac', 'aac', 'm4a'];
const DOC_EXT = ['pdf'];
const IMAGE_EXT = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp'];
// Matched as paths so they are not taken for something else, but no player shows them.
const UNSHOWN_EXT = ['heic', 'heif', 'avif'];

const MEDIA_EXT = [...VIDEO_EXT, ...AUDIO_EXT, ...DOC_EXT, ...IMAGE_EXT].join('|');

/** The video service's link forms; group 1 is the video id. */
export const YOUTUBE_RE =
  /(?:https?:\/\/)?(?:www\.)?(?:youtube\.com\/watch\?(?:\S*?&)?v=|youtube\.com\/shorts\/|youtube\.com\/embed\/|youtu\.be\/)([A-Za-z0-9_-]{11})\S*/gi;
export const MEDIA_URL_RE = new RegExp(`https?:\\/\\/\\S+\\.(?:${MEDIA_EXT})(?:\\?\\S+)?`, 'gi');
export const LOCAL_PATH_RE = new RegExp(`(?:\\/|\\.\\/|~\\/)\\S+\\.(?:${MEDIA_EXT}|${UNSHOWN_EXT.join('|')})\\b`, 'gi');
export const WEB_URL_RE = /https?:\/\/[^\s"'!*(){}|\\^<>`]*[^\s"':,.!?{}|\\^~[\]`()<>]/gi;
export const IMAGE_REF_RE = /\[Image\s*#?(\d+)\]/g;

export interface Match {
  text: string;
  index: number;
}

/** Every match of a global pattern in one line of text. */
export function findAll(re: RegExp, line: string): Match[] {
  const out: Match[] = [];
  re.lastIndex = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    out.push({ text: m[0], index: m.index });
    if (m[0].length === 0) re.lastIndex += 1;
  }
  return out;
}

export function isYoutubeLink(text: string): boolean {
  YOUTUBE_RE.lastIndex = 0;
  const hit = YOUTUBE_RE.test(text);
  YOUTUBE_RE.lastIndex = 0;
  return hit;
}

export function youtubeId(text: string): string | null {
  YOUTUBE_RE.lastIndex = 0;
  const m = YOUTUBE_RE.exec(text);
  YOUTUBE_RE.lastIndex = 0;
  return m ? m[1] : null;
}

export const youtubeThumbnail = (id: string) => `https://img.youtube.com/vi/${encodeURIComponent(id)}/mqdefault.jpg`;
export const youtubeEmbed = (id: string) => `https://www.youtube.com/embed/${encodeURIComponent(id)}?autoplay=1&rel=0`;

const endsWithExt = (text: string, exts: string[]) => {
  const lower = text.toLowerCase();
  return exts.some((e) => lower.endsWith(`.${e}`));
};

const isImage = (text: string) => endsWithExt(text.split('?')[0], IMAGE_EXT);
const isDocument = (text: string) => text.toLowerCase().includes('.pdf');
const isAudio = (text: string) => endsWithExt(text, AUDIO_EXT);
const isVideo = (text: string) => endsWithExt(text, VIDEO_EXT);

/** Kind of a web address of a media file; a query leaves only images and documents. */
export function classifyAddress(text: string): MediaKind | null {
  if (isImage(text)) return 'image';
  if (isDocument(text)) return 'pdf';
  if (isAudio(text)) return 'audio';
  if (isVideo(text)) return 'video';
  return null;
}

/** Kind of a local path; "heic", "heif" and "avif" are none. */
export function classifyPath(text: string): MediaKind | null {
  if (isDocument(text)) return 'pdf';
  if (isAudio(text)) return 'audio';
  if (isVideo(text)) return 'video';
  if (isImage(text)) return 'image';
  return null;
}

/** Last "/"-separated part of an address or path, without the query. */
export function fileNameOf(text: string): string {
  const bare = text.split('?')[0];
  const parts = bare.split('/');
  return parts[parts.length - 1] || bare;
}

/** Whether a path match is really the tail of a web address ("https://host/x.png"). */
export function isInsideWebAddress(line: string, index: number): boolean {
  const before = line.slice(Math.max(0, index - 6), index);
  return before.endsWith('http:') || before.endsWith('https:');
}

/**
 * Whether a local path found at `index` is only the tail of a longer one: the
 * "./x.pdf" in "../x.pdf" or the "/b.png" in "dir/b.png" name other files than
 * the text does, so they get no card and no link.
 */
export function continuesAnotherPath(line: string, index: number): boolean {
  return index > 0 && /[\w.~/-]/.test(line[index - 1]);
}

export interface FoundMedia {
  kind: MediaKind;
  text: string;
  index: number;
  /** true for a local path, false for a web address */
  local: boolean;
}

/** Media addresses (not video-service links) and local media paths of one line, in that order. */
export function findMedia(line: string): FoundMedia[] {
  const out: FoundMedia[] = [];
  for (const m of findAll(MEDIA_URL_RE, line)) {
    if (isYoutubeLink(m.text)) continue;
    const kind = classifyAddress(m.text);
    if (kind) out.push({ kind, text: m.text, index: m.index, local: false });
  }
  for (const m of findAll(LOCAL_PATH_RE, line)) {
    if (isInsideWebAddress(line, m.index) || continuesAnotherPath(line, m.index)) continue;
    const kind = classifyPath(m.text);
    if (kind) out.push({ kind, text: m.text, index: m.index, local: true });
  }
  return out;
}

/** General web addresses of a line that are neither video-service links nor media addresses. */
export function findWebLinks(line: string): Match[] {
  return findAll(WEB_URL_RE, line).filter((m) => {
    if (isYoutubeLink(m.text)) return false;
    MEDIA_URL_RE.lastIndex = 0;
    const media = MEDIA_URL_RE.test(m.text);
    MEDIA_URL_RE.lastIndex = 0;
    return !media;
  });
}

/** The companion server's address of a local file, relative to the page. */
export function localFileUrl(filePath: string): string {
  return `/api/localfile?path=${encodeURIComponent(filePath)}`;
}
