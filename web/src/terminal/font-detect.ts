// Picks the terminal font: the first installed candidate, else the page's own face.

export const FONT_CANDIDATES = [
  'MesloLGS NF', 'MesloLGS Nerd Font Mono', 'MesloLGL Nerd Font Mono', 'MesloLGM Nerd Font Mono',
  'MesloLGLDZ Nerd Font Mono', 'MesloLGMDZ Nerd Font Mono', 'MesloLGSDZ Nerd Font Mono',
  'Hack Nerd Font Mono', 'Hack Nerd Font', 'FiraCode Nerd Font', 'FiraCode Nerd Font Mono',
  'JetBrainsMono Nerd Font Mono', 'JetBrainsMono Nerd Font', 'JetBrainsMono NF',
  'CaskaydiaCove Nerd Font Mono', 'CaskaydiaCove NF', 'Cascadia Code', 'JetBrains Mono', 'Fira Code',
  'SF Mono', 'Menlo', 'Consolas', 'DejaVu Sans Mono', 'monospace',
];
export const PAGE_FONT_FALLBACK = '"OrvexLine Nerd Font", "Menlo", "Consolas", "DejaVu Sans Mono", monospace';

const PROBE_TEXT = 'mmmmmmmmmmlli';

/** The first installed candidate by text width, else the page's own face. */
export function detectFont(measure: (fontList: string) => number = canvasMeasure()): string {
  const reference = measure('14px monospace');
  for (const name of FONT_CANDIDATES) {
    if (name === 'monospace') continue;
    if (measure(`14px "${name}", monospace`) !== reference) {
      const font = `"${name}", monospace`;
      console.info('[terminal] font:', font);
      return font;
    }
  }
  console.info('[terminal] font:', PAGE_FONT_FALLBACK);
  return PAGE_FONT_FALLBACK;
}

function canvasMeasure(): (fontList: string) => number {
  const ctx = typeof document !== 'undefined' ? document.createElement('canvas').getContext('2d') : null;
  return (fontList) => {
    if (!ctx) return 0;
    ctx.font = fontList;
    return ctx.measureText(PROBE_TEXT).width;
  };
}

