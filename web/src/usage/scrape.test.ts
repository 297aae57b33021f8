import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { claudeUsageLines, codexStatusLines, screen, vendors } from '../../../tests/fakes/agents/vendors.mjs';
import type { ClientMessage, MessageListener, ServerMessage, Transport } from '../terminal/protocol';
import { activeProbe, PROBE_COLS, PROBE_ROWS, type ProbeDeps } from './probe';
import { claudeProvider } from './providers/claude';
import { codexProvider } from './providers/codex';
import { createScraper, SETTLE_MS, type Scraper } from './scrape';
import { UsageTracker } from './tracker';

class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) { return this.items.has(k) ? (this.items.get(k) as string) : null; }
  setItem(k: string, v: string) { this.items.set(k, String(v)); }
  removeItem(k: string) { this.items.delete(k); }
}

const g = globalThis as Record<string, unknown>;
let now = Date.parse('2026-06-01T12:00:00Z');

beforeEach(() => {
  now = Date.parse('2026-06-01T12:00:00Z');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  g.localStorage = new MemoryStorage();
  g.window = globalThis;
  g.__orvexCliStatus = { claude: { status: 'ready' }, codex: { status: 'ready' } };
});
afterEach(() => {
  vi.useRealTimers();
  delete g.window;
  delete g.localStorage;
  delete g.__orvexCliStatus;
});

function setup() {
  const claude = new UsageTracker(claudeProvider);
  const codex = new UsageTracker(codexProvider);
  const scraper = createScraper([claude, codex], () => now);
  return { claude, codex, scraper };
}

// Feeds text the way a tool writes it: in small pieces cut anywhere, also
// inside escape sequences.
function feed(scraper: Scraper, text: string, size = 7, stream = 's1') {
  for (let i = 0; i < text.length; i += size) scraper.ingest(text.slice(i, i + size), stream);
  settle();
}

// Lets the pause after the last write pass, in which a panel is taken.
function settle() {
  now += SETTLE_MS;
  vi.advanceTimersByTime(SETTLE_MS);
}

describe('scraping terminal output', () => {
  it('adopts a Claude panel written in pieces cut mid-sequence, as a fetch would, and stores it', () => {
    const { claude, codex, scraper } = setup();
    claude.error = 'network error';
    claude.rateLimitUntil = now + 1000;
    feed(scraper, screen(claudeUsageLines({ session: 42, week: 7 })), 5);
    expect(claude.latest?.buckets.map((b) => [b.id, b.pct, b.reset_hint])).toEqual([
      ['five_hour', 42, '3pm (Europe/Berlin)'],
      ['seven_day', 7, 'Jan 5, 9am (Europe/Berlin)'],
      ['seven_day_opus', 3, 'Jan 6, 10am (Europe/Berlin)'],
    ]);
    expect([claude.passiveAt, claude.lastFetchAt, claude.error, claude.rateLimitUntil]).toEqual([now, now, null, 0]);
    expect(JSON.parse(localStorage.getItem('qv-usage-claude-cache') as string)).toMatchObject({ at: now, source: 'passive-tui', data: { buckets: expect.any(Array) } });
    expect(JSON.parse(localStorage.getItem('qv-usage-claude-history') as string)).toHaveLength(1);
    expect(scraper.buffer(claude).length).toBeLessThanOrEqual(512);
    expect(codex.latest).toBeNull();
  });

  it('adopts a second panel only after the ten-second pause', () => {
    const { claude, scraper } = setup();
    feed(scraper, screen(claudeUsageLines({ session: 42 })));
    now += 9_000;
    feed(scraper, screen(claudeUsageLines({ session: 50 })));
    expect(claude.latest?.buckets[0].pct).toBe(42);
    now += 2_000;
    feed(scraper, screen(claudeUsageLines({ session: 60 })));
    expect(claude.latest?.buckets[0].pct).toBe(60);
  });

  it('reads the Codex status panel into the Codex tracker only', () => {
    const { claude, codex, scraper } = setup();
    feed(scraper, screen(codexStatusLines({ fiveHourLeft: 80, weeklyUsed: 10 })));
    expect(codex.latest?.buckets.map((b) => b.pct)).toEqual([20, 10]);
    expect(claude.latest).toBeNull();
  });

  it('keeps the unfinished sequence of each stream apart', () => {
    const { claude, scraper } = setup();
    const text = screen(claudeUsageLines({ session: 33 }));
    // Two sessions' pieces interleaved, one of them cut after an ESC.
    for (let i = 0; i < text.length; i += 4) {
      scraper.ingest(text.slice(i, i + 4), 'a');
      if (i === 0) scraper.ingest('\x1b[', 'b');
    }
    settle();
    expect(claude.latest?.buckets[0].pct).toBe(33);
  });

  it('sets the live model from the start screen and keeps at most 8,192 characters', () => {
    const { claude, codex, scraper } = setup();
    feed(scraper, vendors.claude.scenarios.ready.start({}));
    feed(scraper, vendors.codex.scenarios.ready.start({}));
    expect(claude.liveState).toMatchObject({ model: 'Opus 4.7 (1M context)', effort: 'medium', at: now - SETTLE_MS });
    expect(codex.liveState).toMatchObject({ model: 'gpt-5.2-codex', effort: 'high' });
    feed(scraper, 'x'.repeat(20_000), 1000);
    expect(scraper.buffer(claude)).toHaveLength(8192);
  });

  it('scans a replayed scrollback like fresh output', () => {
    const { claude, scraper } = setup();
    scraper.ingest(screen(claudeUsageLines({ session: 12 })), 'page:s9');
    settle();
    expect(claude.latest?.buckets[0].pct).toBe(12);
  });
});

