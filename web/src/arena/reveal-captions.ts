// The share captions of the reveal video: model names people recognise, the
// contest's starting point, and each platform's hashtags and upload page.

/** The product's channel and addresses printed in the video and the captions. */
export const REVEAL_SETTINGS = {
  channel: '@orvexline',
  videoAddress: 'orvexline.dev/arena',
  captionAddress: 'https://orvexline.dev',
};

export type RevealPlatform = 'tiktok' | 'instagram' | 'youtube' | 'x';

export const PLATFORM_HASHTAGS: Record<RevealPlatform, string> = {
  tiktok: '#AI #Claude #Codex #Gemini #CodingBattle #OrvexArena',
  instagram: '#AI #reels #developertools #claude #codex #OrvexArena',
  youtube: '#shorts #AI #codingAI #claude #codex #OrvexArena',
  x: '#AI #AICoding #OrvexArena',
};

export const PLATFORM_UPLOAD_PAGES: Record<RevealPlatform, string> = {
  tiktok: 'https://www.tiktok.com/upload',
  instagram: 'https://www.instagram.com/',
  youtube: 'https://www.youtube.com/upload',
  x: 'https://x.com/compose/post',
};

export interface RepoInfo {
  label: string;
  kind: 'scratch' | 'github' | 'git' | 'local';
}

export function repoInfo(source: unknown): RepoInfo {
  const text = typeof source === 'string' ? source.trim() : '';
  if (!text) return { label: '', kind: 'scratch' };
  if (/^(https?:\/\/|git@|git:\/\/)/i.test(text) || /\.git$/i.test(text)) {
    let rest = text.startsWith('git@') ? text.slice(text.indexOf(':') + 1) : text.replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*/i, '');
    rest = rest.replace(/\.git$/i, '').replace(/\/+$/, '');
    const parts = rest.split('/').filter(Boolean);
    const label = parts.length ? parts.slice(-2).join('/') : rest;
    const host = text.startsWith('git@') ? text.slice(4, text.indexOf(':')) : (/^[a-z][a-z0-9+.-]*:\/\/([^/]*)/i.exec(text)?.[1] ?? '');
    return { label, kind: /(^|\.|@)github\.com(:\d+)?$/i.test(host) ? 'github' : 'git' };
  }
  const parts = text.split(/[\\/]/).filter(Boolean);
  return { label: parts[parts.length - 1] ?? text, kind: 'local' };
}

const capitalise = (word: string) => (word ? word[0].toUpperCase() + word.slice(1) : word);

export function prettyModelName(vendor: string, model: string | null | undefined): string {
  if (!model) return capitalise(vendor);
  const m = model.toLowerCase().slice(model.lastIndexOf('/') + 1);
  const family = /^claude-(opus|sonnet|haiku)/.exec(m);
  if (family) {
    const version = new RegExp(`${family[1]}-(\\d+(?:[-.]\\d+)?)`).exec(m)?.[1] ?? '';
    return `Claude ${capitalise(family[1])} ${version.replace('-', '.')}`.trim();
  }
  if (m.startsWith('gpt-')) return `GPT-${m.slice(4)}`;
  if (m === 'o3') return 'o3';
  if (m.startsWith('gemini-')) {
    const rest = m.slice(7).replace(/-(preview|pro|flash)/g, ' $1');
    return `Gemini ${rest.trim()}`;
  }
  if (m.startsWith('minimax-')) return `MiniMax ${m.slice(8)}`;
  if (m.startsWith('glm-')) return `GLM ${m.slice(4)}`;
  const parts = m.split('-').filter(Boolean);
  return [capitalise(parts[0] ?? m), ...parts.slice(1)].join(' ');
}

export interface CaptionContest {
  contestants: { vendor: string; model: string; winner?: boolean; doneAt?: number | null }[];
  prompt: string;
  startedAt: number | null;
  workspaceSource?: string;
}

export function buildCaption(contest: CaptionContest, hashtags: string, platform: RevealPlatform, settings = REVEAL_SETTINGS): string {
  const repo = repoInfo(contest.workspaceSource);
  const names = contest.contestants.map((c) => prettyModelName(c.vendor, c.model) || c.vendor);
  const winner = contest.contestants.find((c) => c.winner) ?? null;
  const winnerName = winner ? prettyModelName(winner.vendor, winner.model) || winner.vendor : '';
  const seconds =
    winner && typeof winner.doneAt === 'number' && typeof contest.startedAt === 'number' && winner.doneAt >= contest.startedAt
      ? Math.round((winner.doneAt - contest.startedAt) / 1000)
      : null;
  let lines: string[];
  if (platform === 'x') {
    const pair = (names.length < 2 ? names : names.slice(0, 2)).join(' vs ');
    const where =
      repo.kind === 'scratch' ? ' building from scratch.' : repo.kind === 'local' ? ` on a real ${repo.label} codebase.` : ` on a real open ${repo.label} issue.`;
    const same = repo.kind === 'scratch' ? 'Same prompt, different agents.' : 'Same repo, same prompt, different agents.';
    const result = seconds !== null ? `Winner shipped in ${seconds}s.` : winner ? `Winner: ${winnerName}.` : '';
    lines = [pair + where, `${same} ${result}`.trim(), settings.captionAddress];
  } else {
    const prompt = contest.prompt.replace(/\s+/g, ' ').trim().slice(0, 120).trim();
    lines = [
      names.join(' vs ') + (repo.kind !== 'scratch' ? ` · real ${repo.label} issue` : ''),
      prompt ? `task: ${prompt}` : '',
      seconds !== null ? `🏆 ${winnerName} shipped in ${seconds}s` : winner ? `🏆 winner: ${winnerName}` : '',
      'built in OrvexLine — the multi-agent AI terminal.',
      settings.captionAddress,
      hashtags,
    ];
  }
  return lines.filter((line) => line.trim() !== '').join('\n');
}
