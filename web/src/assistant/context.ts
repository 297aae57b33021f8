// How full the model's context window is, estimated at four characters a token.

export const DEFAULT_CONTEXT_SIZE = 8192;

export interface ChatMessage {
  role: 'user' | 'assistant' | 'system';
  content: string;
  images?: string[];
}

export function estimateTokens(systemPrompt: string, conversation: ChatMessage[]): number {
  let chars = systemPrompt.length;
  for (const m of conversation) chars += (m.content ?? '').length;
  return Math.ceil(chars / 4);
}

export function contextCounter(tokens: number, size: number): { text: string; className: string; title: string } {
  const used = tokens >= 1000 ? `${(tokens / 1000).toFixed(1)}K` : String(tokens);
  const total = size >= 1000 ? `${Math.round(size / 1000)}K` : String(size);
  let className = 'ai-ctx';
  if (tokens > size * 0.8) className += ' full';
  else if (tokens > size * 0.5) className += ' warn';
  return { text: `${used} / ${total}`, className, title: `~${tokens} tokens used of ${size} context window` };
}

/** The context window from Ollama's model description, or the default. */
export function contextSizeFromShow(answer: unknown): number {
  if (!answer || typeof answer !== 'object') return DEFAULT_CONTEXT_SIZE;
  const { model_info: info, parameters } = answer as { model_info?: unknown; parameters?: unknown };
  if (info && typeof info === 'object') {
    const key = Object.keys(info).find((k) => k.endsWith('.context_length'));
    if (key) {
      const value = Number((info as Record<string, unknown>)[key]);
      if (Number.isFinite(value) && value > 0) return Math.floor(value);
    }
  }
  const match = typeof parameters === 'string' ? /num_ctx\s+(\d+)/.exec(parameters) : null;
  return match ? Number(match[1]) : DEFAULT_CONTEXT_SIZE;
}

/** "1.5GB" for a model size in bytes; nothing without one. */
export function modelSizeText(size: unknown): string {
  return typeof size === 'number' && size > 0 ? `${(size / 1073741824).toFixed(1)}GB` : '';
}
