// One usage tracker per provider: it polls, keeps and caches the last reading,
// records the history, sends threshold notices, and owns the toolbar chip and
// its popover. The rules each of those follow live in the modules below.
import { readStored, writeStored } from '../terminal/local-store';
import { pageStyle } from '../workspace/page-helpers';
import { buildTitle, chipView, ERROR_LABELS, errorHint } from './chip';
import { appendSample, forecastFromHistory, makeSample, type Forecast } from './history';
import { classifyError, errorText, fixedPollSeconds, MINUTE, rateLimitBackoffMs, smartDelayMs, type ErrorKind } from './polling';
import { creditsHtml, placePopover, popoverBodyHtml, POPOVER_WIDTH, rowHtml } from './popover';
import { checkThresholds } from './thresholds';
import {
  escapeHtml,
  invoke,
  isNative,
  isNum,
  isObject,
  loadJSON,
  saveJSON,
  shouldFlash,
  type Account,
  type Bucket,
  type CliStatus,
  type Credits,
  type LiveState,
  type NormalizedUsage,
  type UsageProvider,
  type UsageSnapshot,
} from './utils';

export * from './chip';
export * from './history';
export * from './polling';
export * from './popover';
export * from './thresholds';

const RESUME_FETCH_AFTER_MS = 30 * MINUTE;
const POPOVER_FETCH_AFTER_MS = 15 * MINUTE;

interface CacheRecord {
  at?: number;
  data?: NormalizedUsage;
  account?: Account | null;
  source?: string;
}

function isUsage(v: unknown): v is NormalizedUsage {
  return isObject(v) && Array.isArray(v.buckets);
}

export class UsageTracker {
  p: UsageProvider;
  chip: HTMLElement | null = null;
  popover: HTMLElement | null = null;
  latest: NormalizedUsage | null = null;
  account: Account | null = null;
  liveState: LiveState | null = null;
  error: string | null = null;
  showDetail = false;
  pollTimer: ReturnType<typeof setTimeout> | null = null;
  inflight = false;
  enabled: boolean;
  lastFetchAt = 0;
  rateLimitUntil = 0;
  rateLimitStreak = 0;
  passiveAt = 0;
  /** The hourly and first probe timers of the panel scraping, when it runs. */
  _probeTimer: ReturnType<typeof setInterval> | null = null;
  _probeFirstTimer: ReturnType<typeof setTimeout> | null = null;
  /** A hidden probe of this tracker runs. */
  _probeInflight = false;
  /** Set by the panel scraping: runs one hidden probe. */
  activeProbe: (() => Promise<void>) | null = null;
  /** A blurred window polls nothing, also when a running fetch ends meanwhile. */
  private windowBlurred = false;
  private mounted = false;

  constructor(provider: UsageProvider) {
    this.p = provider;
    this.enabled = readStored(this.lsKey('enabled')) === '1';
  }

  lsKey(suffix: string): string {
    return `qv-usage-${this.p.id}-${suffix}`;
  }

