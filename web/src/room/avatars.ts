// The chat room's vendor avatars: small square pictures drawn in the current
// text colour, each key with a colour of its own.

export const AVATAR_COLORS: Record<string, string> = {
  claude: '#d97757',
  codex: '#10a37f',
  gemini: '#4285f4',
  opencode: '#ff6b35',
  copilot: '#6e40c9',
  ollama: '#1f2937',
  shell: '#6b7280',
};
const UNKNOWN_COLOR = '#6b7280';

// Pixel-art crab, 14 × 12: shell, claws, legs, two black eyes.
const CRAB_PIXELS = [
  [3, 1, 8, 1], [2, 2, 10, 1], [1, 3, 12, 4], [0, 4, 1, 2], [13, 4, 1, 2], [2, 7, 10, 1],
  [2, 8, 1, 2], [4, 8, 1, 3], [9, 8, 1, 3], [11, 8, 1, 2],
];

export const SWARM_AVATARS: Record<string, string> = {
  claude:
    `<svg viewBox="0 0 14 12" shape-rendering="crispEdges" fill="currentColor">` +
    CRAB_PIXELS.map(([x, y, w, h]) => `<rect x="${x}" y="${y}" width="${w}" height="${h}"/>`).join('') +
    `<rect x="4" y="4" width="1" height="2" fill="#000"/><rect x="9" y="4" width="1" height="2" fill="#000"/></svg>`,
  codex:
    '<svg viewBox="0 0 16 16" fill="currentColor"><path d="M4.5 13a3.5 3.5 0 0 1-.4-6.98A4.5 4.5 0 0 1 12.7 5.6 3.75 3.75 0 0 1 12.25 13z"/></svg>',
  gemini:
    '<svg viewBox="0 0 16 16" fill="currentColor"><path d="M8 0C8 4.4 11.6 8 16 8 11.6 8 8 11.6 8 16 8 11.6 4.4 8 0 8 4.4 8 8 4.4 8 0z"/></svg>',
  opencode:
    '<svg viewBox="0 0 16 16" fill="currentColor"><rect x="1" y="2" width="4" height="5" rx="1.2"/><rect x="6" y="2" width="4" height="12" rx="1.2"/>' +
    '<rect x="11" y="2" width="4" height="5" rx="1.2"/><rect x="1" y="9" width="4" height="5" rx="1.2"/></svg>',
  copilot:
    '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"><path d="M2.5 10V8a5.5 5.5 0 0 1 11 0v2"/>' +
    '<rect x="1.5" y="9" width="3" height="5" rx="1"/><rect x="11.5" y="9" width="3" height="5" rx="1"/></svg>',
  ollama:
    '<svg viewBox="0 0 16 16" fill="currentColor"><path d="M5 1h2v4h3l2 1.5V9l-2 1v5H8v-3H6v3H4V9.5L3 8V5l2-1z"/><circle cx="9" cy="7" r="0.9" fill="#fff"/></svg>',
  shell:
    '<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><path d="M2.5 4l4 4-4 4"/><path d="M8.5 12.5h5"/></svg>',
};

const ORDER = ['claude', 'codex', 'gemini', 'opencode', 'copilot', 'ollama'];

export function avatarKeyForVendor(label: unknown): string {
  if (typeof label !== 'string' || label === '') return 'shell';
  const lower = label.toLowerCase();
  return ORDER.find((key) => lower.includes(key)) ?? 'shell';
}

export function avatarColor(key: string): string {
  return AVATAR_COLORS[key] ?? UNKNOWN_COLOR;
}
