import { describe, expect, it } from 'vitest';
import type { Contestant } from './contestants';
import { arenaArtifactKindFromMeta, codeHead, codeLanguage, isArtifactUrl, sizeText } from './delivery-kinds';
import { arenaWrappedPrompt } from './prompt';
import { workspaceSourceType } from './workspace-source';
import { arenaFinalizeBody, arenaRank, arenaVotes, rankText, scoreText, sendVotesInTurn } from './ranking';
import { arenaBlindSurface, arenaClockText, arenaGridShape, arenaProgressText, arenaSubLine, tokenCell, tokenFigure } from './telemetry';

const contestant = (letter: string, extra: Partial<Contestant> = {}): Contestant => ({
  letter, vendor: 'codex', model: 'gpt-5.4', effort: 'high', score: 5, thumbs: null, notes: '', winner: false, ...extra,
});

describe('tile grid', () => {
  it.each([
    [1, 1, 1], [2, 2, 1], [3, 3, 1], [4, 2, 2], [5, 2, 2],
  ])('%i contestants → %i columns, %i rows', (n, cols, rows) => expect(arenaGridShape(n)).toEqual({ cols, rows }));
});

describe('telemetry texts', () => {
  const start = 1_000_000;
  it.each([
    [{}, 'high effort · ttft — · running'],
    [{ firstOutputAt: start + 2340 }, 'high effort · ttft 2.3s · running'],
    [{ firstOutputAt: start + 2340, doneAt: start + 61_060 }, 'high effort · ttft 2.3s · finished 61.1s'],
    [{ effort: '' }, 'ttft — · running'],
  ])('%j → %j', (extra, text) => expect(arenaSubLine(contestant('A', extra), start)).toBe(text));

  it('leaves the effort out while identities are hidden', () => {
    expect(arenaSubLine(contestant('A'), start, false)).toBe('ttft — · running');
  });

  it.each([
    [undefined, '—', '—'], [950, '950', '950'], [2100, '2.1k', '2,100'], [1_250_000, '1.3M', '1,250,000'],
  ])('tokens %j → head %j, cell %j', (tokens, head, cell) => {
    expect(tokenFigure({ _tokens: tokens })).toBe(head);
    expect(tokenCell({ _tokens: tokens })).toBe(cell);
  });

  it.each([
    [{}, 'starting shell', 6, 'booting', 'tokens hidden', 'Preparing the terminal session and model invocation.'],
    [{ launchedAt: 1 }, 'cli booting', 12, 'booting', 'tokens hidden', 'Launching the configured CLI in an isolated arena tab.'],
    [{ launchedAt: 1, promptInjectedAt: 2 }, 'task injected', 24, 'running', 'tokens hidden', 'Prompt sent. Waiting for the agent to start producing output.'],
    [{ launchedAt: 1, promptInjectedAt: 2, _tokens: 990 }, 'agent working', 90, 'running', '990 tok', 'Live PTY is hidden in blind mode. Activity is inferred from token growth and output cadence.'],
    [{ launchedAt: 1, promptInjectedAt: 2, _tokens: 5_000_000 }, 'agent working', 92, 'running', '5.0M tok', 'Live PTY is hidden in blind mode. Activity is inferred from token growth and output cadence.'],
    [{ promptInjectedAt: 2, _tokens: 5, doneAt: 9, artifact: {} as Contestant['artifact'] }, 'artifact delivered', 100, 'delivered', '5 tok', 'Deliverable pushed to the judge view.'],
  ])('blind surface of %j', (extra, stage, progress, state, tokens, detail) => {
    const s = arenaBlindSurface(contestant('A', extra as Partial<Contestant>));
    expect(s).toEqual({ stage, detail, progress: expect.closeTo(progress, 5), state, tokens });
  });

  it.each([
    [0, 3, '0/3 agents delivered'], [2, 3, '2/3 agents delivered'], [3, 3, 'All 3 agents delivered — score them and submit'],
  ])('progress %i of %i', (done, total, text) => expect(arenaProgressText(done, total)).toBe(text));

  const delivered = (doneAt: number) => ({ doneAt, artifact: {} as Contestant['artifact'] });
  it.each([
    ['runs while no one has delivered', [{}, {}], '90.0s'],
    ['runs while one contestant is still at work', [delivered(start + 30_000), {}], '90.0s'],
    ['stands at the last delivery once all have delivered', [delivered(start + 30_000), delivered(start + 61_060)], '61.1s'],
    ['runs for a finish time without its delivery', [delivered(start + 30_000), { doneAt: start + 40_000 }], '90.0s'],
    ['runs with no contestants', [], '90.0s'],
  ])('the clock %s', (_name, list, text) => expect(arenaClockText(list as Partial<Contestant>[], start, start + 90_000)).toBe(text));
});

