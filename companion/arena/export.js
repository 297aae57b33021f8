// The contest as a Markdown report: the set-up, the ranking, each
// contestant's vote, delivery, timings and (after a finalize) its tests and
// changes. GET /api/arena/<id>/export?format=md serves it; the finalize writes
// it as summary.md. A blind contest names no one before its judging is done.
import { identitiesVisible } from './store.js';

export const EXPORT_FORMATS = ['md'];

const timeText = (ms) => (typeof ms === 'number' && Number.isFinite(ms) ? new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z') : '—');
const seconds = (ms) => (typeof ms === 'number' && Number.isFinite(ms) ? `${(ms / 1000).toFixed(1)} s` : '—');
const cell = (text) => String(text).replace(/\\/g, '\\\\').replace(/\|/g, '\\|').replace(/[\r\n]+/g, ' ');

// A fence longer than any run of backticks in the text, so nothing inside can close it.
function fenced(text, info = '') {
  const longest = Math.max(0, ...(String(text).match(/`+/g) ?? []).map((run) => run.length));
  const fence = '`'.repeat(Math.max(3, longest + 1));
  return `${fence}${info}\n${String(text).replace(/\n$/, '')}\n${fence}`;
}

function tokensText(count) {
  if (typeof count !== 'number' || count <= 0) return '—';
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}k`;
  return String(count);
}

/** Winner first, then by score, highest first; ties keep their letter order. */
export function rankContestants(contest) {
  const judged = contest.contestants.map((member, index) => {
    const vote = contest.votes?.[member.letter];
    const figure = contest.finalized?.results?.[member.letter];
    return {
      member,
      index,
      vote,
      score: vote?.score ?? figure?.score ?? null,
      winner: vote ? vote.winner : figure?.winner === true,
    };
  });
  return judged.sort((a, b) => Number(b.winner) - Number(a.winner) || (b.score ?? 0) - (a.score ?? 0) || a.index - b.index);
}

function testsLine(tests) {
  if (!tests) return null;
  const head = tests.command ? `\`${tests.command}\` ` : '';
  if (tests.status === 'passed' || tests.status === 'failed') return `${head}${tests.status} in ${seconds(tests.ms)} (${tests.detail})`;
  if (tests.status === 'timeout') return `${head}${tests.detail}`;
  return `${head}${tests.status}: ${tests.detail}`;
}

function gitLine(git) {
  if (!git) return null;
  if (git.error) return git.error;
  const parts = [`${git.files} file${git.files === 1 ? '' : 's'} changed`, `+${git.insertions} / −${git.deletions} lines`];
  if (git.untracked) parts.push(`${git.untracked} new file${git.untracked === 1 ? '' : 's'} not yet in git`);
  if (git.commits) parts.push(`${git.commits} commit${git.commits === 1 ? '' : 's'}`);
  return parts.join(', ');
}

export function contestMarkdown(contest) {
  const named = identitiesVisible(contest);
  const who = (member) => (named ? `${member.vendor} · ${member.model || 'default model'}${member.effort ? ` · ${member.effort}` : ''}` : 'identity hidden until reveal');
  const finalized = contest.finalized;
  const results = finalized?.results ?? {};
  const lines = [
    `# OrvexArena · ${contest.id}`,
    '',
    `- Mode: ${contest.mode} · ${contest.reveal}`,
    `- Judge: ${contest.judge}`,
    `- Started: ${timeText(contest.startedAt)}`,
    `- Finished: ${timeText(finalized?.doneAt)}`,
    `- Starting point: ${contest.workspaceSource ? `\`${cell(contest.workspaceSource).replace(/`/g, "'")}\`` : 'none'}`,
    `- Contestants: ${contest.contestants.length}, delivered: ${Object.keys(contest.artifacts).length}`,
    '',
    '## Task',
    '',
    fenced(contest.prompt || '(no prompt)', 'text'),
    '',
    '## Ranking',
    '',
    '| Rank | Agent | Identity | Score | Thumbs | TTFT | Done | Delivery | Tests |',
    '|---|---|---|---|---|---|---|---|---|',
  ];
  const ranked = rankContestants(contest);
  ranked.forEach(({ member, vote, score, winner }, position) => {
    const artifact = contest.artifacts[member.letter];
    const tests = results[member.letter]?.tests;
    lines.push(
      `| ${winner ? '🏆' : `#${position + 1}`} | ${member.letter} | ${cell(who(member))} | ${score === null ? '—' : `${score}/10`} | ` +
        `${vote?.thumbs === 'up' ? '👍' : vote?.thumbs === 'down' ? '👎' : '—'} | ${seconds(vote?.ttft_ms)} | ${seconds(vote?.done_ms)} | ` +
        `${artifact ? cell(artifact.name) : '—'} | ${tests ? tests.status : '—'} |`,
    );
  });
  lines.push('');
  for (const { member, vote, score, winner } of ranked) {
    const artifact = contest.artifacts[member.letter];
    const result = results[member.letter] ?? {};
    lines.push(`## Agent ${member.letter}${winner ? ' · winner' : ''}`, '');
    lines.push(`- Identity: ${who(member)}`);
    lines.push(`- Score: ${score === null ? 'not judged' : `${score}/10`}${vote?.thumbs ? ` · thumbs ${vote.thumbs}` : ''}`);
    if (result._tokens) lines.push(`- Tokens: ${tokensText(result._tokens)}`);
    if (member.cwd) lines.push(`- Working copy: \`${member.cwd}\``);
    if (artifact) {
      lines.push(`- Delivery: \`${artifact.name}\` (${artifact.size} B, ${artifact.mime}) at ${timeText(artifact.deliveredAt)}`);
      if (artifact.folderPath) lines.push(`- Folder: \`${cell(artifact.folderPath).replace(/`/g, "'")}\``);
    } else lines.push('- Delivery: none');
    const tests = testsLine(result.tests);
    if (tests) lines.push(`- Tests: ${tests}`);
    const git = gitLine(result.git);
    if (git) lines.push(`- Changes: ${git}`);
    if (vote?.notes) lines.push('', 'Notes:', '', fenced(vote.notes, 'text'));
    if (result.tests?.output) {
      const cut = result.tests.cutBytes ? ` (last ${Buffer.byteLength(result.tests.output)} bytes; ${result.tests.cutBytes} earlier bytes left out)` : '';
      lines.push('', `Test output${cut}:`, '', fenced(result.tests.output, 'text'));
    }
    lines.push('');
  }
  return lines.join('\n');
}
