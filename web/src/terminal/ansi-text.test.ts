import { describe, expect, it } from 'vitest';
import { ansiTextStream, stripAnsi } from './ansi-text';

const E = '\x1b';

describe('stripAnsi', () => {
  it.each([
    ['colour and reset', `${E}[1;32mok${E}[0m`, 'ok'],
    ['private modes', `${E}[?2004h${E}[?25lready`, 'ready'],
    ['column moves stand for a blank', `Welcome${E}[9Gto${E}[12GClaude${E}[19GCode`, 'Welcome to Claude Code'],
    ['forward and back moves too', `a${E}[3Cb${E}[1Dc`, 'a b c'],
    ['moves to a column and forward as HPA and HPR too', `model:${E}[12\`gpt${E}[2a5`, 'model: gpt 5'],
    ['row moves stand for a line feed', `one${E}[2;1Htwo${E}[1Bthree${E}[Efour`, 'one\ntwo\nthree\nfour'],
    ['erasing leaves nothing', `x${E}[2K${E}[Jy`, 'xy'],
    ['title ended by BEL', `${E}]0;claude — work${'\x07'}prompt`, 'prompt'],
    ['title ended by ST', `${E}]2;codex${E}\\prompt`, 'prompt'],
    ['hyperlink around text', `${E}]8;;https://x.test${E}\\link${E}]8;;${E}\\`, 'link'],
    ['other escapes stay', `${E}(Bx${E}[>4;2my`, `${E}(Bx${E}[>4;2my`],
    ['unfinished sequence at the end is dropped', `tail${E}[3`, 'tail'],
    ['plain text untouched', 'a;b[c] 42% used', 'a;b[c] 42% used'],
  ])('%s', (_name, input, expected) => {
    expect(stripAnsi(input)).toBe(expected);
  });
});

describe('ansiTextStream', () => {
  const whole = `${E}[1mCurrent${E}[9Gsession${E}[0m\r\n${E}]0;title\x07${E}[2;1H42% used${E}]8;;u${E}\\ok`;

  it('gives the same text however the output is cut', () => {
    const expected = stripAnsi(whole);
    for (let size = 1; size <= 9; size += 1) {
      const stream = ansiTextStream();
      let got = '';
      for (let i = 0; i < whole.length; i += size) got += stream.push(whole.slice(i, i + size));
      got += stream.flush();
      expect(got, `pieces of ${size}`).toBe(expected);
    }
  });

  it('holds an unfinished sequence until the next piece', () => {
    const stream = ansiTextStream();
    expect(stream.push(`Welcome${E}[`)).toBe('Welcome');
    expect(stream.push('9Gto')).toBe(' to');
    expect(stream.push(`${E}]0;ti`)).toBe('');
    expect(stream.push(`tle${E}`)).toBe('');
    expect(stream.push('\\x')).toBe('x');
  });

  it('gives up on a title that never ends instead of swallowing the output', () => {
    const stream = ansiTextStream();
    stream.push(`${E}]0;`);
    const got = stream.push('y'.repeat(5000));
    expect(got.length).toBeGreaterThan(4000);
    expect(stream.push('next')).toBe('next');
  });
});
