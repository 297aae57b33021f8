// Where the capture tools' cards go: the media panel ("image-panel"), which
// the media area builds and keeps (count, empty note, filter tabs).
import { hooks } from '../terminal/hooks';

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: (Node | string)[]) {
  const node = Object.assign(document.createElement(tag), props);
  for (const child of children) node.append(child);
  return node;
}

export { el };

/** Puts a card first in the panel's list and opens the panel. */
export function placeCard(card: HTMLElement): void {
  const list = document.getElementById('image-list');
  if (!list) return;
  list.prepend(card);
  hooks.refreshMediaPanel();
  hooks.togglePanel(true);
}
