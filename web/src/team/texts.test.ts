import { describe, expect, it } from 'vitest';
import {
  buildOrchestratorOpener,
  buildWorkerBriefing,
  launchLine,
  seedText,
  shellQuote,
  teamGridLayout,
  teamRoomId,
  teamSizeLine,
  workerTitle,
  type Member,
} from './texts';

const lead: Member = { vendor: 'claude', model: 'claude-opus-4-7', effort: 'high' };
const gemini: Member = { vendor: 'gemini', model: 'gemini-3-flash-preview', effort: 'medium', role: 'Research with sources.' };
const codex: Member = { vendor: 'codex', model: 'gpt-5.4', effort: '', role: 'Blunt review.' };

const SELF_COMPOSED = `You are the LEAD of a multi-agent team in OrvexLine. You are responsible for outcome, not just routing.

GOAL: Compare two HTTP clients
TEAM SIZE: exactly 3 workers (the operator chose this — stick to it).

Shared chat room id: "team-abc"
Your MCP server is "orvexline". You have these tools:
  • swarm_vendors()                                — list available vendor CLIs and their strengths/cost tiers
  • swarm_route({capabilities})                    — pick the best vendor for a capability set
  • swarm_spawn({agents:[{vendor,prompt,model?,effort?,title?}], title_prefix})
                                                   — launch worker CLIs in parallel; each becomes a live tab
  • swarm_room_post({room_id:"team-abc", vendor:"gemini", text, to?, parent_id?, kind?})
                                                   — post to the room. kind ∈ {say,ask,plan,review,decision,artifact}
  • swarm_room_listen({room_id:"team-abc", since}) — read replies/artifacts since a timestamp
  • swarm_artifact_save({room_id:"team-abc", name, content})
                                                   — persist a file deliverable to ~/.orvex/swarm/<room>/artifacts/
  • terminal_close({session_id})                   — stop a worker you no longer need

RUN THE TEAM YOURSELF. Do not wait for a human to tell you who to hire. Your loop:

  1. THINK. Decompose the goal into subtasks. For each subtask, name the required
     capability (research / multimodal / code-review / synthesis / web-search / image-gen / ...).
  2. PICK the team BY CAPABILITY. First call swarm_vendors() to see the full catalog
     of vendors + strengths + cost tiers. If unsure, call swarm_route({capabilities:[...]})
     to get a recommendation. Default mapping:
       research + google-search + youtube + multimodal → gemini (gemini-3-flash-preview)
       code-review / blunt technical critique          → codex (gpt-5.4, high effort)
       deep reasoning / synthesis / orchestration      → claude (you, handle yourself)
       cheap-scale / local / offline                   → ollama (gemma3:4b)
     Stick to the TEAM SIZE stated above.
  3. POST a kind:"plan" message to the room listing: subtasks, which worker owns each,
     the deliverable each must produce (artifact filename + format), and a deadline in turns.
     Example deliverables: "findings.md (markdown with cited URLs)", "review.md (pros/cons table)".
  4. LAUNCH the workers with swarm_spawn. ALWAYS pass room_id:"team-abc" at
     the top level (or on each agent) — this auto-wires workers to post
     kind:"artifact" back to the room when done, so you don't have to poll
     terminal_read. Each agent's \`prompt\` should still state their role +
     the exact deliverable you expect (e.g. "findings.md with 3 YouTube URLs").
  5. LISTEN with swarm_room_listen. When each worker posts kind:"artifact", REVIEW it:
     post kind:"review" with blunt, specific feedback (parent_id = the artifact msg).
     If quality is low, @mention the worker and ask for a revision.
  6. DECIDE. Once every deliverable meets the bar, post kind:"decision" with:
     the verdict, the reasoning in 3-5 bullets, and links to the artifacts.

Rules: Keep each turn ≤ 5 short paragraphs. Always cite sources. Never fabricate URLs —
make workers verify with WebFetch before posting. If a worker stalls, poke them or close
them with terminal_close and respawn with a sharper prompt.

START NOW. First action: post a kind:"plan" message. Then call swarm_spawn.`;

describe('the lead opener', () => {
  it('is the whole text for a self-composing lead with a team size', () => {
    const text = buildOrchestratorOpener({
      goal: 'Compare two HTTP clients',
      lead: { vendor: 'gemini', model: 'gemini-3-flash-preview', effort: 'medium' },
      workers: [],
      roomId: 'team-abc',
      selfCompose: true,
      workerCount: 3,
    });
    expect(text).toBe(SELF_COMPOSED);
  });

  it('lists a composed team between the first empty line and the goal, with efforts where set', () => {
    const text = buildOrchestratorOpener({ goal: 'G', lead, workers: [gemini, codex], roomId: 'team-abc', selfCompose: false, workerCount: null });
    expect(text.split('\n').slice(0, 9)).toEqual([
      'You are the LEAD of a multi-agent team in OrvexLine. You are responsible for outcome, not just routing.',
      '',
      '',
      'Team the operator pre-selected (you may still adjust or add):',
      '  1. Gemini (gemini-3-flash-preview, medium effort) — Research with sources.',
      '  2. Codex (gpt-5.4) — Blunt review.',
      'GOAL: G',
      'TEAM SIZE: pick the smallest team that covers the goal (2-4 workers typical).',
      '',
    ]);
    expect(text).toContain('vendor:"claude", text, to?');
    // The lead's own model and effort are named nowhere.
    expect(text).not.toContain('claude-opus-4-7');
  });

  it('has the two team-size lines', () => {
    expect(teamSizeLine(2)).toBe('TEAM SIZE: exactly 2 workers (the operator chose this — stick to it).');
    expect(teamSizeLine(null)).toBe('TEAM SIZE: pick the smallest team that covers the goal (2-4 workers typical).');
  });
});

