import { describe, expect, it } from 'vitest';
import { detectionMayBeCut, swarmDetectAgent, vendorStyle } from './detect';

const ESC = '\x1b';
// The same banner as the tools draw it: every blank a cursor move along the
// row, cycling through the moves tools use (to a column, forward, relative).
function withCursorMoves(text: string): string {
  const moves = [(n: number) => `${ESC}[${n}G`, () => `${ESC}[1C`, () => `${ESC}[1a`, (n: number) => `${ESC}[${n}\``];
  let i = 0;
  return text.replace(/ /g, (_m, at: number) => moves[i++ % moves.length](at + 2));
}
const dressed = (text: string) => `${ESC}]0;agent${ESC}\\${ESC}[?25l${ESC}[1m${text}${ESC}[0m\r\n\r\n> `;

const BANNERS: [string, string, { vendor: string; title: string }][] = [
  ['Claude', 'Welcome to Claude Code  Opus 4.7 (1M context) with high effort', { vendor: 'Claude', title: 'Claude Opus 4.7 · high' }],
  ['Claude without context note', 'Claude Code v2.1   Sonnet 4.5 with medium effort', { vendor: 'Claude', title: 'Claude Sonnet 4.5 · medium' }],
  ['Codex with effort', '>_ OpenAI Codex (v0.50.0)   model:  gpt-5.4 xhigh   /model to change', { vendor: 'Codex', title: 'Codex gpt-5.4 · xhigh' }],
  ['Codex without effort', '>_ OpenAI Codex (v0.50.0)   model: o4-mini   directory: ~/work', { vendor: 'Codex', title: 'Codex o4-mini' }],
  ['Gemini auto', 'Gemini CLI  Tips for getting started   ~/work   Auto (Gemini 3)', { vendor: 'Gemini', title: 'Gemini 3' }],
  ['Gemini model line', 'Gemini CLI  Tips for getting started   ~/work   model: gemini-2.5-pro', { vendor: 'Gemini', title: 'Gemini gemini-2.5-pro' }],
  ['OpenCode', 'opencode v0.15.0 ready   Build anthropic/claude-sonnet-4  tab switch agent', { vendor: 'OpenCode', title: 'OpenCode anthropic/claude-sonnet-4' }],
  ['Copilot with model', 'Welcome to GitHub Copilot (gpt-5)   Version 0.0.350', { vendor: 'Copilot', title: 'Copilot gpt-5' }],
  ['Copilot plain', 'Welcome to GitHub Copilot CLI, version 0.0.350 ready', { vendor: 'Copilot', title: 'Copilot' }],
  ['Ollama run', '$ ollama run llama3.2   pulling manifest   >>> Send a message (/? for help)', { vendor: 'Ollama', title: 'Ollama' }],
];

describe('agent detection from start-up banners', () => {
  it.each(BANNERS)('recognises %s written with blanks', (_name, banner, expected) => {
    expect(swarmDetectAgent(dressed(banner))).toEqual(expected);
  });

  it.each(BANNERS)('recognises %s written with cursor moves between words', (_name, banner, expected) => {
    const drawn = withCursorMoves(banner);
    expect(drawn).not.toContain(' ');
    expect(swarmDetectAgent(dressed(drawn))).toEqual(expected);
  });

  it('lets the first detector in the table win', () => {
    const both = 'Opus 4.7 with high effort   model: gpt-5.4 high   GitHub Copilot ready now';
    expect(swarmDetectAgent(both)?.vendor).toBe('Claude');
  });

  it('does not take a Gemini model line for Codex, even cased otherwise', () => {
    expect(swarmDetectAgent('some tool banner text here   model: gemini-2.5-flash')?.vendor).toBe('Gemini');
    expect(swarmDetectAgent('some tool banner text here   model: Gemini-2.5-flash')?.vendor).toBe('Gemini');
  });

  it.each([
    ['a clock in a shell prompt', 'user@host 14:13:59 ~/src/project $ ls -la\r\ntotal 0\r\n'],
    ['plain shell output', 'Linux host 6.1.0 #1 SMP x86_64 GNU/Linux\r\n$ echo hello world\r\nhello world\r\n'],
    ['a banner shorter than 40 characters', 'Opus 4.7 with high effort'],
  ])('claims nothing for %s', (_name, text) => {
    expect(swarmDetectAgent(text)).toBeNull();
  });

  it('reads only the start of the stripped buffer', () => {
    const filler = `${ESC}[31m${'x'.repeat(3100)}${ESC}[0m`;
    expect(swarmDetectAgent(`${filler} Opus 4.7 with high effort`)).toBeNull();
    expect(swarmDetectAgent(`${'x'.repeat(3000)} Opus 4.7 with high effort`)).not.toBeNull();
  });
});

describe('tile badges', () => {
  it.each([
    ['Claude Opus 4.7 · high', 'C', '#d97757'],
    ['Codex gpt-5.4', 'O', '#10a37f'],
    ['Gemini 3', 'G', '#4285f4'],
    ['OpenCode x', 'K', '#ff6b35'],
    ['Copilot', '\u2325', '#6e40c9'],
    ['Ollama', '\u{1F999}', '#111111'],
    ['Shell 2', '$', '#6b7280'],
    ['Tab 3', '>', '#374151'],
    ['claude lower case', '>', '#374151'],
  ])('%s shows %s', (title, letter, color) => {
    const style = vendorStyle(title);
    expect([style.letter, style.color]).toEqual([letter, color]);
  });
});

describe('a banner cut by a read', () => {
  it.each([
    ['a model name at the very end may go on', 'model:     gpt-5', true],
    ['blanks after the model name: the effort may still come', 'model:     gpt-5.4 ', true],
    ['the effort word cut', 'model:     gpt-5.4 xh', true],
    ['the rest of the line has come', 'model:     gpt-5.4 xhigh   /model to change', false],
    ['an effort word at the end may go on too', 'Opus 4.7 with high effort', true],
    ['no banner at all', 'plain shell output', false],
  ])('%s', (_name, text, cut) => {
    expect(detectionMayBeCut(text)).toBe(cut);
  });
});
