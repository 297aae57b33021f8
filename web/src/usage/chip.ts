// What a usage chip shows: its level, label and tooltip, by the first rule
// that applies to the tool's state, the last error and the last reading.
import { classifyError, type ErrorKind } from './polling';
import { bucketLevel, fmtClock, fmtPct, isNum, shownPct, type CliStatus, type Level, type NormalizedUsage, type UsageProvider } from './utils';

export type ChipView =
  | { kind: 'remove' }
  | { kind: 'show'; level: Level; label: string; title: string; flash: boolean };

export interface ChipInput {
  provider: Pick<UsageProvider, 'label' | 'displayMode' | 'loginCommand' | 'installCommand'>;
  cli: CliStatus | null;
  error: string | null;
  latest: NormalizedUsage | null;
  topPct: number;
  lastFetchAt: number;
  rateLimitUntil: number;
  now: number;
}

export function errorHint(kind: ErrorKind, input: Pick<ChipInput, 'provider' | 'error' | 'rateLimitUntil' | 'now'>): string {
  const p = input.provider;
  switch (kind) {
    case 'install':
      return `${p.label} not installed or not signed in. Run \`${p.installCommand}\` once to authenticate.`;
    case 'auth':
      return `Authentication expired. Re-run \`${p.loginCommand}\` to refresh.`;
    case 'offline':
      return 'No internet connection. Will retry automatically.';
    case 'rate_limit': {
      const seconds = input.rateLimitUntil ? Math.max(0, Math.ceil((input.rateLimitUntil - input.now) / 1000)) : 60;
      return `${p.label} usage endpoint rate-limited you. Backing off — retrying in ${seconds}s.`;
    }
    default:
      return String(input.error ?? '').slice(0, 200);
  }
}

export const ERROR_LABELS: Record<ErrorKind, string> = {
  install: 'sign in?',
  auth: 'auth?',
  offline: 'offline',
  rate_limit: 'limited',
  error: 'err',
};

export function buildTitle(provider: ChipInput['provider'], latest: NormalizedUsage | null): string {
  if (!latest || !latest.buckets.length) return `${provider.label} usage`;
  const word = provider.displayMode;
  const parts = latest.buckets.map((b) => `${b.name}: ${fmtPct(shownPct(word, isNum(b.pct) ? b.pct : 0))} ${word}`);
  return `${provider.label} — ${parts.join(' · ')}`;
}

/** What the chip shows, by the first rule that applies. */
export function chipView(input: ChipInput): ChipView {
  const { provider: p, cli, error, latest } = input;
  if (cli?.status === 'not_installed') return { kind: 'remove' };
  if (cli?.status === 'needs_auth') {
    return { kind: 'show', level: 'amber', label: 'sign in', title: `${p.label} — ${cli.auth_hint || 'Please sign in.'}`, flash: false };
  }
  const kind = error != null ? classifyError(error) : null;
  if (kind === 'install' || (kind === 'auth' && !latest)) return { kind: 'remove' };
  const top = fmtPct(shownPct(p.displayMode, input.topPct));
  const lastSync = ` · last sync ${fmtClock(input.lastFetchAt)}`;
  if (kind === 'rate_limit' && latest) {
    return { kind: 'show', level: 'amber', label: `${top} ·429`, title: `${p.label} — ${errorHint(kind, input)}${lastSync}`, flash: false };
  }
  if (kind === 'auth' && latest) {
    return {
      kind: 'show',
      level: 'amber',
      label: `${top} re-auth`,
      title: `${p.label} — token expired. Run \`${p.loginCommand}\` to refresh${lastSync}`,
      flash: false,
    };
  }
  if (kind) {
    return { kind: 'show', level: kind === 'offline' ? 'amber' : 'red', label: ERROR_LABELS[kind], title: `${p.label} — ${errorHint(kind, input)}`, flash: false };
  }
  // Nothing read yet: no value rather than a made-up 0 %.
  if (!latest) return { kind: 'show', level: 'dim', label: '—', title: buildTitle(p, null), flash: false };
  return { kind: 'show', level: bucketLevel(input.topPct), label: top, title: buildTitle(p, latest), flash: true };
}
