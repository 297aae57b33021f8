// Readers of the texts the tools print in a terminal: the start banner with
// model and effort, and the usage panel ("/usage" in Claude Code, "/status"
// in Codex). They get the cleaned buffer of recent output, which may hold
// several banners or panels: the latest one is read, never an older one.
import { capitalize, type Bucket, type Credits, type NormalizedUsage } from './utils';

export interface BannerReading {
  model: string | null;
  effort: string | null;
}

const EFFORTS = 'low|medium|high|xhigh|max';

function clamp(n: number): number {
  return Math.max(0, Math.min(100, n));
}

/** The last match of a global pattern, or null. */
function lastMatch(re: RegExp, text: string): RegExpExecArray | null {
  re.lastIndex = 0;
  let last: RegExpExecArray | null = null;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    last = m;
    if (m[0] === '') re.lastIndex += 1;
  }
  return last;
}

function claudeModel(family: string, version: string, context: string | undefined): string {
  const ctx = context?.trim();
  return `${capitalize(family.toLowerCase())} ${version}${ctx ? ` (${ctx})` : ''}`;
}

const CLAUDE_SHORT_BANNER = /\b(opus|sonnet|haiku)\s+(\d+\.\d+)(?:\s*\(([^)]*)\))?\s+with\s+(\w+)\s+effort/gi;
const CLAUDE_START_SCREEN = /Claude Code v\d/gi;
const CLAUDE_FAMILY = /\b(opus|sonnet|haiku)\s+(\d+(?:\.\d+)?)(?:\s*\(([^)]*)\))?/i;
const CLAUDE_EFFORT_FORMS = [
  new RegExp(`\\b(${EFFORTS})\\b\\s*effort`, 'i'),
  new RegExp(`effort[:\\s]+(${EFFORTS})\\b`, 'i'),
  new RegExp(`with\\s+(${EFFORTS})\\b`, 'i'),
];

export function scanClaudeBanner(buffer: string): BannerReading | null {
  const short = lastMatch(CLAUDE_SHORT_BANNER, buffer);
  const screen = lastMatch(CLAUDE_START_SCREEN, buffer);
  let fromScreen: BannerReading | null = null;
  if (screen) {
    const window = buffer.slice(screen.index, screen.index + 600);
    const family = CLAUDE_FAMILY.exec(window);
    if (family) {
      let effort = 'medium';
      for (const form of CLAUDE_EFFORT_FORMS) {
        const m = form.exec(window);
        if (m) {
          effort = m[1].toLowerCase();
          break;
        }
      }
      fromScreen = { model: claudeModel(family[1], family[2], family[3]), effort };
    }
  }
  // A start screen printed after the short banner is the newer reading.
  if (short && !(fromScreen && screen && screen.index > short.index)) {
    return { model: claudeModel(short[1], short[2], short[3]), effort: short[4].toLowerCase() };
  }
  return fromScreen;
}

const CLAUDE_BLOCKS: ReadonlyArray<[string, string, string]> = [
  ['Current session', 'five_hour', '5-hour session'],
  ['Current week (all models)', 'seven_day', 'Weekly · all models'],
  ['Current week (Sonnet only)', 'seven_day_sonnet', 'Weekly · Sonnet'],
  ['Current week (Opus only)', 'seven_day_opus', 'Weekly · Opus'],
];

const PCT_USED = /^[\s\S]{0,300}?(\d{1,3})%\s+used/i;
const RESETS = /Resets[ \t]+([^\r\n]*)/;
const CREDITS = /^[\s\S]{0,300}?(\d{1,3})%\s+used[\s\S]{0,200}?\$([\d.,]+)\s*\/\s*\$([\d.,]+)\s+spent/i;

function amount(text: string): number {
  return Number(text.replace(/,/g, ''));
}

