// Reading Ollama's streamed chat answer: one JSON object per line, arriving in
// network reads that can cut a line, or a UTF-8 character, anywhere.

export interface ToolCall {
  command: string;
  reason: string;
}

/** What one streamed object adds to the answer, in the order it must be handled. */
export interface ChatPiece {
  thinking: string;
  content: string;
  error: string | null;
}

/**
 * Turns reads into whole lines: a character cut across reads is decoded once
 * whole, and the unfinished tail of a read waits for the rest of its line.
 */
export function createLineSplitter(): { push(bytes: Uint8Array): string[]; end(): string[] } {
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  const take = (text: string, final: boolean): string[] => {
    pending += text;
    const lines = pending.split('\n');
    pending = final ? '' : (lines.pop() ?? '');
    return lines.filter((line) => line.trim() !== '');
  };
  return {
    push: (bytes) => take(decoder.decode(bytes, { stream: true }), false),
    end: () => take(decoder.decode(), true),
  };
}

export function parseLine(line: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(line);
    return value && typeof value === 'object' ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function argumentsOf(fn: Record<string, unknown>): Record<string, unknown> | null {
  const args = fn.arguments;
  if (args && typeof args === 'object') return args as Record<string, unknown>;
  if (typeof args !== 'string') return null;
  const parsed = parseLine(args);
  return parsed;
}

/**
 * Handles one streamed object: its "exec" tool calls join `calls` (each
 * command once per answer); the thinking, text and error it carries are returned.
 */
export function readChatObject(obj: Record<string, unknown>, calls: ToolCall[]): ChatPiece {
  const message = (obj.message && typeof obj.message === 'object' ? obj.message : {}) as Record<string, unknown>;
  const toolCalls = Array.isArray(message.tool_calls) ? message.tool_calls : [];
  for (const call of toolCalls) {
    const fn = call && typeof call === 'object' ? (call as Record<string, unknown>).function : null;
    if (!fn || typeof fn !== 'object') continue;
    const f = fn as Record<string, unknown>;
    if (f.name !== 'exec' || f.arguments == null) continue;
    const args = argumentsOf(f);
    if (!args || args.command == null) continue;
    const command = String(args.command).trim();
    if (command === '' || calls.some((c) => c.command === command)) continue;
    calls.push({ command, reason: typeof args.reason === 'string' ? args.reason : '' });
  }
  const error = obj.error != null ? String(obj.error) : null;
  return {
    thinking: typeof message.thinking === 'string' ? message.thinking : '',
    content: typeof message.content === 'string' ? message.content : '',
    error,
  };
}

/** The answer as kept in the conversation: the cleaned text, then the tool calls as exec tags. */
export function finalAnswer(cleanedText: string, calls: ToolCall[]): string {
  const tags = calls.map((c) => `<exec>${c.command}</exec>`).join('\n');
  if (!tags) return cleanedText;
  if (!cleanedText) return tags;
  return `${cleanedText}\n${tags}`;
}

/** What an unsuccessful answer says: the text of Ollama's JSON error, else the body as it came. */
export function failureText(body: string): string {
  const parsed = parseLine(body.trim());
  if (parsed && typeof parsed.error === 'string' && parsed.error) return parsed.error;
  return body || 'Ollama error';
}

/**
 * Whether a failed request never reached Ollama, as each browser words it:
 * Chromium "Failed to fetch", Gecko "NetworkError when attempting to fetch
 * resource.", WebKit (the desktop window) "Load failed".
 */
export function isNetworkFailure(message: string): boolean {
  return /fetch|Failed|Load failed|NetworkError/.test(message);
}
