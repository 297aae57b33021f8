// The usage feature's start: shared styles, one tracker per provider, chips
// for the enabled ones, the tray feed, the output scraping and its probes,
// redraws when the tools' sign-in state changes, and the settings section.
import { claudeProvider } from './providers/claude';
import { codexProvider } from './providers/codex';
import { injectSharedStyles } from './styles';
import { UsageTracker } from './tracker';
import { getBridge } from '../terminal/bridge';
import { activeProbe } from './probe';
import { createScraper, installScraping, subscribeAll } from './scrape';
import { injectSettingsSection } from './settings';
import { pushTray } from './tray';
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

/** Every fetch and every switch of a tracker is followed by a tray update. */
function feedTray(trackers: UsageTrackers): void {
  for (const tracker of [trackers.claude, trackers.codex]) {
    const fetchNow = tracker.fetchNow.bind(tracker);
    const setEnabled = tracker.setEnabled.bind(tracker);
    tracker.fetchNow = async (userInitiated = false) => {
      await fetchNow(userInitiated);
      await pushTray(trackers);
    };
    tracker.setEnabled = (on) => {
      setEnabled(on);
      void pushTray(trackers);
    };
  }
}

function listenToTray(trackers: UsageTrackers): void {
  const bridge = getBridge();
  const listen = (name: string, cb: () => void) => {
    try {
      void bridge?.event.listen(name, cb).catch(() => {});
    } catch {
      // the page works without a tray
    }
  };
  listen('cu-tray-refresh', () => {
    for (const t of [trackers.claude, trackers.codex]) if (t.enabled) void t.fetchNow(true);
  });
  listen('cu-tray-open-settings', () => document.getElementById('settings-modal')?.classList.add('open'));
}

/** The section is added again whenever the dialog opens (its own guard keeps it single). */
function keepSettingsSection(trackers: UsageTrackers): void {
  injectSettingsSection(trackers);
  new MutationObserver(() => {
    if (document.querySelector('.settings-modal.open')) injectSettingsSection(trackers);
  }).observe(document.body, { attributes: true, attributeFilter: ['class'], subtree: true });
}

/** Creates and mounts the trackers once; nothing outside the desktop window. */
export function bootUsage(): UsageTrackers | null {
  if (!isNative()) return null;
  if (window.__usageTrackers) return window.__usageTrackers;
  injectSharedStyles();
  const trackers: UsageTrackers = { claude: new UsageTracker(claudeProvider), codex: new UsageTracker(codexProvider) };
  window.__usageTrackers = trackers;
  feedTray(trackers);
  for (const t of [trackers.claude, trackers.codex]) t.activeProbe = () => activeProbe(t);
  trackers.claude.mount();
  trackers.codex.mount();
  void pushTray(trackers);
  listenToTray(trackers);
  installScraping(createScraper([trackers.claude, trackers.codex]));
  subscribeAll();
  followCliStatus(trackers);
  keepSettingsSection(trackers);
  return trackers;
}
