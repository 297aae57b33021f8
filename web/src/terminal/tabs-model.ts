// Pure rules of the tab list: merging a server list, hidden probe tabs, the
// neighbour to show after a close, and the reconnect back-off.
import { parseStoredList } from './local-store';
import type { TabRecord } from './protocol';

export const PROBE_PREFIX = '__orvex_probe__';

/** A tab of the page is a session record as the transports list it. */
export type Tab = TabRecord;

/** A usage-probe tab: never shown unless asked for, never active on its own. */
export function isProbeTitle(title: unknown): boolean {
  return typeof title === 'string' && title.startsWith(PROBE_PREFIX);
}

/**
 * Takes over `alive` of known tabs, drops known tabs the list lacks and
 * appends unknown ones, keeping the page's order.
 */
export function mergeTabList(tabs: Tab[], listed: TabRecord[]): Tab[] {
  const byId = new Map(listed.map((t) => [t.id, t]));
  const merged: Tab[] = [];
  for (const tab of tabs) {
    const l = byId.get(tab.id);
    if (l) merged.push({ ...tab, alive: !!l.alive });
  }
  const known = new Set(tabs.map((t) => t.id));
  for (const l of listed) {
    if (!known.has(l.id)) merged.push({ id: l.id, title: l.title, alive: !!l.alive });
  }
  return merged;
}

/** The first tab that may become active without the user asking for it. */
export function firstUserTab(tabs: Tab[]): Tab | null {
  return tabs.find((t) => !isProbeTitle(t.title)) ?? null;
}

/** The tab to show when `id` closes: the next one, else the one before (probe tabs skipped). */
export function neighbourAfterClose(tabs: Tab[], id: string): string | null {
  const i = tabs.findIndex((t) => t.id === id);
  if (i < 0) return null;
  for (let j = i + 1; j < tabs.length; j++) if (!isProbeTitle(tabs[j].title)) return tabs[j].id;
  for (let j = i - 1; j >= 0; j--) if (!isProbeTitle(tabs[j].title)) return tabs[j].id;
  return null;
}

/**
 * Whether an "attached" answer for `id` may make it the active tab. Answers
 * come back in the order the page asked, so one for a tab the user has since
 * left (the page asked to show `lastAskedToShow` after it) is stale: taking it
 * would flip the view back, and a relative switch pressed meanwhile would
 * start from the wrong tab. An answer nobody asked for is taken as it comes.
 */
export function takesAttachedAnswer(id: string, activeTabId: string | null, lastAskedToShow: string | null): boolean {
  return id === activeTabId || lastAskedToShow === null || lastAskedToShow === id;
}

/** Reads the stored tab list; unreadable JSON is an empty list. */
export function parseStoredTabs(text: string | null): Tab[] {
  return parseStoredList(text)
    .filter((t) => typeof t.id === 'string')
    .map((t) => ({ id: t.id as string, title: typeof t.title === 'string' ? t.title : '', alive: t.alive !== false }));
}

/** Delay before reconnecting after the `closeCount`-th close. */
export function reconnectDelay(closeCount: number, native: boolean): number {
  if (!native) return 3000;
  return Math.min(2000, 500 + 300 * closeCount);
}