describe('a worker briefing', () => {
  it('names the room, the vendor key and the goal', () => {
    expect(buildWorkerBriefing('Ship it', codex, 'team-x1')).toBe(
      'You are Codex in OrvexLine ZazivIraz "team-x1". Role: Blunt review.\n' +
        '\n' +
        'Use the orvexline MCP tool swarm_room_post({room_id:"team-x1", vendor:"codex", text}) to reply.\n' +
        'Check swarm_room_listen({room_id:"team-x1", since}) for @codex mentions.\n' +
        '\n' +
        'GOAL: Ship it',
    );
  });
});

describe('the seed post', () => {
  it.each([
    ['self-composing', true, [], '**Goal:** Fix CI\n\n_Lead (Claude) is planning and will assemble the team…_'],
    [
      'composed',
      false,
      [gemini, codex],
      '**Team launched.**  Goal: Fix CI\n\n**Lead:** Claude / claude-opus-4-7\n' +
        '• **Gemini** / gemini-3-flash-preview — Research with sources.\n• **Codex** / gpt-5.4 — Blunt review.',
    ],
  ])('%s', (_name, selfCompose, workers, expected) => {
    expect(seedText('Fix CI', lead, workers as Member[], selfCompose as boolean)).toBe(expected);
  });

  it('leaves the model out of the lead line when none is set', () => {
    expect(seedText('G', { vendor: 'opencode', model: '', effort: 'high' }, [], false)).toBe('**Team launched.**  Goal: G\n\n**Lead:** OpenCode');
  });
});

describe('launch lines', () => {
  it.each([
    [{ vendor: 'claude', model: 'claude-opus-4-7', effort: 'high' }, "claude --dangerously-skip-permissions --model 'claude-opus-4-7'"],
    [{ vendor: 'claude', model: '', effort: '' }, 'claude --dangerously-skip-permissions'],
    [{ vendor: 'codex', model: 'gpt-5.4', effort: 'high' }, "codex --yolo -m 'gpt-5.4' -c 'model_reasoning_effort=high'"],
    [{ vendor: 'codex', model: '', effort: 'low' }, "codex --yolo -c 'model_reasoning_effort=low'"],
    [{ vendor: 'codex', model: 'o3', effort: '' }, "codex --yolo -m 'o3'"],
    [{ vendor: 'gemini', model: 'gemini-3-flash-preview', effort: 'medium' }, "gemini --yolo -m 'gemini-3-flash-preview'"],
    [{ vendor: 'opencode', model: 'openai/gpt-5', effort: 'high' }, "OPENCODE_YOLO=true opencode -m 'openai/gpt-5'"],
    [{ vendor: 'opencode', model: '', effort: '' }, 'OPENCODE_YOLO=true opencode'],
    [{ vendor: 'copilot', model: 'gpt-5.2', effort: 'high' }, "copilot --yolo --model 'gpt-5.2'"],
    [{ vendor: 'claude', model: "o'3", effort: '' }, "claude --dangerously-skip-permissions --model 'o'\\''3'"],
    [{ vendor: 'gemini', model: '  spaced  ', effort: '' }, "gemini --yolo -m 'spaced'"],
  ])('%j', (member, line) => {
    expect(launchLine(member)).toEqual({ line });
  });

  it.each([
    [{ vendor: 'claude', model: 'opus\nrm -rf ~', effort: '' }, 'Claude: the model holds a control character'],
    [{ vendor: 'codex', model: 'gpt-5', effort: 'high\r' }, 'Codex: the effort holds a control character'],
    [{ vendor: 'codex', model: 'gpt\u001b[2J', effort: '' }, 'Codex: the model holds a control character'],
    [{ vendor: 'ollama', model: 'gemma3', effort: '' }, 'Unknown agent: ollama'],
  ])('refuses %j', (member, error) => {
    expect(launchLine(member)).toEqual({ error });
  });
});

describe('shell quoting', () => {
  it.each([
    ['plain', "'plain'"],
    ["o'3", "'o'\\''3'"],
    ["''", "''\\'''\\'''"],
    ['$(id) `id` "x" \\', "'$(id) `id` \"x\" \\'"],
    ['', "''"],
  ])('%j → %s', (value, quoted) => {
    expect(shellQuote(value)).toBe(quoted);
  });
});

describe('titles, room ids and grid layouts', () => {
  it('titles a worker by label and trimmed model', () => {
    expect(workerTitle({ vendor: 'codex', model: ' gpt-5.4 ', effort: '' })).toBe('Codex · gpt-5.4');
  });

  it('writes the room id in base 36', () => {
    expect(teamRoomId(1_700_000_000_000)).toBe(`team-${(1_700_000_000_000).toString(36)}`);
    expect(teamRoomId(35)).toBe('team-z');
  });

  it.each([
    [true, 1, 'auto'],
    [false, 1, '2'],
    [false, 3, '2'],
    [false, 4, '2'],
    [false, 5, '3'],
    [false, 9, '3'],
    [false, 10, '4'],
  ])('self-composing %s with %i members → %s', (selfCompose, n, layout) => {
    expect(teamGridLayout(selfCompose, n)).toBe(layout);
  });
});
