import { describe, expect, it } from 'vitest';
import {
  blockerReplies, formatTokens, isReady, launchLine, newBlockerLedger, nextTokenCount, scrapeTokens, stallReason, stallSignature,
} from './supervise';

const ESC = '\x1b';
// Words placed with cursor moves and colours, as the tools draw them.
const drawn = (text: string) => `${ESC}]0;tool${ESC}\\${ESC}[1m` + text.replace(/ /g, `${ESC}[1C`) + `${ESC}[0m`;

describe('readiness from raw output', () => {
  it.each([
    ['claude', ' ? for shortcuts', true],
    ['claude', 'bypass permissions on (shift+tab to cycle)', true],
    ['codex', 'model:     gpt-5.4   /model to change', true],
    ['gemini', 'Type your message or @path/to/file', true],
    ['opencode', 'ctrl+p commands  /help', true],
    ['claude', 'Welcome to Claude Code', false],
    ['ollama', '>>> Send a message (/? for help)', false],
  ])('%s: %j → %s', (vendor, text, ready) => expect(isReady(vendor, `${ESC}[2m${text}${ESC}[0m`)).toBe(ready));

  it('reads markers through colour changes inside them', () => {
    expect(isReady('claude', `? for ${ESC}[38;5;174mshortcuts${ESC}[39m`)).toBe(true);
    expect(isReady('codex', `${ESC}]0;codex\x07Tip: use /status`)).toBe(true);
  });
});

describe('stall signatures', () => {
  it.each([
    ['MCP SERVER NEEDS AUTH for orvexline', 'MCP auth required'],
    ['run /mcp to reconnect', 'MCP re-auth (/mcp)'],
    ['Interrupted by user\n  What should Claude do instead?', 'Interrupted — waiting for operator'],
    ['press enter to continue', 'Prompt awaiting confirm'],
    ['Continue? (Y/n)', 'Prompt awaiting confirm'],
    ['stream error: rate_limit', 'Rate limited'],
    ['Rate limit exceeded, retry later', 'Rate limited'],
    ['Error: request unauthorized', 'Auth error'],
    ['HTTP 401', 'Auth error'],
    ['Please log in to continue', 'Login required'],
    ['all good, writing file', null],
    ['4010 lines written', null],
  ])('%j → %j', (text, reason) => expect(stallSignature(text)).toBe(reason));

  it('takes the first signature in table order and looks only at the tail', () => {
    expect(stallSignature('Please log in\nrate limit exceeded')).toBe('Rate limited');
    expect(stallSignature(`rate limit exceeded\n${'x'.repeat(5000)}`)).toBeNull();
  });

  it.each([
    ['rate limit exceeded', 29_999, null],
    ['rate limit exceeded', 59_999, null],
    ['rate limit exceeded', 60_000, 'Rate limited'],
    ['working…', 179_999, null],
    ['working…', 180_000, 'no output for 180s'],
    ['working…', 181_600, 'no output for 182s'],
  ])('%j after %i ms of silence → %j', (text, silence, reason) => expect(stallReason(text, silence)).toBe(reason));
});

describe('automatic answers', () => {
  it('answers a Claude permission prompt with "y" at most five times, at least a second apart', () => {
    const ledger = newBlockerLedger();
    const tail = drawn('Do you want to allow this edit?');
    const sent: number[] = [];
    for (let t = 0; t < 10_000; t += 250) if (blockerReplies('claude', tail, ledger, t).length) sent.push(t);
    expect(sent).toEqual([0, 1000, 2000, 3000, 4000]);
    expect(blockerReplies('claude', tail, newBlockerLedger(), 0)).toEqual(['y\r']);
  });

  it.each([
    ['claude', 'Visit this URL to authenticate: https://x', []],
    ['codex', 'Not logged in. Run `codex login`', []],
    ['gemini', 'Select Auth Method', ['\r']],
    ['gemini', 'Read our privacy notice. Do you agree?', ['\r']],
    ['gemini', 'privacy notice\nagree', []],
    ['opencode', 'Welcome to OpenCode\nSelect a model', ['\r', '\r']],
    ['ollama', 'Press any key', []],
  ])('%s: %j → %j', (vendor, text, replies) => expect(blockerReplies(vendor, text, newBlockerLedger(), 0)).toEqual(replies));
});

