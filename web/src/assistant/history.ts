// The conversation kept across page loads: its last 20 messages, images included.
import type { ChatMessage } from './context';

export const HISTORY_KEY = 'qv-ai-chat';
export const STORED_MESSAGES = 20;

/**
 * Stores the last messages; when storage refuses them (images are large),
 * the oldest images go first, then the oldest messages, until a write fits.
 * Returns the stored list (empty when even that could not be written).
 */
export function storeHistory(conversation: ChatMessage[], write: (text: string) => boolean): ChatMessage[] {
  let kept = conversation.slice(-STORED_MESSAGES).map((m) => ({ ...m }));
  for (;;) {
    if (write(JSON.stringify(kept))) return kept;
    const withImages = kept.findIndex((m) => m.images && m.images.length > 0);
    if (withImages >= 0) {
      const { images: _dropped, ...rest } = kept[withImages];
      kept[withImages] = rest;
    } else if (kept.length > 0) {
      kept = kept.slice(1);
    } else {
      return [];
    }
  }
}

export function parseHistory(text: string | null): ChatMessage[] {
  if (!text) return [];
  try {
    const value = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (m): m is ChatMessage => m && typeof m === 'object' && (m.role === 'user' || m.role === 'assistant') && typeof m.content === 'string',
    );
  } catch {
    return [];
  }
}

/** The question a stored user message shows: the terminal context sent with it is left out. */
export function shownQuestion(content: string): string {
  if (!content.startsWith('[Terminal context]')) return content;
  const at = content.lastIndexOf('\n\n');
  return at >= 0 ? content.slice(at + 2) : content;
}
