// How the arena reads a delivery: its kind from name and type, the language of
// its code view, and the texts of its toolbar.
import type { ArenaArtifact } from './contestants';

export type ArtifactKind = ArenaArtifact['kind'];

export function arenaArtifactKindFromMeta(name: unknown, mime: unknown): ArtifactKind {
  const n = String(name ?? '').toLowerCase();
  const t = String(mime ?? '').toLowerCase();
  if (t.includes('html') || n.endsWith('.html') || n.endsWith('.htm')) return 'html';
  if (t.includes('svg') || n.endsWith('.svg')) return 'svg';
  if (t.startsWith('image/') || /\.(png|jpe?g|webp|gif)$/.test(n)) return 'image';
  if (t.includes('markdown') || n.endsWith('.md')) return 'md';
  return 'file';
}

const LANGUAGES: Record<string, string> = { html: 'html', svg: 'xml', md: 'markdown', js: 'javascript', ts: 'typescript', py: 'python', json: 'json', css: 'css' };

export function codeLanguage(name: string): string {
  const ext = /\.([^./]+)$/.exec(name.toLowerCase())?.[1] ?? '';
  return LANGUAGES[ext] ?? 'plaintext';
}

const grouped = (n: number): string => (Number.isFinite(n) ? Math.round(n).toLocaleString('en-US') : '0');

/** "<size digit-grouped> B". */
export const sizeText = (size: unknown): string => `${grouped(Number(size) || 0)} B`;

/** The head of the code view: "<name> · <chars> chars · <language>". */
export const codeHead = (name: string, text: string): string => `${name} · ${grouped(text.length)} chars · ${codeLanguage(name)}`;

/** Whether a message is a delivery the page can take at all (fields of the right kinds). */
export function isArtifactMessage(msg: unknown): msg is Omit<ArenaArtifact, 'kind'> {
  const m = msg as Record<string, unknown> | null;
  return (
    !!m && typeof m === 'object' && typeof m.arenaId === 'string' && typeof m.slot === 'string' && typeof m.name === 'string' && typeof m.url === 'string'
  );
}

/** Only addresses of the companion server's own artifact route are loaded into the page. */
export function isArtifactUrl(url: string, contestId: string, slot: string): boolean {
  return url.startsWith(`/api/arena/${encodeURIComponent(contestId)}/artifacts/${encodeURIComponent(slot)}/`);
}