describe('wrapped prompt', () => {
  it('without a working copy: the task between the header and the contract, inline files asked for', () => {
    const text = arenaWrappedPrompt({ letter: 'B', contestId: 'arena-m1x2', prompt: 'Draw a fox' });
    const lines = text.split('\n');
    expect(lines.slice(0, 4)).toEqual(['You are contestant B in an OrvexArena battle (arena_id="arena-m1x2").', '', 'TASK:', 'Draw a fox']);
    expect(lines).toContain('  arena_push_artifact({arena_id:"arena-m1x2", slot:"B", name:<filename>, content:<full content>, mime:<mime>, folder_path?:<abs-path>})');
    expect(lines).toContain('  • Code snippet (one file)   → name:"solution.<ext>" with code in content');
    expect(lines).toContain('  • Repo / multi-file work    → name:"summary.md" containing: absolute folder path, tree of key files, a 3-bullet summary, and paste the most important file(s) inline so the judge can see the work.');
    expect(lines.at(-1)).toBe('The judge sees ONLY what you push — AND the files left in your workspace. Push the deliverable once your tests pass. No commentary outside the tool call.');
    expect(text).not.toContain('WORKSPACE');
  });

  it('with a working copy: the workspace block and the folder_path ending', () => {
    const path = "/home/u/.orvex/workspaces/arena-m1x2/B";
    const lines = arenaWrappedPrompt({ letter: 'B', contestId: 'arena-m1x2', prompt: 'Fix the bug', workspacePath: path }).split('\n');
    expect(lines.slice(0, 6)).toEqual([
      'You are contestant B in an OrvexArena battle (arena_id="arena-m1x2").',
      '',
      `WORKSPACE: you have your own clone of the starting point at ${path}.`,
      "Your shell is already cd'd there. Work ON DISK in that folder — the judge grades the files you leave behind.",
      '',
      'WORKFLOW — follow this order exactly:',
    ]);
    expect(lines[6]).toMatch(/^ {2}1\. READ the project rules first/);
    expect(lines[10]).toMatch(/^ {2}5\. PUSH a summary\.md via the MCP tool/);
    expect(lines.slice(11, 14)).toEqual(['', 'TASK:', 'Fix the bug']);
    expect(lines.find((l) => l.includes('Repo / multi-file'))).toMatch(/a 3-bullet summary, baseline test count vs final test count, lines changed, and set folder_path:"\/home\/u\/\.orvex\/workspaces\/arena-m1x2\/B"\.$/);
  });
});

describe('delivery kinds', () => {
  it.each([
    ['solution.html', 'text/html', 'html'],
    ['page.HTM', '', 'html'],
    ['x.bin', 'text/html; charset=utf-8', 'html'],
    ['fox.svg', 'image/svg+xml', 'svg'],
    ['fox.svg', '', 'svg'],
    ['shot.png', 'image/png', 'image'],
    ['shot.JPEG', '', 'image'],
    ['pic', 'image/webp', 'image'],
    ['notes.md', 'text/markdown', 'md'],
    ['notes.MD', 'text/plain', 'md'],
    ['main.py', 'text/x-python', 'file'],
    ['', '', 'file'],
  ])('%j + %j → %s', (name, mime, kind) => expect(arenaArtifactKindFromMeta(name, mime)).toBe(kind));

  it.each([
    ['a.html', 'html'], ['a.svg', 'xml'], ['a.md', 'markdown'], ['a.js', 'javascript'], ['a.ts', 'typescript'],
    ['a.py', 'python'], ['a.json', 'json'], ['a.css', 'css'], ['a.rs', 'plaintext'], ['Makefile', 'plaintext'],
  ])('language of %s is %s', (name, lang) => expect(codeLanguage(name)).toBe(lang));

  it('heads and sizes are digit-grouped', () => {
    expect(codeHead('solution.py', 'x'.repeat(12345))).toBe('solution.py · 12,345 chars · python');
    expect(sizeText(1234567)).toBe('1,234,567 B');
    expect(sizeText('bad')).toBe('0 B');
  });

  it('takes only addresses of the contest\'s own artifact route', () => {
    expect(isArtifactUrl('/api/arena/arena-1/artifacts/A/solution.html', 'arena-1', 'A')).toBe(true);
    expect(isArtifactUrl('/api/arena/arena-1/artifacts/B/solution.html', 'arena-1', 'A')).toBe(false);
    expect(isArtifactUrl('https://example.com/x.html', 'arena-1', 'A')).toBe(false);
  });
});