describe('token lines', () => {
  it.each([
    ['claude', '(2m 34s · ↓ 2.1k tokens · thought for 15s)', 2100],
    ['claude', '✻ Working… (52s · ↑ 1.1k tokens)', 1100],
    ['claude', '↑ 812 tokens', 812],
    ['codex', 'tokens used: 12,345', 12345],
    ['codex', 'Token usage: 1.2m', null],
    ['codex', 'tokens used 3k', 3000],
    ['gemini', 'context: 1.5m', 1_500_000],
    ['gemini', 'tokens 2,048', 2048],
    ['opencode', '45.2k tok', 45200],
    ['opencode', '1,024 tokens', 1024],
    ['claude', '0 tokens', null],
    ['claude', 'nothing here', null],
    ['ollama', '12 tokens', null],
  ])('%s: %j → %j', (vendor, line, count) => expect(scrapeTokens(vendor, drawn(line))).toBe(count));

  it('never lowers a count', () => {
    expect(nextTokenCount(undefined, 2100)).toBe(2100);
    expect(nextTokenCount(2100, 1000)).toBe(2100);
    expect(nextTokenCount(2100, 2100)).toBe(2100);
    expect(nextTokenCount(2100, 5000)).toBe(5000);
    expect(nextTokenCount(2100, null)).toBe(2100);
  });

  it.each([[undefined, ''], [0, ''], [999, '999'], [2100, '2.1k'], [1_250_000, '1.3M']])('%j → %j', (n, text) => expect(formatTokens(n)).toBe(text));
});

describe('launch lines', () => {
  it.each([
    [{ vendor: 'codex', model: 'gpt-5.4', effort: 'high' }, "codex --yolo -m 'gpt-5.4' -c 'model_reasoning_effort=high'"],
    [{ vendor: 'claude', model: 'claude-opus-4-7', effort: 'high' }, "claude --dangerously-skip-permissions --model 'claude-opus-4-7'"],
    [{ vendor: 'gemini', model: '', effort: '' }, 'gemini --yolo'],
    [{ vendor: 'opencode', model: 'openai/gpt-5.4', effort: '' }, "OPENCODE_YOLO=true opencode -m 'openai/gpt-5.4'"],
    [{ vendor: 'ollama', model: 'qwen3:8b', effort: '' }, "ollama run 'qwen3:8b'"],
    [{ vendor: 'ollama', model: '', effort: '' }, "ollama run 'gemma3:4b'"],
    [{ vendor: 'claude', model: "it's; rm -rf ~", effort: '' }, "claude --dangerously-skip-permissions --model 'it'\\''s; rm -rf ~'"],
  ])('%j → %s', (c, line) => expect(launchLine(c)).toEqual({ line }));

  it.each([
    [{ vendor: 'claude', model: 'opus\rrm -rf ~', effort: '' }],
    [{ vendor: 'codex', model: 'gpt-5.4', effort: 'high\n' }],
    [{ vendor: 'codex', model: 'gpt\x1b[A', effort: '' }],
    [{ vendor: 'nobody', model: 'x', effort: '' }],
  ])('refuses %j', (c) => expect(launchLine(c)).toHaveProperty('error'));
});

describe('the stand-in agents speak as the arena reads them', () => {
  it.each([
    ['claude', 1200], ['codex', 4210], ['gemini', 3400], ['opencode', 2100],
  ])('%s token line → %i', async (vendor, count) => {
    const { tokenLines, readyMarkers } = await import('../../../tests/fakes/agents/vendors.mjs');
    expect(scrapeTokens(vendor, `${readyMarkers[vendor]}${tokenLines[vendor]}`)).toBe(count);
    expect(isReady(vendor, readyMarkers[vendor])).toBe(true);
  });
});
