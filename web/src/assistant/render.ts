// The assistant's replies as a small subset of Markdown, with every proposed
// command turned into a run button.
import { escapeHtmlAttr, escapeHtmlText } from '../workspace/page-helpers';

const CONTROL_TOKEN = /<\|?(?:channel|im_start|im_end|start|end|message|assistant|user|system|reserved_\d+)\|?>/gi;
const REMINDER_BLOCK = /<system-reminder>[\s\S]*?<\/system-reminder>/gi;

/** Removes the control tokens models leak into their text. */
export function cleanLlmArtifacts(text: string | null | undefined): string {
  return String(text ?? '')
    .replace(CONTROL_TOKEN, '')
    .replace(REMINDER_BLOCK, '')
    .replace(/\n{3,}/g, '\n\n');
}

export const SHELL_LANGUAGES = new Set(['', 'bash', 'sh', 'shell', 'zsh', 'console', 'terminal']);

const DANGEROUS = /rm\s+-rf|sudo|mkfs|dd\s+if|>\s*\/dev|chmod\s+777/i;
const ALL_ESCAPES = /^(?:\\x[0-9a-fA-F]{2}|\\n|\\t)+$/;

/**
 * The characters a command types. Escapes are decoded only when the whole
 * command is written as escapes (a key such as Ctrl+C); a command that merely
 * holds "\n" inside a string is typed as written.
 */
export function parseExecString(text: string): string {
  if (!ALL_ESCAPES.test(text)) return text;
  return text.replace(/\\x([0-9a-fA-F]{2})|\\n|\\t/g, (whole, hex: string | undefined) => {
    if (hex) return String.fromCharCode(parseInt(hex, 16));
    return whole === '\\n' ? '\n' : '\t';
  });
}

/** What a run button sends: keys written as escapes go as they are, a command line gets its Enter. */
export function typedForm(raw: string): string {
  const typed = parseExecString(raw);
  if (typed !== raw || typed.includes('\n')) return typed;
  return `${typed}\n`;
}

/** Whether a command needs the second click; both its written and its typed form are tested. */
export function isDangerousCommand(raw: string): boolean {
  return DANGEROUS.test(raw) || DANGEROUS.test(parseExecString(raw));
}

/** The shown form of a command, as HTML. */
export function execLabelHtml(command: string): string {
  const lines = command.split('\n');
  if (lines.length > 1) return `${escapeHtmlText(lines[0])} <span class="ai-exec-lines">(${lines.length} lines)</span>`;
  return escapeHtmlText(command.length > 60 ? `${command.slice(0, 57)}...` : command);
}

// The shown form can leave out most of the command: the hover text and the
// accessible name give all of what a click types.
export function runButtonHtml(command: string): string {
  const attr = escapeHtmlAttr(command);
  return `<div class="ai-exec" role="button" tabindex="0" data-cmd="${attr}" title="${attr}" aria-label="Run: ${attr}"><span class="ai-exec-run">Run: </span><span class="ai-exec-cmd">${execLabelHtml(command)}</span></div>`;
}

function inline(text: string): string {
  return text
    .replace(/`([^`\n]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*([^*\n]+)\*(?!\*)/g, '$1<em>$2</em>');
}

type Kind = 'text' | 'heading' | 'rule' | 'list' | 'table' | 'code' | 'run';
interface Piece {
  kind: Kind;
  html: string;
  startsWith?: 'code' | 'run';
  endsWithCode?: boolean;
}

const MARKER = /\u0000([EC])(\d+)\u0000/g;
const BREAK_BEFORE_DROPPED = new Set<Kind>(['heading', 'list', 'table', 'rule', 'code', 'run']);
const BREAK_AFTER_DROPPED = new Set<Kind>(['heading', 'list', 'table', 'code']);

function tableHtml(rows: string[]): string {
  const cells = (line: string) => line.trim().replace(/^\|/, '').replace(/\|$/, '').split('|').map((c) => inline(c.trim()));
  const kept = rows.filter((line) => !/^\|[\s|:-]*\|$/.test(line.trim()));
  if (kept.length === 0) return '<table class="ai-table"></table>';
  const [head, ...body] = kept;
  const headHtml = `<thead><tr>${cells(head).map((c) => `<th>${c}</th>`).join('')}</tr></thead>`;
  const bodyHtml = body.length ? `<tbody>${body.map((r) => `<tr>${cells(r).map((c) => `<td>${c}</td>`).join('')}</tr>`).join('')}</tbody>` : '';
  return `<table class="ai-table">${headHtml}${bodyHtml}</table>`;
}