function claudeBlock(panel: string, label: string): { pct: number; reset_hint: string | null } | null {
  const at = panel.indexOf(label);
  if (at < 0) return null;
  const after = panel.slice(at + label.length);
  const m = PCT_USED.exec(after);
  if (!m) return null;
  const tail = after.slice(m[0].length, m[0].length + 200);
  const reset = RESETS.exec(tail);
  return { pct: clamp(Number(m[1])), reset_hint: reset ? reset[1].trim() || null : null };
}

function claudeCredits(panel: string): Credits | null {
  const at = panel.indexOf('Extra usage');
  if (at < 0) return null;
  const m = CREDITS.exec(panel.slice(at + 'Extra usage'.length));
  if (!m) return null;
  return { pct: clamp(Number(m[1])), used: amount(m[2]), limit: amount(m[3]), currency: 'USD', label: 'Pay-as-you-go credits' };
}

export function scanClaudeUsagePanel(buffer: string): NormalizedUsage | null {
  if (!buffer.includes('Current session') && !buffer.includes('Current week')) return null;
  // Every panel opens with its session block: read from the last one on.
  const start = buffer.lastIndexOf('Current session');
  if (start < 0) return null;
  const panel = buffer.slice(start);
  const buckets: Bucket[] = [];
  for (const [label, id, name] of CLAUDE_BLOCKS) {
    const block = claudeBlock(panel, label);
    if (block) buckets.push({ id, name, pct: block.pct, reset_iso: null, window_seconds: null, reset_hint: block.reset_hint });
  }
  if (!buckets.some((b) => b.id === 'five_hour')) return null;
  return { buckets, credits: claudeCredits(panel), source: 'passive-tui' };
}

const CODEX_BANNERS = [
  /model\s*:\s*([A-Za-z0-9.-]+)\s*\(\s*reasoning\s+(\w+)/gi,
  /\bmodel\s*=\s*([A-Za-z0-9.-]+)[^\r\n]*?\beffort\s*=\s*(\w+)/gi,
  new RegExp(`\\b(gpt-[0-9.-]+)[^\\r\\n]*?\\b(${EFFORTS})\\b`, 'gi'),
];

export function scanCodexBanner(buffer: string): BannerReading | null {
  let best: RegExpExecArray | null = null;
  for (const form of CODEX_BANNERS) {
    const m = lastMatch(form, buffer);
    // An earlier form wins over a later one reading the same line; a banner
    // printed after it wins over both.
    if (m && (!best || m.index >= best.index + best[0].length)) best = m;
  }
  if (!best) return null;
  return { model: best[1].replace(/[.-]+$/, ''), effort: best[2].toLowerCase() };
}

const CODEX_GATE = /5h\s*limit\s*:/gi;
const CODEX_LIMIT = /(5h|Weekly)\s+limit\s*:\s*\[[^\]\r\n]*\]\s+(\d{1,3})%\s+(left|used)(?:\s+\(resets?\s+([^)\r\n]*))?/gi;

export function scanCodexUsagePanel(buffer: string): NormalizedUsage | null {
  const gate = lastMatch(CODEX_GATE, buffer);
  if (!gate) return null;
  // A status panel opens with its 5-hour line: read from the last one on.
  const panel = buffer.slice(gate.index);
  const buckets: Bucket[] = [];
  CODEX_LIMIT.lastIndex = 0;
  for (let m = CODEX_LIMIT.exec(panel); m; m = CODEX_LIMIT.exec(panel)) {
    const n = clamp(Number(m[2]));
    const primary = m[1].toLowerCase() === '5h';
    buckets.push({
      id: primary ? 'primary' : 'secondary',
      name: primary ? '5-hour window' : 'Weekly window',
      pct: m[3].toLowerCase() === 'left' ? 100 - n : n,
      reset_iso: null,
      window_seconds: null,
      reset_hint: m[4]?.trim() || null,
    });
  }
  if (!buckets.length) return null;
  return { buckets, credits: null, source: 'passive-tui' };
}