describe('ranking and votes', () => {
  it('puts a low-scored winner first and keeps tied scores in letter order', () => {
    const list = [contestant('A', { score: 8 }), contestant('B', { score: 3, winner: true }), contestant('C', { score: 9 }), contestant('D', { score: 8 })];
    const ranked = arenaRank(list);
    expect(ranked.map((c) => c.letter)).toEqual(['B', 'C', 'A', 'D']);
    expect(ranked.map(rankText)).toEqual(['🏆', '#2', '#3', '#4']);
    expect(list.map((c) => c.letter)).toEqual(['A', 'B', 'C', 'D']);
  });

  it('sends one vote per contestant in letter order with times from the start (null without them)', () => {
    const start = 10_000;
    const votes = arenaVotes(
      [
        contestant('B', { vendor: 'claude', model: 'claude-opus-4-7', effort: '', score: 9, thumbs: 'up', notes: 'clean', winner: true, firstByteAt: start + 1500, doneAt: start + 42_000 }),
        contestant('A'),
      ],
      start,
    );
    expect(votes).toEqual([
      { letter: 'A', vendor: 'codex', model: 'gpt-5.4', effort: 'high', score: 5, thumbs: null, notes: '', winner: false, ttft_ms: null, done_ms: null },
      { letter: 'B', vendor: 'claude', model: 'claude-opus-4-7', effort: '', score: 9, thumbs: 'up', notes: 'clean', winner: true, ttft_ms: 1500, done_ms: 42_000 },
    ]);
  });

  it('writes the score texts and the summary request', () => {
    const start = 0;
    expect(scoreText(contestant('A', { score: 7, thumbs: 'down', firstByteAt: 2345 }), start)).toEqual({ score: '7/10 👎', ttft: 'ttft 2.3s' });
    expect(scoreText(contestant('A'), start)).toEqual({ score: '5/10', ttft: 'ttft —' });
    const body = arenaFinalizeBody({ prompt: 'p', startedAt: 5, contestants: [contestant('A', { _tokens: 1200, doneAt: 9 }), contestant('B')] }, 99);
    expect(body).toEqual({
      prompt: 'p', startedAt: 5, doneAt: 99, runTests: true,
      contestants: [
        { letter: 'A', vendor: 'codex', model: 'gpt-5.4', effort: 'high', score: 5, winner: false, firstByteAt: null, doneAt: 9, _tokens: 1200 },
        { letter: 'B', vendor: 'codex', model: 'gpt-5.4', effort: 'high', score: 5, winner: false, firstByteAt: null, doneAt: null, _tokens: 0 },
      ],
    });
  });
});

describe('sending the votes', () => {
  it('sends each vote after the one before has its answer, and goes on past a failure', async () => {
    const log: string[] = [];
    const votes = arenaVotes([contestant('A'), contestant('B'), contestant('C')], 0);
    await sendVotesInTurn(votes, async (vote) => {
      log.push(`start ${vote.letter}`);
      await new Promise((resolve) => setTimeout(resolve, vote.letter === 'A' ? 20 : 1));
      log.push(`end ${vote.letter}`);
      if (vote.letter === 'B') throw new Error('HTTP 500');
    });
    expect(log).toEqual(['start A', 'end A', 'start B', 'end B', 'start C', 'end C']);
  });
});

describe('starting points', () => {
  it.each([
    ['git@github.com:acme/app.git', 'github'],
    ['https://github.com/acme/app', 'github'],
    ['http://git.local/app.git', 'github'],
    ['~/code/app', 'local'],
    ['/srv/app', 'local'],
    ['github.com/acme/app', 'local'],
  ])('%s → %s', (source, type) => expect(workspaceSourceType(source)).toBe(type));
});
