// Which AI agent runs in a session, read from its start-up banner, and the
// tile badge of each vendor label.
import { stripAnsi } from '../terminal/ansi-text';

export interface Detected {
  vendor: string;
  title: string;
}

interface Detector {
  vendor: string;
  pattern: RegExp;
  title(m: RegExpExecArray): string;
}

// Below this much output a banner is rarely whole yet.
export const DETECT_MIN_CHARS = 40;
// Banners stand at the start; looking further only costs time.
export const DETECT_SCAN_CHARS = 3072;

// Each pattern names its own tool only: the Codex line "model: <name>" does
// not claim a Gemini model name, which has a detector of its own below.
export const AGENT_DETECTORS: Detector[] = [
  {
    vendor: 'Claude',
    pattern: /(Opus|Sonnet|Haiku)\s+(\d+(?:\.\d+)?)(?:\s*\([^)]*\))?\s+with\s+(\w+)\s+effort/i,
    title: (m) => `Claude ${m[1]} ${m[2]} · ${m[3]}`,
  },
  {
    vendor: 'Codex',
    pattern: /\bmodel:\s+(?!gemini-)(\S+)(?:\s+(xhigh|high|medium|low|minimal))?/i,
    title: (m) => `Codex ${m[1]}${m[2] ? ` · ${m[2]}` : ''}`,
  },
  {
    vendor: 'Gemini',
    pattern: /(?:Auto\s*\(\s*(Gemini\s*[\d.]+[^)]*)\))|(?:model:\s+(gemini-[\w.-]+))/i,
    // "Auto (Gemini 3)" reads "Gemini 3", not "Gemini Gemini 3"; a model id
    // such as "gemini-2.5-pro" keeps its name whole.
    title: (m) => `Gemini ${m[1] ?? m[2]}`.replace(/^Gemini\s+(?:Gemini(?!-)\s*)?/i, 'Gemini '),
  },
  {
    vendor: 'OpenCode',
    pattern: /Build\s+(\S+)\s+/i,
    title: (m) => `OpenCode ${m[1]}`,
  },
  {
    vendor: 'Copilot',
    pattern: /GitHub Copilot\s*(?:\(([^)]+)\))?/i,
    title: (m) => `Copilot${m[1] ? ` ${m[1]}` : ''}`,
  },
  {
    vendor: 'Ollama',
    pattern: /\bollama\s+run\s+\S|>>>\s*Send a message|pulling manifest/i,
    title: () => 'Ollama',
  },
];

/**
 * The first 3,072 characters of the buffer's plain text, stripping no more of
 * the buffer than it takes; `raw` is how much of the buffer that was.
 */
export function plainStart(buffer: string): { text: string; raw: number } {
  let raw = DETECT_SCAN_CHARS;
  for (;;) {
    const text = stripAnsi(buffer.slice(0, raw));
    if (text.length >= DETECT_SCAN_CHARS || raw >= buffer.length) {
      return { text: text.slice(0, DETECT_SCAN_CHARS), raw: Math.min(raw, buffer.length) };
    }
    raw *= 2;
  }
}

/** The first detector that matches the start of the buffer, or null. */
export function swarmDetectAgent(buffer: string): Detected | null {
  if (buffer.length < DETECT_MIN_CHARS) return null;
  return detectInPlainText(plainStart(buffer).text);
}

function firstMatch(text: string): { detector: Detector; match: RegExpExecArray } | null {
  for (const detector of AGENT_DETECTORS) {
    const match = detector.pattern.exec(text);
    if (match) return { detector, match };
  }
  return null;
}

export function detectInPlainText(text: string): Detected | null {
  const found = firstMatch(text);
  return found ? { vendor: found.detector.vendor, title: found.detector.title(found.match) } : null;
}

/**
 * Whether the first banner found runs to the end of the text, but for blanks
 * and one last word: a read may have cut it ("gpt-5.4" drawn, its cursor
 * move, "xh" of "xhigh").
 */
export function detectionMayBeCut(text: string): boolean {
  const found = firstMatch(text);
  return found !== null && /^\s*\S*$/.test(text.slice(found.match.index + found.match[0].length));
}

export interface VendorStyle {
  label: string;
  letter: string;
  color: string;
}

export const VENDOR_STYLES: VendorStyle[] = [
  { label: 'Claude', letter: 'C', color: '#d97757' },
  { label: 'Codex', letter: 'O', color: '#10a37f' },
  { label: 'Gemini', letter: 'G', color: '#4285f4' },
  { label: 'OpenCode', letter: 'K', color: '#ff6b35' },
  { label: 'Copilot', letter: '\u2325', color: '#6e40c9' },
  { label: 'Ollama', letter: '\u{1F999}', color: '#111111' },
  { label: 'Shell', letter: '$', color: '#6b7280' },
];
const NO_VENDOR: VendorStyle = { label: 'Tab', letter: '>', color: '#374151' };

/** The badge for a vendor or title: the first label it contains (case-sensitive). */
export function vendorStyle(text: string): VendorStyle {
  return VENDOR_STYLES.find((s) => text.includes(s.label)) ?? NO_VENDOR;
}
