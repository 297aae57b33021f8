// What the contest reads from each contestant's raw output: readiness, the
// start-up prompts it answers, token counts and stalls; and the launch lines.
// Pure functions over the output tail, so the launch only wires them to timers.
import { stripAnsi } from '../terminal/ansi-text';
import { CLI_READY_MARKERS } from '../terminal/agent-cli';

export const ARENA_RAW_MAX = 48 * 1024;
export const ARENA_STALL_QUIET_MS = 60_000;
export const ARENA_STALL_HARD_MS = 180_000;
export const ARENA_STALL_CHECK_FROM_MS = 30_000;
export const ARENA_BLOCKER_MAX = 5;
export const ARENA_BLOCKER_GAP_MS = 1_000;
const SCAN_TAIL = 4096;
const BLOCKER_TAIL = 3000;

export { CLI_READY_MARKERS };

/** Whether the output shows one of the vendor's ready markers (a vendor without markers never is). */
export function isReady(vendor: string, raw: string): boolean {
  const markers = CLI_READY_MARKERS[vendor];
  if (!markers) return false;
  const text = stripAnsi(raw);
  return markers.some((m) => text.includes(m));
}

export const ARENA_STALL_SIGS: { re: RegExp; reason: string }[] = [
  { re: /MCP server needs auth/i, reason: 'MCP auth required' },
  { re: /\/mcp /, reason: 'MCP re-auth (/mcp)' },
  { re: /Interrupted [\s\S]*What should Claude do/i, reason: 'Interrupted — waiting for operator' },
  { re: /Press Enter to continue|Continue\? \(Y\/n\)/i, reason: 'Prompt awaiting confirm' },
  { re: /rate_limit|rate limit exceeded/i, reason: 'Rate limited' },
  { re: /Error: [\s\S]*unauthorized|401\b/i, reason: 'Auth error' },
  { re: /Please log in|please authenticate/i, reason: 'Login required' },
];

/** The first stall signature in the output tail, or null. */
export function stallSignature(raw: string): string | null {
  const tail = stripAnsi(raw.slice(-SCAN_TAIL));
  return ARENA_STALL_SIGS.find((sig) => sig.re.test(tail))?.reason ?? null;
}

/** The stall reason for a silence of `silenceMs` after this output, or null while it is not a stall. */
export function stallReason(raw: string, silenceMs: number): string | null {
  if (silenceMs < ARENA_STALL_CHECK_FROM_MS) return null;
  const reason = stallSignature(raw);
  if (reason && silenceMs >= ARENA_STALL_QUIET_MS) return reason;
  if (silenceMs >= ARENA_STALL_HARD_MS) return `no output for ${Math.round(silenceMs / 1000)}s`;
  return null;
}

export interface PromptHandler {
  name: string;
  re: RegExp;
  reply: string | null;
}

export const ARENA_PROMPT_HANDLERS: Record<string, PromptHandler[]> = {
  gemini: [
    { name: 'ext-update', re: /extension with an update available/i, reply: '\r' },
    { name: 'skill-conflict', re: /Skill conflict detected/i, reply: '\r' },
    { name: 'auth-prompt', re: /Select Auth Method|Choose your auth/i, reply: '\r' },
    { name: 'privacy', re: /privacy[^\n]*agree|Terms of Service/i, reply: '\r' },
  ],
  opencode: [
    { name: 'model-picker', re: /Select a model|Choose a model|Pick your model/i, reply: '\r' },
    { name: 'first-run', re: /Welcome to OpenCode|Press any key/i, reply: '\r' },
  ],
  claude: [
    { name: 'permissions', re: /Do you want to allow|Grant permission/i, reply: 'y\r' },
    { name: 'login-url', re: /Visit this URL to authenticate/i, reply: null },
  ],
  codex: [{ name: 'login', re: /Not logged in|Run[\s\S]*codex login/i, reply: null }],
};

/** Per contestant: how often and when each handler fired. */
export interface BlockerLedger {
  attempts: Record<string, number>;
  lastAt: Record<string, number>;
}

