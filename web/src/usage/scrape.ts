// Reading the tools' own panels and banners out of terminal output: every
// piece that reaches the page is cleaned and appended to each tracker's
// buffer; a banner sets the tracker's live model and effort, a usage panel
// stands in for a fetch (a "passive" reading that costs the provider nothing).
import { ansiTextStream, type AnsiTextStream } from '../terminal/ansi-text';
import { getBridge } from '../terminal/bridge';
import type { UsageTracker } from './tracker';
import { saveJSON } from './utils';

export const BUFFER_CHARS = 8192;
export const KEEP_AFTER_ADOPTION = 512;
export const ADOPTION_PAUSE_MS = 10_000;
// A panel comes in many writes: it is read once the output has been quiet
// this long, so its later blocks are not cut off by adopting the first ones.
export const SETTLE_MS = 250;
// Streams whose unfinished sequence is held; a stream is one session as
// seen through one channel. Old ones are dropped past this count.
const MAX_STREAMS = 64;

export interface Scraper {
  /** One piece of output; `stream` names where it came from, so a sequence cut at its end is joined with the next piece of the same stream. */
  ingest(text: string, stream?: string): void;
  buffer(tracker: UsageTracker): string;
}

/** Takes a panel reading as the tracker's data, as a successful fetch would. */
export function adoptPanel(tracker: UsageTracker, reading: { buckets: unknown[]; credits: unknown }, now: number): void {
  tracker.latest = { buckets: reading.buckets as never, credits: (reading.credits ?? null) as never };
  tracker.lastFetchAt = now;
  tracker.passiveAt = now;
  tracker.error = null;
  tracker.rateLimitUntil = 0;
  tracker.rateLimitStreak = 0;
  saveJSON(tracker.lsKey('cache'), { at: now, data: tracker.latest, account: tracker.account, source: 'passive-tui' });
  tracker.recordHistory();
  tracker.renderChip();
  if (tracker.popover?.classList.contains('open')) tracker.renderPopover();
}

export function createScraper(trackers: UsageTracker[], clock: () => number = Date.now): Scraper {
  const buffers = new Map<UsageTracker, string>();
  const streams = new Map<string, AnsiTextStream>();
  const settling = new Map<UsageTracker, ReturnType<typeof setTimeout>>();

  function clean(text: string, stream: string): string {
    let s = streams.get(stream);
    if (s) streams.delete(stream);
    else s = ansiTextStream();
    streams.set(stream, s);
    if (streams.size > MAX_STREAMS) streams.delete(streams.keys().next().value as string);
    return s.push(text);
  }

  function scan(tracker: UsageTracker, piece: string): void {
    let buf = (buffers.get(tracker) ?? '') + piece;
    if (buf.length > BUFFER_CHARS) buf = buf.slice(-BUFFER_CHARS);
    buffers.set(tracker, buf);
    const now = clock();
    const banner = tracker.p.scanBanner?.(buf) ?? null;
    if (banner) {
      const before = tracker.liveState;
      tracker.liveState = { model: banner.model, effort: banner.effort, at: now };
      if (!before || before.model !== banner.model || before.effort !== banner.effort) {
        tracker.renderChip();
        if (tracker.popover?.classList.contains('open')) tracker.renderPopover();
      }
    }
    if (!paused(tracker, now) && tracker.p.scanUsagePanel?.(buf)?.buckets.length) {
      const timer = settling.get(tracker);
      if (timer) clearTimeout(timer);
      settling.set(tracker, setTimeout(() => adopt(tracker), SETTLE_MS));
    }
  }

  function paused(tracker: UsageTracker, now: number): boolean {
    return !!tracker.passiveAt && now - tracker.passiveAt < ADOPTION_PAUSE_MS;
  }

  function adopt(tracker: UsageTracker): void {
    settling.delete(tracker);
    const now = clock();
    const buf = buffers.get(tracker) ?? '';
    const panel = tracker.p.scanUsagePanel?.(buf) ?? null;
    if (!panel || !panel.buckets.length || paused(tracker, now)) return;
    adoptPanel(tracker, panel, now);
    // The same panel is not read again from what stays.
    buffers.set(tracker, buf.slice(-KEEP_AFTER_ADOPTION));
  }

  return {
    ingest(text, stream = '') {
      if (typeof text !== 'string' || text === '') return;
      const piece = clean(text, stream);
      if (!piece) return;
      for (const tracker of trackers) scan(tracker, piece);
    },
    buffer: (tracker) => buffers.get(tracker) ?? '',
  };
}

/**
 * Feeds the scraper from the page's dispatcher (through the window global)
 * and from the native output event. Under the native transport a piece can
 * come both ways; each way keeps its own unfinished sequences.
 */
export function installScraping(scraper: Scraper): void {
  window.__usageIngestPtyOutput = (data, sessionId) => scraper.ingest(data, `page:${sessionId ?? ''}`);
  const bridge = getBridge();
  try {
    void bridge?.event
      .listen<{ sessionId?: string; data?: string }>('pty-output', (e) => {
        const p = e.payload;
        if (p && typeof p.data === 'string') scraper.ingest(p.data, `native:${p.sessionId ?? ''}`);
      })
      .catch(() => {});
  } catch {
    // the page's own feed is enough
  }
}

const SUBSCRIBE_CHECK_MS = 200;
const SUBSCRIBE_CHECKS = 50;

/** Asks once for output of every session, as soon as the transport exists. */
export function subscribeAll(): void {
  if (window.transport) {
    window.transport.send({ type: 'subscribe-all' });
    return;
  }
  let checks = 0;
  const timer = setInterval(() => {
    checks += 1;
    if (window.transport) {
      clearInterval(timer);
      window.transport.send({ type: 'subscribe-all' });
    } else if (checks >= SUBSCRIBE_CHECKS) clearInterval(timer);
  }, SUBSCRIBE_CHECK_MS);
}
