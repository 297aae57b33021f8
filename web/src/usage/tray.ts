// The tray icon mirrors the trackers: after every fetch and every switch the
// page sends it one record per tracker.
import type { UsageTracker } from './tracker';
import { fmtRelative, invoke, isNum } from './utils';

export interface TrayBucket {
  name: string;
  pct: number | null;
  reset_rel: string | null;
}

export interface TrayProvider {
  id: string;
  label: string;
  enabled: boolean;
  top_pct: number | null;
  buckets: TrayBucket[];
  error: string | null;
}

export function buildTrayPayload(trackers: { claude: UsageTracker; codex: UsageTracker }, now: number = Date.now()): TrayProvider[] {
  return [trackers.claude, trackers.codex].map((t) => {
    const top = t.topPct();
    return {
      id: t.p.id,
      label: t.p.label,
      enabled: !!t.enabled,
      top_pct: top === 0 ? null : top,
      buckets: (t.latest?.buckets ?? []).map((b) => ({
        name: b.name,
        pct: isNum(b.pct) ? b.pct : null,
        reset_rel: b.reset_iso ? fmtRelative(b.reset_iso, now) : null,
      })),
      error: t.error ?? null,
    };
  });
}

export async function pushTray(trackers: { claude: UsageTracker; codex: UsageTracker }): Promise<void> {
  try {
    await invoke('tray_update', { providers: buildTrayPayload(trackers) });
  } catch {
    // "tray not initialized" and the like: the page works without a tray
  }
}