export const newBlockerLedger = (): BlockerLedger => ({ attempts: {}, lastAt: {} });

/**
 * The replies to type for the prompts in the output tail, noting them in the
 * ledger: each handler at most five times, at least a second apart.
 */
export function blockerReplies(vendor: string, raw: string, ledger: BlockerLedger, now: number): string[] {
  const tail = stripAnsi(raw.slice(-BLOCKER_TAIL));
  const replies: string[] = [];
  for (const handler of ARENA_PROMPT_HANDLERS[vendor] ?? []) {
    if (handler.reply === null || !handler.re.test(tail)) continue;
    const count = ledger.attempts[handler.name] ?? 0;
    const last = ledger.lastAt[handler.name];
    if (count >= ARENA_BLOCKER_MAX || (last !== undefined && now - last < ARENA_BLOCKER_GAP_MS)) continue;
    ledger.attempts[handler.name] = count + 1;
    ledger.lastAt[handler.name] = now;
    replies.push(handler.reply);
  }
  return replies;
}

export const ARENA_USAGE_PATTERNS: Record<string, RegExp> = {
  claude: /[·•✻⎿]?\s*[↑↓↕⇅]?\s*([\d.]+)\s*(k|m)?\s*tokens?\b/i,
  codex: /tokens?\s*(?:used)?[:\s]*([\d,]+)\s*(k|m)?/i,
  gemini: /(?:context|tokens?)[:\s]+([\d.,]+)\s*(k|m)?/i,
  opencode: /([\d.,]+)\s*(k|m)?\s*tok(?:ens?)?/i,
};

/** The token count the vendor's status line in the output tail shows, or null. */
export function scrapeTokens(vendor: string, raw: string): number | null {
  const re = ARENA_USAGE_PATTERNS[vendor];
  if (!re) return null;
  const match = re.exec(stripAnsi(raw.slice(-SCAN_TAIL)));
  if (!match) return null;
  const unit = match[2]?.toLowerCase();
  const count = Math.round(Number(match[1].replace(/,/g, '')) * (unit === 'm' ? 1_000_000 : unit === 'k' ? 1_000 : 1));
  return Number.isFinite(count) && count > 0 ? count : null;
}

/** Counts never go down: the new count when there is none yet or it is not lower. */
export const nextTokenCount = (current: number | undefined, scraped: number | null): number | undefined =>
  scraped !== null && (current === undefined || scraped >= current) ? scraped : current;

export function formatTokens(count: number | undefined): string {
  if (!count) return '';
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`;
  return String(count);
}

/** A shell word in single quotes. */
export const shellQuote = (value: string): string => `'${String(value).replace(/'/g, `'\\''`)}'`;

// Model and effort values end up typed into a shell: control characters could
// end the line or send keys, so such values are refused before anything is typed.
const CONTROL = /[\x00-\x1f\x7f]/;

/** The launch line of a contestant, or an error text for values that cannot be typed. */
export function launchLine(c: { vendor: string; model: string; effort: string }): { line: string } | { error: string } {
  if (CONTROL.test(c.model) || CONTROL.test(c.effort)) return { error: 'model or effort holds control characters' };
  const model = c.model ? shellQuote(c.model) : '';
  switch (c.vendor) {
    case 'claude':
      return { line: `claude --dangerously-skip-permissions${model ? ` --model ${model}` : ''}` };
    case 'codex':
      return { line: `codex --yolo${model ? ` -m ${model}` : ''}${c.effort ? ` -c ${shellQuote(`model_reasoning_effort=${c.effort}`)}` : ''}` };
    case 'gemini':
      return { line: `gemini --yolo${model ? ` -m ${model}` : ''}` };
    case 'opencode':
      return { line: `OPENCODE_YOLO=true opencode${model ? ` -m ${model}` : ''}` };
    case 'ollama':
      return { line: `ollama run ${model || shellQuote('gemma3:4b')}` };
    default:
      return { error: `unknown vendor ${c.vendor}` };
  }
}
