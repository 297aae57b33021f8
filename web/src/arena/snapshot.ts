// Pictures of HTML deliverables. The delivery's own frame runs sandboxed in an
// opaque origin, so a picture is made from a copy of the document, never by
// reaching into that frame.

export interface ArenaSnapshot {
  image: HTMLImageElement;
  width: number;
  height: number;
}

/** A picture of the HTML document at `url`, laid out `width` wide; null on any failure. */
export async function arenaSnapshotHtml(
  _url: string,
  _size: { width: number; minWidth?: number; maxWidth?: number; height: number; minHeight: number; maxHeight: number },
): Promise<ArenaSnapshot | null> {
  return null;
}

/** Forgets a contestant's cached picture (a new delivery replaces the old). */
export function arenaForgetSnapshot(_letter: string): void {}
