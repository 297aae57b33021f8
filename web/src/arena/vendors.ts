// The arena's vendors, their built-in model lists (replaced by the companion
// server's live lists), efforts, colours, contest modes and the prompt library.

export interface ArenaVendor {
  key: string;
  label: string;
  models: string[];
}

export const ARENA_VENDORS: ArenaVendor[] = [
  { key: 'claude', label: 'Claude', models: ['claude-opus-4-7', 'claude-opus-4-6', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'] },
  { key: 'codex', label: 'Codex', models: ['gpt-5.4', 'gpt-5.3-codex', 'gpt-5', 'o3'] },
  { key: 'gemini', label: 'Gemini', models: ['gemini-3.1-pro-preview', 'gemini-3-flash-preview', 'gemini-2.5-pro', 'gemini-2.5-flash'] },
  {
    key: 'opencode',
    label: 'OpenCode',
    models: ['anthropic/claude-opus-4-7', 'anthropic/claude-sonnet-4-6', 'openai/gpt-5.4', 'google/gemini-3-pro', 'opencode/big-pickle'],
  },
  { key: 'ollama', label: 'Ollama', models: ['gemma4:e2b', 'qwen3:8b', 'llama3:8b'] },
];

/** A model as the companion server describes it. */
export interface ModelMeta {
  id: string;
  label?: string;
  tier?: string;
  context?: number;
  cost?: { input?: number | string; output?: number | string };
  reasoning?: boolean;
  tools?: boolean;
  multimodal?: boolean;
  modalities?: { input?: unknown };
}

export const ARENA_MODEL_META: Record<string, ModelMeta[]> = {};

export const ARENA_EFFORTS = ['', 'low', 'medium', 'high', 'xhigh'];

export const ARENA_COLORS: Record<string, string> = {
  claude: '#d97757',
  codex: '#10a37f',
  gemini: '#4285f4',
  opencode: '#ff6b35',
};
export const ARENA_NEUTRAL_COLOR = '#6b7280';

export const vendorColor = (key: string): string => ARENA_COLORS[key] ?? ARENA_NEUTRAL_COLOR;

export type ArenaMode = 'battle' | 'sxs' | 'trio' | 'solo';

export const ARENA_MODES: { mode: ArenaMode; label: string; hint: string }[] = [
  { mode: 'battle', label: '⚔ Battle', hint: '4-up 2×2' },
  { mode: 'sxs', label: '⇔ Side-by-Side', hint: '1v1 · 2×1' },
  { mode: 'trio', label: '△ Trio', hint: '3-up · 3×1' },
  { mode: 'solo', label: '● Solo', hint: '1 model · 1×1' },
];

export function modeSize(mode: string): number {
  return ({ battle: 4, sxs: 2, trio: 3, solo: 1 } as Record<string, number>)[mode] ?? 4;
}

/** The mode a quick compare of `count` models selects. */
export function modeForCount(count: number): ArenaMode {
  if (count <= 1) return 'solo';
  if (count === 2) return 'sxs';
  if (count === 3) return 'trio';
  return 'battle';
}

export function vendorByKey(key: string): ArenaVendor | undefined {
  return ARENA_VENDORS.find((v) => v.key === key);
}

export const ARENA_PRESETS: { label: string; prompt: string }[] = [
  {
    label: 'SVG creation',
    prompt:
      'Create a single self-contained HTML file with inline SVG of a fox illustration. Just HTML — clean lines, geometric style, warm palette. Print only the HTML to stdout, no explanation.',
  },
  {
    label: 'CSS animation',
    prompt:
      "Create an HTML animation where a ball starts in the center of a triangle. Each time it collides with one of the triangle's sides, it gains speed and adds one side to the shape. Single self-contained HTML file.",
  },
  {
    label: 'Double pendulum',
    prompt:
      'Write HTML/CSS/JS that animates a double pendulum using gravity-based equations. Motion is chaotic and continuous. The last bob leaves a fading trail. Single HTML file.',
  },
  {
    label: 'Fractal tree (p5.js)',
    prompt:
      'Create a recursive p5.js fractal tree with animated branch angles using sin(millis()). Branches get thinner and shift color from brown to green, limited depth. Single HTML file with p5.js CDN.',
  },
  {
    label: 'Landing page',
    prompt:
      'Build a single-file HTML landing page for a product called "Orvex" — AI developer tool. Hero + 3 features + pricing + CTA. Dark theme, minimal, shippable. Inline CSS, no frameworks.',
  },
  {
    label: 'Mobile UX',
    prompt:
      'Design a premium mobile personal health dashboard as a single self-contained HTML file. Use an iPhone-style portrait viewport with a bento-grid layout. Include heart rate trend, sleep quality with moon icon, hydration level, calories in vs burned, recovery battery, activity rings, and step count. Style: dark mode soft neo-brutalism, deep charcoal background, rounded oversized cards, vivid pastel accents (salmon, periwinkle, lemon, mint), bold uppercase sans-serif typography, crisp spacing, high contrast, premium consumer wellness aesthetic. Make the hierarchy feel intentional and polished, not like a generic admin dashboard. Inline CSS/JS only, no frameworks.',
  },
  {
    label: 'Desktop UX',
    prompt:
      'Design a premium desktop health analytics workspace as a single self-contained HTML file. Use a 1440px-wide app shell with left navigation, top summary strip, and a dense but readable main grid. Include heart rate trend, recovery readiness, sleep stages, hydration, calories, training load, streaks, and coach insights. Style: dark mode soft neo-brutalism with refined SaaS polish, deep charcoal canvas, rounded modules, vivid pastel accents, strong data visualization, crisp typography, and clear information hierarchy. Make it feel like a premium product team would ship. Inline CSS/JS only, no frameworks.',
  },
  {
    label: 'Bug fix (React)',
    prompt:
      "This React counter doesn't update. Fix it and explain why in one sentence.\n```jsx\nfunction Counter() { let [n] = useState(0); return <button onClick={() => n++}>{n}</button>; }\n```",
  },
  {
    label: 'Terraform',
    prompt:
      'Write a minimal Terraform module for an AWS S3 bucket with: server-side encryption, versioning enabled, public access blocked, and a lifecycle rule to transition objects to Glacier after 90 days. Use best practices.',
  },
];
