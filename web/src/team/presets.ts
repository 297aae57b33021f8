// The agent CLIs a team is made of: their labels, models and roles, and the
// texts that show each tool is ready for a pasted prompt.
import { CLI_READY_MARKERS } from '../terminal/agent-cli';

export interface VendorPreset {
  label: string;
  models: string[];
  role: string;
}

export const VENDOR_PRESETS: Record<string, VendorPreset> = {
  claude: {
    label: 'Claude',
    models: ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'],
    role: 'Orchestration, long-context reasoning, code planning & refactors. Use as lead for complex multi-step work.',
  },
  codex: {
    label: 'Codex',
    models: ['gpt-5', 'gpt-5.4', 'o3'],
    role: 'Code writing + review, refactors, research via web. Good for deep code pass + PR reviews.',
  },
  gemini: {
    label: 'Gemini',
    models: [
      'gemini-3-flash-preview',
      'gemini-3.1-pro-preview',
      'gemini-3-pro-image-preview',
      'gemini-3.1-flash-image-preview',
      'gemini-3.1-flash-tts-preview',
    ],
    role:
      'Multimodal: understands images, reads YouTube videos, searches Google (with Google Search grounding), generates images (Nano Banana family), TTS. Long-context document ingestion.',
  },
  opencode: {
    label: 'OpenCode',
    models: [
      'anthropic/claude-opus-4-7',
      'anthropic/claude-opus-4-6',
      'anthropic/claude-sonnet-4-7',
      'openai/gpt-5',
      'openai/gpt-5.4',
      'zai/glm-5.1',
    ],
    role: 'Multi-provider router — pick a backend model per task. Handy for A/B comparisons.',
  },
  copilot: {
    label: 'Copilot',
    models: ['gpt-5.2'],
    role: 'Shell commands, git, gh CLI workflows. Fastest on ops-style tasks.',
  },
};

export { CLI_READY_MARKERS };

/** The label of a vendor key; an unknown key stands for itself. */
export function vendorLabel(vendor: string): string {
  return VENDOR_PRESETS[vendor]?.label ?? vendor;
}

/** A worker row's preset: an unknown vendor falls back to Codex. */
export function workerPreset(vendor: string): VendorPreset {
  return VENDOR_PRESETS[vendor] ?? VENDOR_PRESETS.codex;
}

// The quick launch's lead choices and the model and effort each starts with.
export const QUICK_LEADS = [
  { value: 'claude', label: 'Claude · Opus 4.7' },
  { value: 'codex', label: 'Codex · gpt-5.4' },
  { value: 'gemini', label: 'Gemini · 3-flash' },
  { value: 'opencode', label: 'OpenCode' },
];

export function quickLeadDefaults(vendor: string): { model: string; effort: string } {
  switch (vendor) {
    case 'codex':
      return { model: 'gpt-5.4', effort: 'high' };
    case 'gemini':
      return { model: 'gemini-3-flash-preview', effort: 'medium' };
    case 'opencode':
      return { model: '', effort: 'high' };
    default:
      return { model: 'claude-opus-4-7', effort: 'high' };
  }
}

/** Tabs whose titles start so belong to a launched team and are replaced by the next one. */
export const TEAM_TITLE_PREFIXES = ['Lead ·', 'Claude ·', 'Codex ·', 'Gemini ·', 'OpenCode ·', 'Copilot ·', 'Ollama ·'];
