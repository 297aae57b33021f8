import { describe, expect, it } from 'vitest';
import { chatEscape, formatChatMarkdown, safeUrl } from './markdown';

describe('chat Markdown', () => {
  it.each([
    ['empty text', '', ''],
    ['absent text', undefined, ''],
    ['a plain line', 'hello', '<p>hello</p>'],
    ['lines of a paragraph', 'a\nb\n\nc', '<p>a<br>b</p>\n<p>c</p>'],
    ['a level-1 heading as level 3', '# Title', '<h3>Title</h3>'],
    ['four hashes as level 6', '#### x', '<h6>x</h6>'],
    ['six hashes as level 6', '###### x', '<h6>x</h6>'],
    ['a bulleted then a numbered list', '- a\n- b\n1. c', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>c</li>\n</ol>'],
    ['star bullets', '* one\n  * two', '<ul>\n<li>one</li>\n<li>two</li>\n</ul>'],
    ['a quote of two lines', '> a\n> b', '<blockquote>a<br>b</blockquote>'],
    ['a rule', 'above\n---\nbelow', '<p>above</p>\n<hr>\n<p>below</p>'],
    ['bold and italic', '**bold** and _it_', '<p><strong>bold</strong> and <em>it</em></p>'],
    ['snake case untouched', 'snake_case_name', '<p>snake_case_name</p>'],
    ['italic after a parenthesis', '(_x_)', '<p>(<em>x</em>)</p>'],
    ['inline code', 'run `ls -la` now', '<p>run <code>ls -la</code> now</p>'],
    ['a link', 'see https://example.test/a?b=1&c=2 ok', '<p>see <a href="https://example.test/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">https://example.test/a?b=1&amp;c=2</a> ok</p>'],
    ['a mention', '@codex look, mail@host', '<p><span class="mention">@codex</span> look, mail@host</p>'],
    ['fenced code with a language', '```js\nif (a < b) x();\n\n```', '<pre data-lang="js"><code>if (a &lt; b) x();</code></pre>'],
    ['fenced code between text', 'before\n```\n**not bold** <b>\n```\nafter', '<p>before</p>\n<pre><code>**not bold** &lt;b&gt;</code></pre>\n<p>after</p>'],
  ])('renders %s', (_name, input, html) => {
    expect(formatChatMarkdown(input)).toBe(html);
  });

  // Each fixture must come out without any element or attribute it did not
  // make itself: parsed, the result holds only the renderer's own tags.
  const XSS: [string, string][] = [
    ['a script tag', '<script>alert(1)</script>'],
    ['an image with an event attribute', '<img src=x onerror=alert(1)>'],
    ['an event attribute in a heading', '# <b onmouseover="alert(1)">x</b>'],
    ['a javascript link', '[click](javascript:alert(1)) javascript:alert(1)'],
    ['a link that tries to leave its attribute', 'https://x.test/"onmouseover="alert(1)'],
    ['a link with a single quote', "https://x.test/'><svg/onload=alert(1)>"],
    ['nested quotes with markup', '> > <iframe src="javascript:alert(1)">\n> "quoted" \'too\''],
    ['code that closes its block', '```\n</code></pre><script>alert(1)</script>\n```'],
    ['a language that is markup', '```"><script>\nx\n```'],
    ['a list item with a tag', '- <a href="javascript:alert(1)">x</a>'],
  ];
  const ALLOWED = new Set(['p', 'br', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'blockquote', 'hr', 'pre', 'code', 'strong', 'em', 'a', 'span']);

  it.each(XSS)('keeps %s inert', (_name, input) => {
    const html = formatChatMarkdown(input);
    const tags = [...html.matchAll(/<\/?([a-zA-Z0-9]+)([^>]*)>/g)];
    for (const [, tag, attrs] of tags) {
      expect(ALLOWED.has(tag)).toBe(true);
      for (const [, name, value] of attrs.matchAll(/\s([\w-]+)="([^"]*)"/g)) {
        expect(['href', 'target', 'rel', 'class', 'data-lang']).toContain(name);
        if (name === 'href') expect(value).toMatch(/^https?:\/\//);
      }
      // Every attribute is a name="value" pair: nothing escaped its quotes.
      expect(attrs.replace(/\s[\w-]+="[^"]*"/g, '')).toBe('');
    }
    expect(html).not.toMatch(/<(script|img|iframe|svg)/i);
  });
});

describe('chat escaping and addresses', () => {
  it('escapes the five characters and gives empty text for nothing', () => {
    expect(chatEscape(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
    expect(chatEscape(null)).toBe('');
    expect(chatEscape(undefined)).toBe('');
  });

  it.each([
    ['https://example.test/a.png', 'https://example.test/a.png'],
    ['http://127.0.0.1:3030/x', 'http://127.0.0.1:3030/x'],
    ['/api/images/a.png', 'http://127.0.0.1:3030/api/images/a.png'],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['javascript:alert(1)', null],
    [' JavaScript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['vbscript:x', null],
    ['', null],
    [42, null],
  ])('%s may be used as %s', (url, expected) => {
    expect(safeUrl(url, 'http://127.0.0.1:3030/')).toBe(expected);
  });
});
