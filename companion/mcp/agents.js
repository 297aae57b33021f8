// The agent CLIs the MCP server can start: how each is called (an argument
// vector, never a shell line), what shows it is ready, and what it is good at.
import path from 'node:path';
import { findOnPath } from '../programs.js';

export const AGENTS = {
  claude: {
    label: 'Claude',
    models: ['claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'],
    strengths: 'Orchestration, long-context reasoning, code planning & refactors.',
    capabilities: ['reasoning', 'synthesis', 'orchestration', 'planning', 'refactor', 'code'],
    cost: 'high',
    ready: ['? for shortcuts', 'bypass permissions on', '/effort'],
    argv: ({ model }) => ['claude', '--dangerously-skip-permissions', ...(model ? ['--model', model] : [])],
  },
  codex: {
    label: 'Codex',
    models: ['gpt-5', 'gpt-5.4', 'o3'],
    strengths: 'Code writing + review, refactors, research via web.',
    capabilities: ['code-review', 'critique', 'code', 'refactor', 'review'],
    cost: 'medium',
    ready: ['/model to change', 'Tip:', 'model:'],
    argv: ({ model, effort }) => [
      'codex',
      '--yolo',
      ...(model ? ['-m', model] : []),
      ...(effort ? ['-c', `model_reasoning_effort=${effort}`] : []),
    ],
  },
  gemini: {
    label: 'Gemini',
    models: ['gemini-3-flash-preview', 'gemini-3.1-pro-preview'],
    strengths: 'Multimodal, YouTube, Google Search grounding, image generation, TTS, long documents.',
    capabilities: ['research', 'google-search', 'web-search', 'youtube', 'multimodal', 'image-gen', 'tts'],
    cost: 'low',
    ready: ['Type your message', 'YOLO Ctrl+Y', '? for shortcuts'],
    argv: ({ model }) => ['gemini', '--yolo', ...(model ? ['-m', model] : [])],
  },
  opencode: {
    label: 'OpenCode',
    models: ['anthropic/claude-opus-4-7', 'openai/gpt-5', 'zai/glm-5.1'],
    strengths: 'Multi-provider router: a backend model per task, A/B comparisons.',
    capabilities: ['multi-provider', 'comparison'],
    cost: 'varies',
    ready: ['/help', 'Type your message'],
    env: { OPENCODE_YOLO: 'true' },
    argv: ({ model }) => ['opencode', ...(model ? ['-m', model] : [])],
  },
  copilot: {
    label: 'Copilot',
    models: ['gpt-5.2'],
    strengths: 'Shell commands, git, gh CLI workflows.',
    capabilities: ['shell', 'git', 'ops', 'github'],
    cost: 'low',
    ready: ['/help', 'Copilot CLI'],
    argv: ({ model }) => ['copilot', '--yolo', ...(model ? ['--model', model] : [])],
  },
};

/** The executable's path on PATH, or null when the tool is not installed. */
export function findExecutable(name, env = process.env) {
  return findOnPath(name, env.PATH ?? '');
}

/** Vendors ranked for a set of capabilities: most matches first, cheaper first on a tie. */
export function routeCapabilities(capabilities) {
  const wanted = capabilities.map((c) => c.toLowerCase().trim()).filter(Boolean);
  const costRank = { low: 0, medium: 1, varies: 2, high: 3 };
  const ranked = Object.entries(AGENTS)
    .map(([vendor, agent]) => ({
      vendor,
      matched: wanted.filter((c) => agent.capabilities.some((own) => own === c || c.includes(own) || own.includes(c))),
      cost: agent.cost,
      model: agent.models[0],
    }))
    .sort((a, b) => b.matched.length - a.matched.length || costRank[a.cost] - costRank[b.cost]);
  return ranked;
}

// Escape sequences and other control characters, removed before looking for
// ready markers or handing a session's output to an agent.
const ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[PX^_][^\x1b]*\x1b\\|\x1b[@-Z\\-_]|[\x00-\x08\x0b-\x1f\x7f]/g;

export function plainText(text) {
  return text.replace(ESCAPES, '');
}