/** A reply as HTML: text escaped, commands as run buttons, code as blocks. */
export function renderMarkdown(text: string): string {
  const commands: string[] = [];
  const blocks: { lang: string; code: string }[] = [];
  let body = cleanLlmArtifacts(text)
    .replace(/<exec>([\s\S]*?)<\/exec>/g, (_, cmd: string) => {
      commands.push(cmd.trim());
      return `\u0000E${commands.length - 1}\u0000`;
    })
    .replace(/```(\w*)\n?([\s\S]*?)```/g, (_, lang: string, code: string) => {
      blocks.push({ lang: lang.toLowerCase(), code: code.trim() });
      return `\u0000C${blocks.length - 1}\u0000`;
    });
  body = escapeHtmlText(body);

  const markerKind = (kind: string, index: number): 'code' | 'run' => {
    if (kind === 'E') return 'run';
    const block = blocks[index];
    return SHELL_LANGUAGES.has(block.lang) && block.code !== '' && !block.code.includes('\n') ? 'run' : 'code';
  };
  const pieces: Piece[] = [];
  const lines = body.split('\n');
  for (let i = 0; i < lines.length; i += 1) {
    const line = /^\s*$/.test(lines[i]) ? '' : lines[i];
    const trimmed = line.trim();
    const heading = /^(#{1,3})\s+(.*)$/.exec(line);
    if (heading) {
      const level = heading[1].length + 1;
      pieces.push({ kind: 'heading', html: `<h${level} class="ai-h${level}">${inline(heading[2])}</h${level}>` });
      continue;
    }
    if (/^\s*---\s*$/.test(line)) {
      pieces.push({ kind: 'rule', html: '<hr>' });
      continue;
    }
    if (trimmed.length > 1 && trimmed.startsWith('|') && trimmed.endsWith('|')) {
      const rows = [line];
      while (i + 1 < lines.length && /^\|.*\|$/.test(lines[i + 1].trim()) && lines[i + 1].trim().length > 1) rows.push(lines[++i]);
      pieces.push({ kind: 'table', html: tableHtml(rows) });
      continue;
    }
    const itemOf = (l: string): { ordered: boolean; text: string } | null => {
      const bullet = /^\s*[-*]\s+(.*)$/.exec(l);
      if (bullet) return { ordered: false, text: bullet[1] };
      const numbered = /^\s*\d+\.\s+(.*)$/.exec(l);
      return numbered ? { ordered: true, text: numbered[1] } : null;
    };
    const first = itemOf(line);
    if (first) {
      const items = [first.text];
      while (i + 1 < lines.length) {
        const next = itemOf(lines[i + 1]);
        if (!next || next.ordered !== first.ordered) break;
        items.push(next.text);
        i += 1;
      }
      const tag = first.ordered ? 'ol' : 'ul';
      pieces.push({ kind: 'list', html: `<${tag}>${items.map((t) => `<li>${inline(t)}</li>`).join('')}</${tag}>` });
      continue;
    }
    const startMatch = /^\u0000([EC])(\d+)\u0000/.exec(line);
    const endMatch = /\u0000C(\d+)\u0000$/.exec(line);
    pieces.push({
      kind: 'text',
      html: inline(line),
      startsWith: startMatch ? markerKind(startMatch[1], Number(startMatch[2])) : undefined,
      endsWithCode: endMatch ? markerKind('C', Number(endMatch[1])) === 'code' : false,
    });
  }

  let html = '';
  pieces.forEach((piece, index) => {
    if (index > 0) {
      const prev = pieces[index - 1];
      const before = BREAK_BEFORE_DROPPED.has(piece.kind) || (piece.startsWith !== undefined);
      const after = BREAK_AFTER_DROPPED.has(prev.kind) || prev.endsWithCode === true;
      if (!before && !after) html += '<br>';
    }
    html += piece.html;
  });
  return html.replace(MARKER, (_, kind: string, n: string) => {
    const index = Number(n);
    if (kind === 'E') return runButtonHtml(commands[index]);
    const block = blocks[index];
    if (markerKind('C', index) === 'run') return runButtonHtml(block.code);
    return `<pre class="ai-code"><code>${escapeHtmlText(block.code)}</code></pre>`;
  });
}
