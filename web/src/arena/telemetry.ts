// What a contestant's tile says about it: the tile grid's shape, the sub line,
// the token figures and the blind surface that stands in for a hidden terminal;
// and the contest's clock and progress line.
import type { Contestant } from './contestants';
import { formatTokens } from './supervise';

/** Columns 1, 2, 3 for up to three contestants, else 2; further tiles flow into extra rows. */
export function arenaGridShape(count: number): { cols: number; rows: number } {
  const n = Math.max(1, count);
  return { cols: n <= 3 ? n : 2, rows: n <= 3 ? 1 : 2 };
}

const seconds = (from: number | null | undefined, to: number | undefined): string | null =>
  typeof from === 'number' && typeof to === 'number' ? `${((to - from) / 1000).toFixed(1)}s` : null;

/** The sub line under a tile's label; the effort is left out while identities are hidden. */
export function arenaSubLine(c: Contestant, startedAt: number | null, identityShown = true): string {
  const effort = c.effort && identityShown ? `${c.effort} effort · ` : '';
  const ttft = seconds(startedAt, c.firstOutputAt) ?? '—';
  const done = seconds(startedAt, c.doneAt);
  return `${effort}ttft ${ttft} · ${done ? `finished ${done}` : 'running'}`;
}

export const tokenFigure = (c: Pick<Contestant, '_tokens'>): string => formatTokens(c._tokens) || '—';

/** The "TOKENS" cell: the count digit-grouped. */
export const tokenCell = (c: Pick<Contestant, '_tokens'>): string => (c._tokens ? c._tokens.toLocaleString('en-US') : '—');

export interface BlindSurface {
  stage: string;
  detail: string;
  progress: number;
  state: 'delivered' | 'running' | 'booting';
  tokens: string;
}

export function arenaBlindSurface(c: Contestant): BlindSurface {
  const delivered = !!c.doneAt && !!c.artifact;
  const tokens = c._tokens && c._tokens > 0 ? c._tokens : 0;
  let stage: string;
  let detail: string;
  let progress: number;
  if (delivered) {
    stage = 'artifact delivered';
    detail = 'Deliverable pushed to the judge view.';
    progress = 100;
  } else if (tokens) {
    stage = 'agent working';
    detail = 'Live PTY is hidden in blind mode. Activity is inferred from token growth and output cadence.';
    progress = Math.min(92, 36 + 18 * Math.log10(tokens + 10));
  } else if (c.promptInjectedAt) {
    stage = 'task injected';
    detail = 'Prompt sent. Waiting for the agent to start producing output.';
    progress = 24;
  } else if (c.launchedAt) {
    stage = 'cli booting';
    detail = 'Launching the configured CLI in an isolated arena tab.';
    progress = 12;
  } else {
    stage = 'starting shell';
    detail = 'Preparing the terminal session and model invocation.';
    progress = 6;
  }
  return {
    stage,
    detail,
    progress,
    state: delivered ? 'delivered' : c.promptInjectedAt ? 'running' : 'booting',
    tokens: tokens ? `${formatTokens(tokens)} tok` : 'tokens hidden',
  };
}

/** The bar's clock: the time since the start, standing at the last delivery once every contestant has delivered. */
export function arenaClockText(contestants: Pick<Contestant, 'artifact' | 'doneAt'>[], startedAt: number, now: number): string {
  const doneAt = contestants.map((c) => (c.artifact && typeof c.doneAt === 'number' ? c.doneAt : null));
  const allDone = doneAt.length > 0 && doneAt.every((t) => t !== null);
  const end = allDone ? Math.max(...(doneAt as number[])) : now;
  return `${(Math.max(0, end - startedAt) / 1000).toFixed(1)}s`;
}

/** The footer's progress line. */
export function arenaProgressText(done: number, total: number): string {
  return total > 0 && done >= total ? `All ${total} agents delivered — score them and submit` : `${done}/${total} agents delivered`;
}
