// The settings dialog: the main terminal's font, colours and background image.
import { removeStored } from '../terminal/local-store';
import { pageStyle, showToast } from './page-helpers';
import { paletteFor } from '../terminal/terminal-palettes';
import { forceTerminalThemeRefresh, paintTerminal, sendResize, setTerminalFont, terminal } from '../terminal/terminal-view';
import { applyTheme, currentTheme, startTheme } from './theme';
import { readSettings, SETTINGS_KEY, TerminalSettings, writeSettings } from './settings-store';

export type { TerminalSettings } from './settings-store';

export const DEFAULT_FONT = [
  'MesloLGS NF', 'Hack Nerd Font', 'FiraCode Nerd Font', 'JetBrainsMono Nerd Font',
  'Cascadia Code', 'Fira Code', 'JetBrains Mono', 'Menlo',
].map((name) => `"${name}"`).concat('monospace').join(', ');

const DEFAULTS = { fontSize: 14, bgOpacity: 15, bgSize: 'cover', bgPosition: 'center', bgRepeat: 'no-repeat' };

const USEFUL_LINKS: { label: string; icon: string; url: string }[] = [
  { label: 'Oh My Zsh', icon: 'terminal', url: 'https://ohmyz.sh/' },
  { label: 'Starship Prompt', icon: 'rocket', url: 'https://starship.rs/' },
  { label: 'Nerd Fonts', icon: 'type', url: 'https://www.nerdfonts.com/' },
  { label: 'Powerlevel10k', icon: 'zap', url: 'https://github.com/romkatv/powerlevel10k' },
  { label: 'Autosuggestions', icon: 'wand-sparkles', url: 'https://github.com/zsh-users/zsh-autosuggestions' },
  { label: 'Syntax Highlight', icon: 'highlighter', url: 'https://github.com/zsh-users/zsh-syntax-highlighting' },
  { label: 'fzf (fuzzy find)', icon: 'search', url: 'https://github.com/junegunn/fzf' },
  { label: 'zoxide (smart cd)', icon: 'folder-search', url: 'https://github.com/ajeetdsouza/zoxide' },
];

export function loadSettings(): TerminalSettings {
  return readSettings();
}

export function saveSettings(settings: TerminalSettings): boolean {
  return writeSettings(settings);
}

/** The font-family text the terminal gets for a stored family choice. */
export function fontFamilyFor(family: string | undefined): string {
  return family && family !== 'auto' ? `"${family}", monospace` : DEFAULT_FONT;
}

function terminalFontOf(s: TerminalSettings): { family: string; size: number } {
  return { family: fontFamilyFor(s.fontFamily), size: s.fontSize ?? DEFAULTS.fontSize };
}

/** The main terminal's family and size as the settings give them. */
export function terminalFontFromSettings(): { family: string; size: number } {
  return terminalFontOf(loadSettings());
}

/** The tint over the background image: the background colour, 0 % to 100 % see-through. */
export function tintFor(background: string, opacity: number): string {
  const hex = /^#([0-9a-f]{6})/i.exec(background)?.[1] ?? '0a0a0f';
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const alpha = Math.min(1, Math.max(0, 1 - opacity / 100));
  return `rgba(${r}, ${g}, ${b}, ${Number(alpha.toFixed(3))})`;
}

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function show(id: string, value: string): void {
  const el = byId<HTMLInputElement | HTMLSelectElement>(id);
  if (el) el.value = value;
}

function showText(id: string, text: string): void {
  const el = byId(id);
  if (el) el.textContent = text;
}

function cssUrl(dataUrl: string): string {
  return `url("${dataUrl.replace(/["\\\n\r]/g, (c) => encodeURIComponent(c))}")`;
}

