// The hover card shown over a link: built from text nodes and attributes only,
// so nothing the terminal printed can become markup.

const FADE_OUT_MS = 150;

export type HoverContent =
  | { kind: 'image'; src: string; caption: string; maxWidth: number; maxHeight: number }
  | { kind: 'icon'; icon: string; title: string; hint: string };

let card: HTMLDivElement | null = null;
let hideTimer: ReturnType<typeof setTimeout> | null = null;

function ensureCard(): HTMLDivElement {
  if (card && card.isConnected) return card;
  card = document.createElement('div');
  card.className = 'link-hover-card';
  card.id = 'link-hover-card';
  document.body.appendChild(card);
  return card;
}

function line(className: string, text: string): HTMLDivElement {
  const el = document.createElement('div');
  el.className = className;
  el.textContent = text;
  return el;
}

function place(el: HTMLElement, x: number, y: number): void {
  const rect = el.getBoundingClientRect();
  const left = Math.min(x + 12, window.innerWidth - rect.width - 8);
  const top = Math.max(8, y - rect.height - 8);
  el.style.left = `${Math.max(8, left)}px`;
  el.style.top = `${top}px`;
}

export function showHoverCard(event: MouseEvent, content: HoverContent): void {
  const el = ensureCard();
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
  el.replaceChildren();
  if (content.kind === 'image') {
    const img = document.createElement('img');
    img.className = 'link-hover-img';
    img.style.maxWidth = `${content.maxWidth}px`;
    img.style.maxHeight = `${content.maxHeight}px`;
    img.alt = '';
    img.src = content.src;
    // The picture's size is known only once it loads: place the card again.
    img.addEventListener('load', () => place(el, event.clientX, event.clientY));
    el.append(img, line('link-hover-caption', content.caption));
  } else {
    const head = document.createElement('div');
    head.className = 'link-hover-head';
    const icon = document.createElement('span');
    icon.className = 'link-hover-icon';
    icon.textContent = content.icon;
    const title = document.createElement('span');
    title.className = 'link-hover-title';
    title.textContent = content.title;
    head.append(icon, title);
    el.append(head, line('link-hover-hint', content.hint));
  }
  el.style.display = 'block';
  place(el, event.clientX, event.clientY);
  requestAnimationFrame(() => el.classList.add('show'));
}

export function hideHoverCard(): void {
  if (!card) return;
  const el = card;
  el.classList.remove('show');
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    el.style.display = 'none';
  }, FADE_OUT_MS);
}
