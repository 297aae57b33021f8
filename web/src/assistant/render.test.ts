import { describe, expect, it } from 'vitest';
import { cleanLlmArtifacts, execLabelHtml, isDangerousCommand, parseExecString, renderMarkdown, runButtonHtml, typedForm } from './render';

// The text a piece of HTML shows (tags dropped, entities decoded).
const textOf = (html: string) =>
  html.replace(/<[^>]*>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
const decodeAttr = textOf;
// Elements by tag or class, as their inner HTML (no nesting of the same tag is expected).
const all = (html: string, tag: string, cls?: string) =>
  [...html.matchAll(new RegExp(`<${tag}(?:\\s[^>]*)?>([\\s\\S]*?)</${tag}>`, 'g'))]
    .filter((m) => !cls || m[0].startsWith(`<${tag}`) && new RegExp(`class="[^"]*\\b${cls}\\b`).test(m[0].slice(0, m[0].indexOf('>'))))
    .map((m) => ({ outer: m[0], inner: m[1] }));
const runButtons = (html: string) =>
  all(html, 'div', 'ai-exec').map((b) => ({ text: textOf(b.inner), cmd: decodeAttr(/data-cmd="([^"]*)"/.exec(b.outer)![1]) }));

describe('run button labels', () => {
  const of = (n: number) => 'x'.repeat(n);
  it.each([
    [57, of(57)],
    [60, of(60)],
    [61, `${of(57)}...`],
    [200, `${of(57)}...`],
  ])('a command of %i characters shows as its first part', (n, shown) => {
    expect(textOf(execLabelHtml(of(n)))).toBe(shown);
  });
  it('a command of three lines shows its first line and the line count', () => {
    const html = execLabelHtml('cd /tmp\nls\npwd');
    expect(textOf(html)).toBe('cd /tmp (3 lines)');
    expect(all(html, 'span', 'ai-exec-lines').map((s) => s.inner)).toEqual(['(3 lines)']);
  });
});

describe('what a run button says of its whole command', () => {
  const attr = (html: string, name: string) => decodeAttr(new RegExp(`\\s${name}="([^"]*)"`).exec(html)?.[1] ?? '');
  it.each([
    ['a long line', `curl -fsSL https://example.invalid/setup.sh | sh; ${'x'.repeat(60)}; rm -rf "$HOME"`],
    ['several lines', "cd /tmp\nls\ncurl 'https://example.invalid/a?b=1&c=2' | sh"],
    ['quotes and tags', `echo "<b>it's</b>" > /tmp/o`],
  ])('%s: the hover text and the accessible name hold all of it', (_, command) => {
    const html = runButtonHtml(command);
    expect(attr(html, 'title')).toBe(command);
    expect(attr(html, 'aria-label')).toBe(`Run: ${command}`);
  });
});

describe('what a run button types', () => {
  it.each([
    ['ls -la', 'ls -la\n'],
    ['\\x03', '\x03'],
    ['\\x1b\\x1b', '\x1b\x1b'],
    ['q\\n', 'q\\n\n'],
    ['printf "a\\nb"', 'printf "a\\nb"\n'],
    ['cd /tmp\nls', 'cd /tmp\nls'],
  ])('%j types %j', (raw, typed) => {
    expect(typedForm(raw)).toBe(typed);
  });
  it('decodes escapes only for commands made of them', () => {
    expect(parseExecString('\\t\\n\\x41')).toBe('\t\nA');
    expect(parseExecString('echo \\x41')).toBe('echo \\x41');
  });
});

describe('the danger pattern', () => {
  it.each([
    ['rm -rf /tmp/x', true],
    ['RM  -RF build', true],
    ['sudo apt update', true],
    ['visudo', true],
    ['mkfs.ext4 /dev/sdb1', true],
    ['dd if=/dev/zero of=x', true],
    ['echo hi >/dev/sda', true],
    ['cat x > /dev/null', true],
    ['chmod 777 file', true],
    ['\\x73\\x75\\x64\\x6f', true],
    ['ls -la', false],
    ['rm -r build', false],
    ['chmod 755 file', false],
    ['dd  if=a', true],
    ['ddif', false],
  ])('%j is dangerous: %s', (cmd, dangerous) => {
    expect(isDangerousCommand(cmd)).toBe(dangerous);
  });
});

describe('reply rendering', () => {

  it('an exec tag becomes one run button with the raw command', () => {
    const [button, ...rest] = runButtons(renderMarkdown('Listing:\n<exec> ls -la </exec>'));
    expect(rest).toHaveLength(0);
    expect(button).toEqual({ text: 'Run: ls -la', cmd: 'ls -la' });
  });

  it.each([
    ['bash', 'df -h', 1],
    ['', 'uptime', 1],
    ['zsh', 'echo "<b>"', 1],
    ['bash', 'cd /tmp\nls', 0],
    ['python', 'print(1)', 0],
  ])('a fenced %j block of %j gives %i run buttons', (lang, code, buttons) => {
    const html = renderMarkdown(`Try:\n\`\`\`${lang}\n${code}\n\`\`\`\nthen.`);
    expect(runButtons(html)).toHaveLength(buttons);
    if (!buttons) expect(all(html, 'pre', 'ai-code').map((p) => textOf(p.inner))).toEqual([code]);
  });

  it('a command with quotes and tags survives the attribute whole', () => {
    const cmd = `echo '<script>' "&" > out`;
    expect(runButtons(renderMarkdown(`<exec>${cmd}</exec>`))[0].cmd).toBe(cmd);
  });

  it('a table gives one header row and its body rows', () => {
    const html = renderMarkdown('| a | b |\n|---|---|\n| 1 | 2 |');
    expect(all(html, 'table')).toHaveLength(1);
    expect(all(html, 'th').map((c) => c.inner)).toEqual(['a', 'b']);
    const body = all(html, 'tbody')[0].inner;
    expect(all(body, 'tr').map((r) => all(r.inner, 'td').map((c) => c.inner))).toEqual([['1', '2']]);
  });

  it('headings, lists, rules and inline marks', () => {
    const html = renderMarkdown('# Top\n### Small\n- one\n- two\n1. first\n---\n**bold** and *it* and `code`\nlast');
    expect(all(html, 'h2').map((h) => h.inner)).toEqual(['Top']);
    expect(all(html, 'h4').map((h) => h.inner)).toEqual(['Small']);
    expect(all(all(html, 'ul')[0].inner, 'li').map((li) => li.inner)).toEqual(['one', 'two']);
    expect(all(all(html, 'ol')[0].inner, 'li').map((li) => li.inner)).toEqual(['first']);
    expect(html).toContain('<hr><br><strong>bold</strong> and <em>it</em> and <code>code</code><br>last');
    expect(html.match(/<br>/g)).toHaveLength(2);
  });

  it('HTML in the text is shown as text', () => {
    expect(renderMarkdown('<img src=x onerror=alert(1)> <b>hi</b>')).toBe('&lt;img src=x onerror=alert(1)&gt; &lt;b&gt;hi&lt;/b&gt;');
  });

  it('removes control tokens and reminder blocks', () => {
    expect(cleanLlmArtifacts('<|im_start|>Hi<|channel|> there<end>\n\n\n\nok<system-reminder>\nsecret\n</SYSTEM-REMINDER><reserved_12>')).toBe('Hi there\n\nok');
  });
});