export function applySettings(): void {
  const s = loadSettings();

  const font = terminalFontOf(s);
  show('set-font-size', String(font.size));
  showText('set-font-size-val', String(font.size));
  show('set-font-family', s.fontFamily && s.fontFamily !== 'auto' ? s.fontFamily : 'auto');

  const theme = paletteFor(currentTheme);
  if (s.bgColor) theme.background = s.bgColor;
  if (s.fgColor) theme.foreground = s.fgColor;
  if (s.cursorColor) theme.cursor = s.cursorColor;
  show('set-bg-color', theme.background ?? '');
  show('set-fg-color', theme.foreground ?? '');
  show('set-cursor-color', theme.cursor ?? '');

  try {
    setTerminalFont(font.family, font.size);
  } catch {
    // the terminal is not rendered yet
  }
  paintTerminal(theme);

  const outer = terminal?.element;
  // xterm paints the theme background on its scrollable element as an inline
  // style; only an !important rule of ours lets the image show through it.
  const tintStyle = pageStyle('bg-tint-style');
  const preview = byId('bg-preview');
  const bgSize = s.bgSize ?? DEFAULTS.bgSize;
  const bgPosition = s.bgPosition ?? DEFAULTS.bgPosition;
  const bgRepeat = s.bgRepeat ?? DEFAULTS.bgRepeat;
  if (s.bgImage) {
    const image = cssUrl(s.bgImage);
    if (outer) {
      outer.style.backgroundImage = image;
      outer.style.backgroundSize = bgSize;
      outer.style.backgroundPosition = bgPosition;
      outer.style.backgroundRepeat = bgRepeat;
    }
    const tint = tintFor(theme.background ?? '#0a0a0f', s.bgOpacity ?? DEFAULTS.bgOpacity);
    tintStyle.textContent =
      `#terminal-container .xterm-scrollable-element, #terminal-container .xterm-viewport { background-color: ${tint} !important; }`;
    if (preview) {
      preview.style.backgroundImage = image;
      preview.style.backgroundSize = bgSize;
      preview.style.backgroundPosition = bgPosition;
      preview.style.backgroundRepeat = 'no-repeat';
    }
  } else {
    if (outer) {
      outer.style.backgroundImage = '';
      outer.style.backgroundRepeat = '';
    }
    tintStyle.textContent = '';
    if (preview) preview.style.backgroundImage = '';
  }

  // The default too, so the slider never shows a value that a reset removed.
  const bgOpacity = s.bgOpacity ?? DEFAULTS.bgOpacity;
  show('set-bg-opacity', String(bgOpacity));
  showText('set-bg-opacity-val', `${bgOpacity}%`);
  show('set-bg-size', bgSize);
  show('set-bg-position', bgPosition);
  show('set-bg-repeat', bgRepeat);

  sendResize();
}

/** Loads, changes one key, saves and applies; false (nothing changed) when storage refused. */
function change(mutate: (s: TerminalSettings) => void): boolean {
  const settings = loadSettings();
  mutate(settings);
  if (!saveSettings(settings)) return false;
  applySettings();
  return true;
}

function onInput(id: string, event: 'input' | 'change', mutate: (s: TerminalSettings, value: string) => void): void {
  const el = byId<HTMLInputElement | HTMLSelectElement>(id);
  el?.addEventListener(event, () => change((s) => mutate(s, el.value)));
}

function renderUsefulLinks(): void {
  const grid = document.querySelector('#settings-modal .links-grid');
  if (!grid || grid.childElementCount) return;
  for (const link of USEFUL_LINKS) {
    const card = document.createElement('a');
    card.className = 'link-card';
    card.href = link.url;
    card.target = '_blank';
    card.rel = 'noopener noreferrer';
    const icon = document.createElement('i');
    icon.className = `icon-${link.icon}`;
    const label = document.createElement('span');
    label.textContent = link.label;
    card.append(icon, label);
    grid.appendChild(card);
  }
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function wireDialog(): void {
  const modal = byId('settings-modal');
  byId('btn-settings')?.addEventListener('click', () => modal?.classList.add('open'));
  byId('settings-close')?.addEventListener('click', () => modal?.classList.remove('open'));
  modal?.addEventListener('click', (ev) => {
    if (ev.target === modal) modal.classList.remove('open');
  });

  onInput('set-font-size', 'input', (s, v) => { s.fontSize = parseInt(v, 10); });
  onInput('set-font-family', 'change', (s, v) => { s.fontFamily = v; });
  onInput('set-bg-color', 'input', (s, v) => { s.bgColor = v; });
  onInput('set-fg-color', 'input', (s, v) => { s.fgColor = v; });
  onInput('set-cursor-color', 'input', (s, v) => { s.cursorColor = v; });
  onInput('set-bg-size', 'change', (s, v) => { s.bgSize = v; });
  onInput('set-bg-position', 'change', (s, v) => { s.bgPosition = v; });
  onInput('set-bg-repeat', 'change', (s, v) => { s.bgRepeat = v; });
  onInput('set-bg-opacity', 'input', (s, v) => { s.bgOpacity = parseInt(v, 10); });

  const fileInput = byId<HTMLInputElement>('bg-file-input');
  byId('set-bg-upload')?.addEventListener('click', () => fileInput?.click());
  fileInput?.addEventListener('change', async () => {
    const file = fileInput.files?.[0];
    fileInput.value = '';
    if (!file) return;
    try {
      const dataUrl = await readAsDataUrl(file);
      if (!change((s) => { s.bgImage = dataUrl; })) {
        showToast('Image too large to keep — choose a smaller one');
      }
    } catch {
      showToast('Could not read the image');
    }
  });
  byId('set-bg-clear')?.addEventListener('click', () => change((s) => { delete s.bgImage; }));

  byId('set-fix-colors')?.addEventListener('click', () => {
    forceTerminalThemeRefresh();
    showToast('Terminal colors refreshed');
  });
  byId('set-reset-all')?.addEventListener('click', () => {
    removeStored(SETTINGS_KEY);
    removeStored('qv-theme');
    applyTheme('dark');
    applySettings();
    showToast('Settings reset');
  });
}

/** Applies the theme and the stored settings and wires the dialog. */
export function startSettings(): void {
  startTheme(applySettings);
  renderUsefulLinks();
  wireDialog();
  applySettings();
}
