// Texts of the extension catalogue that do not need the page: counts, the
// card's sub line and the install-failure message.

export interface ForgeItem {
  name?: string;
  slug?: string;
  owner?: string;
  repo?: string;
  description?: string;
  kind?: string;
  stars?: number;
  verified?: boolean;
  avatar?: string;
}

export interface ForgeAgentResult {
  agent?: string;
  ok?: boolean;
  error?: string;
}

export const VENDOR_LABELS: Record<string, string> = {
  claude: 'Claude Code',
  codex: 'Codex',
  gemini: 'Gemini',
  opencode: 'OpenCode',
};

export const vendorLabel = (key: string): string => VENDOR_LABELS[key] ?? key;

export function forgeFormatNumber(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}k`;
  return String(n);
}

const GITHUB_PREFIX = /^https?:\/\/(www\.)?github\.com\//i;

export function forgeSubLine(item: ForgeItem): string {
  if (item.slug) return item.slug;
  if (item.owner) return `@${item.owner}`;
  return (item.repo ?? '').replace(GITHUB_PREFIX, '');
}

/** The message of a failed install answer. */
export function installFailure(answer: { ok?: boolean; error?: string; results?: ForgeAgentResult[] } | null | undefined): string {
  if (answer?.error) return answer.error;
  const failed = (answer?.results ?? []).filter((r) => r && r.ok !== true);
  if (failed.length) return failed.map((r) => `${r.agent}: ${r.error}`).join(', ');
  return 'install failed';
}
