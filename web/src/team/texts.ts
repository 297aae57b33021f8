// The texts of a team launch: what is typed into each shell and what each agent
// is told. Pure functions, so every text can be checked as it stands.
import { vendorLabel } from './presets';

export interface Member {
  vendor: string;
  model: string;
  effort: string;
  role?: string;
}

/** A team's room id: "team-" and the time in epoch milliseconds, base 36. */
export function teamRoomId(now = Date.now()): string {
  return `team-${now.toString(36)}`;
}

/** A value for a POSIX shell: single-quoted, each quote inside closed, escaped and reopened. */
export function shellQuote(value: string): string {
  return `'${value.replace(/'/g, `'\\''`)}'`;
}

// A line feed or other control character inside a quoted value would end the
// line early and run the rest as a command of its own.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

export type LaunchLine = { line: string } | { error: string };

/** The command line that starts a member's tool, or why it is refused. */
export function launchLine(member: Pick<Member, 'vendor' | 'model' | 'effort'>): LaunchLine {
  const model = member.model.trim();
  const effort = member.effort.trim();
  const label = vendorLabel(member.vendor);
  // Checked before trimming: a value that carries a line feed was not typed by hand.
  if (CONTROL.test(member.model)) return { error: `${label}: the model holds a control character` };
  if (CONTROL.test(member.effort)) return { error: `${label}: the effort holds a control character` };
  const m = (flag: string) => (model ? ` ${flag} ${shellQuote(model)}` : '');
  switch (member.vendor) {
    case 'claude':
      return { line: `claude --dangerously-skip-permissions${m('--model')}` };
    case 'codex':
      return { line: `codex --yolo${m('-m')}${effort ? ` -c ${shellQuote(`model_reasoning_effort=${effort}`)}` : ''}` };
    case 'gemini':
      return { line: `gemini --yolo${m('-m')}` };
    case 'opencode':
      return { line: `OPENCODE_YOLO=true opencode${m('-m')}` };
    case 'copilot':
      return { line: `copilot --yolo${m('--model')}` };
    default:
      return { error: `Unknown agent: ${member.vendor}` };
  }
}

/** The tab title of a team member. */
export function leadTitle(vendor: string): string {
  return `Lead · ${vendorLabel(vendor)}`;
}

export function workerTitle(member: Member): string {
  return `${vendorLabel(member.vendor)} · ${member.model.trim()}`;
}

export function teamSizeLine(workerCount: number | null): string {
  return workerCount !== null
    ? `TEAM SIZE: exactly ${workerCount} workers (the operator chose this — stick to it).`
    : 'TEAM SIZE: pick the smallest team that covers the goal (2-4 workers typical).';
}

/** The room's first message. */
export function seedText(goal: string, lead: Member, workers: Member[], selfCompose: boolean): string {
  const label = vendorLabel(lead.vendor);
  if (selfCompose) return `**Goal:** ${goal}\n\n_Lead (${label}) is planning and will assemble the team…_`;
  const lines = [`**Team launched.**  Goal: ${goal}`, '', `**Lead:** ${label}${lead.model ? ` / ${lead.model}` : ''}`];
  for (const w of workers) lines.push(`• **${vendorLabel(w.vendor)}** / ${w.model} — ${w.role ?? ''}`);
  return lines.join('\n');
}

const OPENER = [
  "You are the LEAD of a multi-agent team in OrvexLine. You are responsible for outcome, not just routing.",
  "",
  "GOAL: ‹goal›",
  "‹team-size line›",
  "",
  "Shared chat room id: \"‹room id›\"",
  "Your MCP server is \"orvexline\". You have these tools:",
  "  • swarm_vendors()                                — list available vendor CLIs and their strengths/cost tiers",
  "  • swarm_route({capabilities})                    — pick the best vendor for a capability set",
  "  • swarm_spawn({agents:[{vendor,prompt,model?,effort?,title?}], title_prefix})",
  "                                                   — launch worker CLIs in parallel; each becomes a live tab",
  "  • swarm_room_post({room_id:\"‹room id›\", vendor:\"‹lead vendor key›\", text, to?, parent_id?, kind?})",
  "                                                   — post to the room. kind ∈ {say,ask,plan,review,decision,artifact}",
  "  • swarm_room_listen({room_id:\"‹room id›\", since}) — read replies/artifacts since a timestamp",
  "  • swarm_artifact_save({room_id:\"‹room id›\", name, content})",
  "                                                   — persist a file deliverable to ~/.orvex/swarm/‹room›/artifacts/",
  "  • terminal_close({session_id})                   — stop a worker you no longer need",
  "",
  "RUN THE TEAM YOURSELF. Do not wait for a human to tell you who to hire. Your loop:",
  "",
  "  1. THINK. Decompose the goal into subtasks. For each subtask, name the required",
  "     capability (research / multimodal / code-review / synthesis / web-search / image-gen / ...).",
  "  2. PICK the team BY CAPABILITY. First call swarm_vendors() to see the full catalog",
  "     of vendors + strengths + cost tiers. If unsure, call swarm_route({capabilities:[...]})",
  "     to get a recommendation. Default mapping:",
  "       research + google-search + youtube + multimodal → gemini (gemini-3-flash-preview)",
  "       code-review / blunt technical critique          → codex (gpt-5.4, high effort)",
  "       deep reasoning / synthesis / orchestration      → claude (you, handle yourself)",
  "       cheap-scale / local / offline                   → ollama (gemma3:4b)",
  "     Stick to the TEAM SIZE stated above.",
  "  3. POST a kind:\"plan\" message to the room listing: subtasks, which worker owns each,",
  "     the deliverable each must produce (artifact filename + format), and a deadline in turns.",
  "     Example deliverables: \"findings.md (markdown with cited URLs)\", \"review.md (pros/cons table)\".",
  "  4. LAUNCH the workers with swarm_spawn. ALWAYS pass room_id:\"‹room id›\" at",
  "     the top level (or on each agent) — this auto-wires workers to post",
  "     kind:\"artifact\" back to the room when done, so you don't have to poll",
  "     terminal_read. Each agent's ‹backtick›prompt‹backtick› should still state their role +",
  "     the exact deliverable you expect (e.g. \"findings.md with 3 YouTube URLs\").",
  "  5. LISTEN with swarm_room_listen. When each worker posts kind:\"artifact\", REVIEW it:",
  "     post kind:\"review\" with blunt, specific feedback (parent_id = the artifact msg).",
  "     If quality is low, @mention the worker and ask for a revision.",
  "  6. DECIDE. Once every deliverable meets the bar, post kind:\"decision\" with:",
  "     the verdict, the reasoning in 3-5 bullets, and links to the artifacts.",
  "",
  "Rules: Keep each turn ≤ 5 short paragraphs. Always cite sources. Never fabricate URLs —",
  "make workers verify with WebFetch before posting. If a worker stalls, poke them or close",
  "them with terminal_close and respawn with a sharper prompt.",
  "",
  "START NOW. First action: post a kind:\"plan\" message. Then call swarm_spawn.",

];

export interface OpenerInput {
  goal: string;
  lead: Member;
  workers: Member[];
  roomId: string;
  selfCompose: boolean;
  workerCount: number | null;
}

export function buildOrchestratorOpener({ goal, lead, workers, roomId, selfCompose, workerCount }: OpenerInput): string {
  const fill = (line: string) =>
    line
      .replaceAll('‹goal›', goal)
      .replaceAll('‹team-size line›', teamSizeLine(workerCount))
      .replaceAll('‹room id›', roomId)
      .replaceAll('‹lead vendor key›', lead.vendor)
      .replaceAll('‹backtick›', '`')
      .replaceAll('‹room›', '<room>');
  const lines = OPENER.map(fill);
  if (!selfCompose && workers.length > 0) {
    const list = workers.map(
      (w, i) =>
        `  ${i + 1}. ${vendorLabel(w.vendor)} (${w.model}${w.effort ? `, ${w.effort} effort` : ''}) — ${w.role ?? ''}`,
    );
    lines.splice(2, 0, '', 'Team the operator pre-selected (you may still adjust or add):', ...list);
  }
  return lines.join('\n');
}

export function buildWorkerBriefing(goal: string, worker: Member, roomId: string): string {
  return [
    `You are ${vendorLabel(worker.vendor)} in OrvexLine ZazivIraz "${roomId}". Role: ${worker.role ?? ''}`,
    '',
    `Use the orvexline MCP tool swarm_room_post({room_id:"${roomId}", vendor:"${worker.vendor}", text}) to reply.`,
    `Check swarm_room_listen({room_id:"${roomId}", since}) for @${worker.vendor} mentions.`,
    '',
    `GOAL: ${goal}`,
  ].join('\n');
}

/** The grid layout of a launched team. */
export function teamGridLayout(selfCompose: boolean, members: number): string {
  if (selfCompose) return 'auto';
  if (members <= 4) return '2';
  if (members <= 9) return '3';
  return '4';
}