// A transport double that plays a terminal back end with one stand-in tool:
// a "create-tab" gets its "tab-created", typed text goes to the tool, and the
// tool's output goes to the listeners and the scraper, as the dispatcher does.
function fakeBackEnd(scraper: Scraper, vendor: 'claude' | 'codex', scenario: string, { createTab = true } = {}) {
  const listeners: MessageListener[] = [];
  const sent: ClientMessage[] = [];
  const slot: ServerMessage[] = [];
  const emit = (msg: ServerMessage) => {
    for (const l of listeners.slice()) if (l(msg) === true) return;
    slot.push(msg);
    if (msg.type === 'output' && typeof msg.data === 'string') scraper.ingest(msg.data, `page:${msg.sessionId}`);
  };
  const tool = vendors[vendor].scenarios[scenario];
  const out = (data: string) => emit({ type: 'output', sessionId: 'p1', data });
  const transport = {
    _handlers: { message: null, open: null, close: null },
    addMessageListener(l: MessageListener) {
      listeners.push(l);
      return () => listeners.splice(listeners.indexOf(l), 1);
    },
    send(msg: ClientMessage) {
      sent.push(msg);
      if (msg.type === 'create-tab' && createTab) queueMicrotask(() => emit({ type: 'tab-created', sessionId: 'p1', title: msg.title as string }));
      if (msg.type === 'input' && msg.data === `${vendor}\r`) out(tool.start({}));
      else if (msg.type === 'input' && typeof msg.data === 'string' && msg.data.startsWith('/')) out(tool.onTurn(msg.data.trim(), { vendor }));
    },
  } as unknown as Transport;
  return { transport, sent, slot, listeners };
}

function virtualClock(): ProbeDeps & { transportOf: (t: Transport) => ProbeDeps } {
  const deps = {
    transport: () => undefined as Transport | undefined,
    sleep: async (ms: number) => {
      now += ms;
      vi.advanceTimersByTime(ms);
      await Promise.resolve();
    },
    now: () => now,
    transportOf(t: Transport) {
      return { ...deps, transport: () => t };
    },
  };
  return deps;
}