  mount(): void {
    if (!isNative() || this.mounted) return;
    this.mounted = true;
    if (typeof document !== 'undefined') pageStyle(`cu-styles-${this.p.id}`).textContent = this.p.css;
    this.ensureChip();
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener('blur', () => {
        this.windowBlurred = true;
        this.pause();
      });
      window.addEventListener('focus', () => {
        this.windowBlurred = false;
        if (this.enabled) this.resume();
      });
      window.addEventListener('resize', () => {
        if (this.popover?.classList.contains('open')) this.positionPopover();
      });
    }
    if (typeof document !== 'undefined') {
      // Seen on the way down, so the other provider's chip (which keeps its
      // click to itself) still closes this popover.
      document.addEventListener(
        'click',
        (e) => {
          if (!this.popover?.classList.contains('open')) return;
          const target = e.target as Node | null;
          if (target && (this.popover.contains(target) || this.chip?.contains(target))) return;
          this.closePopover();
        },
        true,
      );
    }
    if (this.enabled) this.start();
  }

  setEnabled(on: boolean): void {
    this.enabled = !!on;
    writeStored(this.lsKey('enabled'), on ? '1' : '0');
    this.ensureChip();
    if (on) this.start();
    else {
      this.stop();
      this.clearProbeTimers();
    }
  }

  start(): void {
    if (!this.enabled) return;
    void this.fetchNow(false);
    this.armProbeTimers();
  }

  stop(): void {
    if (this.pollTimer) clearTimeout(this.pollTimer);
    this.pollTimer = null;
  }

  pause(): void {
    this.stop();
  }

  resume(): void {
    if (!this.enabled) return;
    // A rate-limit back-off is waited out even after a long absence.
    const now = Date.now();
    if (now - this.lastFetchAt > RESUME_FETCH_AFTER_MS && this.rateLimitUntil <= now) void this.fetchNow(false);
    else this.scheduleNext();
  }

  scheduleNext(): void {
    if (!this.enabled) return;
    this.stop();
    if (this.windowBlurred) return;
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      void this.fetchNow(false);
    }, this.nextDelayMs);
  }

  get nextDelayMs(): number {
    const now = Date.now();
    if (this.rateLimitUntil > now) return Math.max(1000, this.rateLimitUntil - now);
    if (readStored('qv-usage-poll-mode') === 'fixed') return fixedPollSeconds(readStored('qv-usage-poll-sec')) * 1000;
    return smartDelayMs(this.topPct());
  }

  topPct(): number {
    let top = 0;
    for (const b of this.latest?.buckets ?? []) if (isNum(b.pct) && b.pct > top) top = b.pct;
    return top;
  }

  classifyError(error: unknown): ErrorKind {
    return classifyError(error);
  }

  /** This tool's entry of the page's CLI status map, when there is one. */
  cliStatus(): CliStatus | null {
    const map = typeof window !== 'undefined' ? window.__orvexCliStatus : undefined;
    const entry = isObject(map) ? map[this.p.id] : undefined;
    return isObject(entry) && typeof entry.status === 'string' ? (entry as unknown as CliStatus) : null;
  }

  async fetchNow(userInitiated = false): Promise<void> {
    if (this.inflight || !isNative()) return;
    const cli = this.cliStatus();
    if (cli && cli.status !== 'ready' && !userInitiated) {
      // Nothing is loading: a new chip must not spin on.
      this.chip?.classList.remove('loading');
      this.renderChip();
      return;
    }
    this.inflight = true;
    this.chip?.classList.add('loading');
    if (userInitiated) this.refreshButton()?.classList.add('spin');
    try {
      const snapshot = await invoke<UsageSnapshot>(this.p.invokeUsage);
      this.latest = this.p.normalize(snapshot);
      this.error = null;
      this.lastFetchAt = Date.now();
      this.rateLimitUntil = 0;
      this.rateLimitStreak = 0;
      if (this.p.invokeAccount) {
        try {
          const answer = await invoke<unknown>(this.p.invokeAccount);
          const enriched = await this.p.enrichAccount(isObject(answer) ? { ...answer } : {});
          this.account = this.p.keepAccountFields(enriched);
        } catch {
          // the plan line keeps the last account
        }
      }
      saveJSON(this.lsKey('cache'), { at: this.lastFetchAt, data: this.latest, account: this.account });
      this.recordHistory();
      void this.maybeNotify();
    } catch (err) {
      this.error = errorText(err);
      if (classifyError(this.error) === 'rate_limit') {
        this.rateLimitStreak += 1;
        this.rateLimitUntil = Date.now() + rateLimitBackoffMs(this.rateLimitStreak);
      }
    } finally {
      this.inflight = false;
      this.renderChip();
      if (this.popover?.classList.contains('open')) this.renderPopover();
      this.chip?.classList.remove('loading');
      this.refreshButton()?.classList.remove('spin');
      this.scheduleNext();
    }
  }

  /** Clears and re-arms the hidden-probe timers when the panel scraping is installed. */
  armProbeTimers(): void {
    this.clearProbeTimers();
    if (!this.activeProbe) return;
    const ready = () => this.cliStatus()?.status === 'ready';
    this._probeTimer = setInterval(() => {
      if (ready() && (!this.passiveAt || Date.now() - this.passiveAt > 60 * MINUTE)) void this.activeProbe?.();
    }, 60 * MINUTE);
    this._probeFirstTimer = setTimeout(() => {
      if (ready() && !this.passiveAt) void this.activeProbe?.();
    }, 15_000);
  }

  clearProbeTimers(): void {
    if (this._probeTimer) clearInterval(this._probeTimer);
    if (this._probeFirstTimer) clearTimeout(this._probeFirstTimer);
    this._probeTimer = null;
    this._probeFirstTimer = null;
  }

  // --- history and notices -------------------------------------------------

  recordHistory(): void {
    const sample = makeSample(Date.now(), this.topPct(), this.latest?.buckets ?? []);
    saveJSON(this.lsKey('history'), appendSample(loadJSON<unknown>(this.lsKey('history'), []), sample));
  }

  forecastBucket(bucketId: string, resetIso: string | null): Forecast | null {
    return forecastFromHistory(loadJSON<unknown>(this.lsKey('history'), []), bucketId, resetIso, Date.now());
  }

  async maybeNotify(): Promise<void> {
    if (readStored('qv-usage-notify') === '0') return;
    const { state, notices } = checkThresholds(
      loadJSON<unknown>(this.lsKey('thresholds'), {}),
      this.latest?.buckets ?? [],
      this.p.label,
      Date.now(),
    );
    // Stored before sending, so a second reading during a slow permission
    // prompt does not announce the same threshold again.
    saveJSON(this.lsKey('thresholds'), state);
    for (const n of notices) await this.sendNotification(n.title, n.body);
  }

  async sendNotification(title: string, body: string): Promise<void> {
    try {
      let granted = (await invoke<unknown>('plugin:notification|is_permission_granted')) === true;
      if (!granted) granted = (await invoke<unknown>('plugin:notification|request_permission')) === 'granted';
      if (granted) await invoke('plugin:notification|notify', { options: { title, body } });
    } catch {
      // notifications are a courtesy: nothing is retried
    }
  }

  // --- chip ----------------------------------------------------------------

  private statusArea(): Element | null {
    return typeof document === 'undefined' ? null : document.querySelector('.toolbar .status');
  }

  private loadCache(): boolean {
    const cache = loadJSON<CacheRecord | null>(this.lsKey('cache'), null);
    if (!isObject(cache) || !isUsage(cache.data)) return false;
    this.latest = cache.data;
    this.account = this.p.keepAccountFields(isObject(cache.account) ? cache.account : null);
    this.lastFetchAt = isNum(cache.at) ? cache.at : 0;
    return true;
  }

  ensureChip(): void {
    const area = this.statusArea();
    if (!area) return;
    if (this.enabled && !this.chip) {
      const chip = document.createElement('div');
      chip.className = 'cu-chip loading';
      chip.id = `cu-chip-${this.p.id}`;
      chip.dataset.provider = this.p.id;
      chip.dataset.level = 'dim';
      chip.title = `${this.p.label} usage (community)`;
      chip.innerHTML = `<span class="cu-tag">${this.p.icon || escapeHtml(this.p.short)}</span><span class="cu-label">—</span>`;
      chip.addEventListener('click', (e) => this.togglePopover(e));
      area.insertBefore(chip, area.firstChild);
      this.chip = chip;
      const cached = this.loadCache();
      const status = this.cliStatus()?.status;
      if (cached || status === 'needs_auth' || status === 'not_installed') this.renderChip();
    } else if (!this.enabled && this.chip) {
      this.closePopover();
      this.removeChip();
    }
  }

  private removeChip(): void {
    this.chip?.remove();
    this.chip = null;
  }

  renderChip(): void {
    const view = chipView({
      provider: this.p,
      cli: this.cliStatus(),
      error: this.error,
      latest: this.latest,
      topPct: this.topPct(),
      lastFetchAt: this.lastFetchAt,
      rateLimitUntil: this.rateLimitUntil,
      now: Date.now(),
    });
    if (view.kind === 'remove') {
      this.closePopover();
      this.removeChip();
      return;
    }
    if (!this.chip && this.enabled) {
      this.ensureChip();
      if (this.chip) this.renderChip();
      return;
    }
    const chip = this.chip;
    if (!chip) return;
    const previous = chip.dataset.level;
    chip.dataset.level = view.level;
    chip.title = view.title;
    const label = chip.querySelector('.cu-label');
    if (label) label.textContent = view.label;
    // A chip made anew while the tool is not ready has no fetch coming to end its spin.
    const cli = this.cliStatus();
    if (!this.inflight && cli && cli.status !== 'ready') chip.classList.remove('loading');
    if (view.flash && shouldFlash(previous, view.level)) {
      chip.classList.remove('threshold-flash');
      void chip.offsetWidth;
      chip.classList.add('threshold-flash');
      setTimeout(() => chip.classList.remove('threshold-flash'), 1000);
    }
  }

  buildTitle(): string {
    return buildTitle(this.p, this.latest);
  }

  errorLabel(kind: ErrorKind): string {
    return ERROR_LABELS[kind];
  }

  errorHint(kind: ErrorKind): string {
    return errorHint(kind, { provider: this.p, error: this.error, rateLimitUntil: this.rateLimitUntil, now: Date.now() });
  }

  // --- popover -------------------------------------------------------------

  private refreshButton(): HTMLElement | null {
    return (this.popover?.querySelector('.cu-btn-refresh') as HTMLElement | null) ?? null;
  }

  togglePopover(event?: Event): void {
    event?.stopPropagation();
    if (!this.popover) this.createPopover();
    const pop = this.popover as HTMLElement;
    if (pop.classList.contains('open')) {
      this.closePopover();
      return;
    }
    this.renderPopover();
    pop.classList.add('open');
    this.positionPopover();
    requestAnimationFrame(() => this.positionPopover());
    if (Date.now() - this.lastFetchAt > POPOVER_FETCH_AFTER_MS) void this.fetchNow(false);
  }

  closePopover(): void {
    this.popover?.classList.remove('open');
  }

  createPopover(): void {
    const p = this.p;
    this.showDetail = readStored(this.lsKey('detail')) === '1';
    const pop = document.createElement('div');
    pop.className = 'cu-popover';
    pop.id = `cu-popover-${p.id}`;
    pop.dataset.provider = p.id;
    pop.innerHTML =
      `<div class="cu-head"><span class="cu-title">${escapeHtml(p.label)} usage</span><span class="cu-badge">Community</span>` +
      `<span class="cu-head-btns"><button type="button" class="cu-btn cu-btn-detail${this.showDetail ? ' active' : ''}" title="Toggle detail">⋯</button>` +
      `<button type="button" class="cu-btn cu-btn-refresh" title="Refresh now">⟳</button></span></div>` +
      `<div class="cu-plan"></div><div class="cu-body"></div>` +
      `<div class="cu-footer">Usage aggregates across <b>all</b> your ${escapeHtml(p.label)} sessions.<br>` +
      `Unofficial · community · <code>${escapeHtml(p.endpointNote)}</code>. Source: ` +
      `<a href="${escapeHtml(p.docsUrl)}" target="_blank" rel="noopener noreferrer">${escapeHtml(p.docsLabel)}</a>.</div>`;
    const detail = pop.querySelector('.cu-btn-detail') as HTMLElement;
    const refresh = pop.querySelector('.cu-btn-refresh') as HTMLElement;
    refresh.addEventListener('click', () => void this.fetchNow(true));
    detail.addEventListener('click', () => {
      this.showDetail = !this.showDetail;
      detail.classList.toggle('active', this.showDetail);
      writeStored(this.lsKey('detail'), this.showDetail ? '1' : '0');
      this.renderPopover();
    });
    pop.addEventListener('click', (e) => {
      const retry = (e.target as Element | null)?.closest?.('.cu-retry');
      if (!retry) return;
      e.preventDefault();
      refresh.click();
    });
    document.body.appendChild(pop);
    this.popover = pop;
  }

  positionPopover(): void {
    const pop = this.popover;
    if (!pop || !this.chip) return;
    const r = this.chip.getBoundingClientRect();
    pop.style.maxHeight = '';
    // Natural height with the borders, as max-height counts them.
    const natural = pop.scrollHeight + pop.offsetHeight - pop.clientHeight;
    const place = placePopover(r, pop.offsetWidth || POPOVER_WIDTH, natural, window.innerWidth, window.innerHeight);
    pop.style.maxHeight = `${place.maxHeight}px`;
    pop.style.left = `${place.left}px`;
    pop.style.top = `${place.top}px`;
  }

  renderPopover(): void {
    const pop = this.popover;
    if (!pop) return;
    const plan = pop.querySelector('.cu-plan');
    const body = pop.querySelector('.cu-body');
    const line = this.p.planFormat(this.account, this.liveState);
    if (plan) {
      plan.innerHTML = line
        ? `<span class="cu-plan-pill">${escapeHtml(line.label)}</span><span class="cu-plan-note">${escapeHtml(line.note)}</span>`
        : '';
    }
    if (body) {
      body.innerHTML = popoverBodyHtml({
        provider: this.p,
        latest: this.latest,
        error: this.error,
        detail: this.showDetail,
        lastFetchAt: this.lastFetchAt,
        passiveAt: this.passiveAt,
        history: loadJSON<unknown>(this.lsKey('history'), []),
        now: Date.now(),
      });
    }
    // New content changes the height the popover may take.
    if (pop.classList.contains('open')) this.positionPopover();
  }

  renderRow(bucket: Bucket): string {
    return rowHtml(bucket, this.p.displayMode, this.showDetail, Date.now());
  }

  renderCredits(credits: Credits): string {
    return creditsHtml(credits, this.p.displayMode);
  }
}
