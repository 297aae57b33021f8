// The chat room's small Markdown subset. It works on escaped text only: every
// piece of the message is escaped first, and the only markup that comes out is
// the fixed tags made here, so nothing a message says can become markup.

export function chatEscape(s: unknown): string {
  if (s === undefined || s === null) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const FENCE = /```(\w*)\n?([\s\S]*?)```/g;
const PLACEHOLDER = /\u0000CODE(\d+)\u0000/g;
const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET = /^\s*[-*]\s+(.*)$/;
const NUMBERED = /^\s*\d+\.\s+(.*)$/;
const QUOTE = /^\s*>\s?(.*)$/;
const RULE = /^(?:-{3,}|_{3,}|\*{3,})\s*$/;
const BLOCK_START = /^(?:<(?:h[1-6]|ul|ol|pre|hr|blockquote|div|table)\b|\u0000CODE)/;

export function formatChatMarkdown(text: unknown): string {
  if (text === undefined || text === null || text === '') return '';
  const codes: { lang: string; code: string }[] = [];
  const withoutCode = String(text).replace(FENCE, (_m, lang: string, code: string) => {
    codes.push({ lang, code: code.replace(/\n+$/, '') });
    // A code block stands as a block of its own, never inside a paragraph.
    return `\n\n\u0000CODE${codes.length - 1}\u0000\n\n`;
  });

  const out: string[] = [];
  let list: 'ul' | 'ol' | null = null;
  let quote: string[] | null = null;
  // Block elements stand between empty lines, so each is a block of its own below.
  const closeList = () => {
    if (list) out.push(`</${list}>`, '');
    list = null;
  };
  const closeQuote = () => {
    if (quote) out.push('', `<blockquote>${quote.join('<br>')}</blockquote>`, '');
    quote = null;
  };
  const item = (kind: 'ul' | 'ol', body: string) => {
    closeQuote();
    if (list !== kind) {
      closeList();
      out.push('', `<${kind}>`);
      list = kind;
    }
    out.push(`<li>${chatEscape(body)}</li>`);
  };
  for (const line of withoutCode.split('\n')) {
    let m: RegExpExecArray | null;
    if ((m = HEADING.exec(line))) {
      closeList();
      closeQuote();
      const level = Math.min(m[1].length, 4) + 2;
      out.push('', `<h${level}>${chatEscape(m[2])}</h${level}>`, '');
    } else if ((m = BULLET.exec(line))) {
      item('ul', m[1]);
    } else if ((m = NUMBERED.exec(line))) {
      item('ol', m[1]);
    } else if ((m = QUOTE.exec(line))) {
      closeList();
      (quote ??= []).push(chatEscape(m[1]));
    } else if (RULE.test(line)) {
      closeList();
      closeQuote();
      out.push('', '<hr>', '');
    } else if (/^\s*$/.test(line)) {
      closeList();
      closeQuote();
      out.push('');
    } else {
      closeList();
      closeQuote();
      out.push(chatEscape(line));
    }
  }
  closeList();
  closeQuote();

  const inline = out
    .join('\n')
    .replace(/`([^`\n]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[\s(])_([^_\n]+)_/g, '$1<em>$2</em>')
    .replace(/https?:\/\/[^\s<]+/g, (url) => `<a href="${url}" target="_blank" rel="noopener noreferrer">${url}</a>`)
    .replace(/(^|\s)@(\w+)/g, '$1<span class="mention">@$2</span>');

  const blocks = inline
    .split(/\n(?:[ \t]*\n)+/)
    .map((b) => b.trim())
    .filter((b) => b !== '')
    .map((b) => (BLOCK_START.test(b) ? b : `<p>${b.replace(/\n/g, '<br>')}</p>`));

  return blocks.join('\n').replace(PLACEHOLDER, (_m, i: string) => {
    const { lang, code } = codes[Number(i)];
    return `<pre${lang ? ` data-lang="${chatEscape(lang)}"` : ''}><code>${chatEscape(code)}</code></pre>`;
  });
}

/**
 * The address a link or picture of a message may use: http(s), relative to the
 * page, or an inline picture; null for anything else (`javascript:`, `file:`,
 * other schemes), which the room then shows as text.
 */
export function safeUrl(url: unknown, base = typeof location !== 'undefined' ? location.href : 'http://localhost/'): string | null {
  if (typeof url !== 'string' || url.trim() === '') return null;
  const u = url.trim();
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(u)) return u;
  let parsed: URL;
  try {
    parsed = new URL(u, base);
  } catch {
    return null;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
}
