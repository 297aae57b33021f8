// The usage feature's start: shared styles, one tracker per provider, chips
// for the enabled ones, and redraws when the tools' sign-in state changes.
import { claudeProvider } from './providers/claude';
import { codexProvider } from './providers/codex';
import { injectSharedStyles } from './styles';
import { UsageTracker } from './tracker';
import { isNative, isObject } from './utils';

export interface UsageTrackers {
  claude: UsageTracker;
  codex: UsageTracker;
}

declare global {
  interface Window {
    __usageTrackers?: UsageTrackers;
  }
}

/** Watches the page's CLI status reports: redraw, and fetch when a tool turns ready. */
export function followCliStatus(trackers: UsageTrackers): void {
  // Seeded with the report the page already had, so a tool that needed a
  // sign-in at start is fetched when the first report heard here says ready.
  const seen: Partial<Record<keyof UsageTrackers, string>> = {};
  const statusOf = (map: unknown, id: string): string | undefined => {
    const entry = isObject(map) ? map[id] : undefined;
    return isObject(entry) && typeof entry.status === 'string' ? entry.status : undefined;
  };
  for (const key of Object.keys(trackers) as (keyof UsageTrackers)[]) seen[key] = statusOf(window.__orvexCliStatus, trackers[key].p.id);
  window.addEventListener('orvex-cli-status', (e) => {
    const map = (e as CustomEvent).detail;
    for (const key of Object.keys(trackers) as (keyof UsageTrackers)[]) {
      const tracker = trackers[key];
      const status = statusOf(map, tracker.p.id);
      const previous = seen[key];
      seen[key] = status;
      tracker.renderChip();
      if (status === 'ready' && previous !== undefined && previous !== 'ready' && tracker.enabled) void tracker.fetchNow(false);
    }
  });
}

/** Creates and mounts the trackers once; nothing outside the desktop window. */
export function bootUsage(): UsageTrackers | null {
  if (!isNative()) return null;
  if (window.__usageTrackers) return window.__usageTrackers;
  injectSharedStyles();
  const trackers: UsageTrackers = { claude: new UsageTracker(claudeProvider), codex: new UsageTracker(codexProvider) };
  window.__usageTrackers = trackers;
  trackers.claude.mount();
  trackers.codex.mount();
  followCliStatus(trackers);
  return trackers;
}