describe('hidden probe', () => {
  it.each([
    ['claude', '/usage\r', (t: UsageTracker) => t.latest?.buckets[0].pct, 42],
    ['codex', '/status\r', (t: UsageTracker) => t.latest?.buckets[0].pct, 20],
  ] as const)('%s: opens a hidden tab, launches the tool, asks for its panel once ready, and closes the tab', async (vendor, slash, read, pct) => {
    const { claude, codex, scraper } = setup();
    const tracker = vendor === 'claude' ? claude : codex;
    const back = fakeBackEnd(scraper, vendor, 'ready');
    const started = now;
    await activeProbe(tracker, virtualClock().transportOf(back.transport));
    expect(read(tracker)).toBe(pct);
    const create = back.sent[0];
    expect(create).toMatchObject({ type: 'create-tab', cols: PROBE_COLS, rows: PROBE_ROWS });
    expect(create.title).toBe(`__orvex_probe__${vendor}-${started.toString(36)}`);
    expect(back.sent.slice(1)).toEqual([
      { type: 'input', sessionId: 'p1', data: `${vendor}\r` },
      { type: 'input', sessionId: 'p1', data: slash },
      { type: 'input', sessionId: 'p1', data: '\x03\x04' },
      { type: 'close-tab', sessionId: 'p1' },
    ]);
    // The reply went on to the page, and the probe left nothing in the list.
    expect(back.slot.some((m) => m.type === 'tab-created')).toBe(true);
    expect(back.listeners).toHaveLength(0);
    expect(tracker._probeInflight).toBe(false);
  });

  it.each(['never-ready', 'first-run', 'trust'])('types no slash command into a tool showing %s, and closes its tab', async (scenario) => {
    const { claude, scraper } = setup();
    const back = fakeBackEnd(scraper, 'claude', scenario);
    await activeProbe(claude, virtualClock().transportOf(back.transport));
    expect(back.sent.map((m) => m.data ?? m.type)).toEqual(['create-tab', 'claude\r', '\x03\x04', 'close-tab']);
  });

  it('ends after five seconds when no tab comes, and closes one that comes late', async () => {
    const { claude, scraper } = setup();
    const back = fakeBackEnd(scraper, 'claude', 'ready', { createTab: false });
    const started = now;
    await activeProbe(claude, virtualClock().transportOf(back.transport));
    expect(now - started).toBeGreaterThanOrEqual(5000);
    expect(now - started).toBeLessThan(6000);
    expect(back.sent.map((m) => m.type)).toEqual(['create-tab']);
    expect(claude._probeInflight).toBe(false);
    for (const l of back.listeners.slice()) l({ type: 'tab-created', sessionId: 'late', title: back.sent[0].title as string });
    expect(back.sent.at(-1)).toEqual({ type: 'close-tab', sessionId: 'late' });
  });

  it('ignores another feature\'s tab and lets its reply through', async () => {
    const { claude, scraper } = setup();
    const back = fakeBackEnd(scraper, 'claude', 'ready');
    const other: ServerMessage[] = [];
    back.transport.addMessageListener((m) => {
      if (m.type === 'tab-created') other.push(m);
    });
    const probe = activeProbe(claude, virtualClock().transportOf(back.transport));
    for (const l of back.listeners.slice()) l({ type: 'tab-created', sessionId: 'team-1', title: 'team worker' });
    await probe;
    expect(back.sent.filter((m) => m.sessionId === 'team-1')).toEqual([]);
    expect(other.map((m) => m.sessionId)).toContain('p1');
  });

  it.each([
    ['the tool is not signed in', { claude: { status: 'needs_auth' } }, true],
    ['there is no status yet', {}, true],
    ['there is no transport', { claude: { status: 'ready' } }, false],
  ])('starts nothing when %s', async (_name, status, withTransport) => {
    g.__orvexCliStatus = status;
    const { claude, scraper } = setup();
    const back = fakeBackEnd(scraper, 'claude', 'ready');
    const clock = virtualClock();
    await activeProbe(claude, withTransport ? clock.transportOf(back.transport) : clock);
    expect(back.sent).toEqual([]);
  });

  it('runs one probe per tracker at a time', async () => {
    const { claude, scraper } = setup();
    const back = fakeBackEnd(scraper, 'claude', 'ready');
    const deps = virtualClock().transportOf(back.transport);
    await Promise.all([activeProbe(claude, deps), activeProbe(claude, deps)]);
    expect(back.sent.filter((m) => m.type === 'create-tab')).toHaveLength(1);
  });
});

describe('probe timers', () => {
  beforeEach(() => {
    vi.useRealTimers();
    vi.useFakeTimers({ now });
  });

  it('probe 15 s after start, then hourly while no recent panel; none after the tracker is turned off', () => {
    const { claude } = setup();
    const probe = vi.fn(async () => {});
    claude.activeProbe = probe;
    claude.enabled = true;
    claude.armProbeTimers();
    vi.advanceTimersByTime(15_000);
    expect(probe).toHaveBeenCalledTimes(1);
    claude.passiveAt = Date.now();
    vi.advanceTimersByTime(60 * 60_000);
    expect(probe).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60 * 60_000);
    expect(probe).toHaveBeenCalledTimes(2);
    claude.setEnabled(false);
    vi.advanceTimersByTime(5 * 60 * 60_000);
    expect(probe).toHaveBeenCalledTimes(2);
  });
});
