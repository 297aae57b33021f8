// The page-wide notice, one element at the bottom centre. A routine notice
// replaces the one before it, but a failure stays readable: what comes while
// it is up waits for it instead of covering it, and a failure the user must
// decide on stays until dismissed.

export interface NoticeOptions {
  /** Reports something that went wrong: shown long enough to read, never covered by a routine notice. */
  failure?: boolean;
  /** Stays until the user closes it (a failure that asks for a decision). */
  untilDismissed?: boolean;
}

export interface Notice {
  text: string;
  failure: boolean;
  untilDismissed: boolean;
}

export interface NoticeQueue {
  current: Notice | null;
  waiting: Notice[];
}

const ROUTINE_MS = 2500;
const FAILURE_MIN_MS = 6000;
/** Reading pace for a failure's text: about fifteen characters a second. */
const FAILURE_MS_PER_CHAR = 1000 / 15;

/** How long a notice stays up; null while it waits to be dismissed. */
export function noticeDuration(notice: Notice): number | null {
  if (notice.untilDismissed) return null;
  if (!notice.failure) return ROUTINE_MS;
  return Math.max(FAILURE_MIN_MS, Math.round(notice.text.length * FAILURE_MS_PER_CHAR));
}

/** Rank on screen: a routine notice, a failure, a failure to dismiss. A notice replaces one of lower rank, or of its own unless both wait to be dismissed, and waits behind a higher one. */
const rank = (notice: Notice | null) => (!notice ? -1 : notice.untilDismissed ? 2 : notice.failure ? 1 : 0);

/** The queue after a new notice arrives. Of the routine notices waiting only the newest is kept: the older ones are stale by the time the failure goes. */
export function noticeArrived(queue: NoticeQueue, notice: Notice): NoticeQueue {
  const replaces = rank(notice) > rank(queue.current) || (rank(notice) === rank(queue.current) && rank(notice) < 2);
  if (replaces) return { current: notice, waiting: queue.waiting };
  const waiting = rank(notice) > 0 ? queue.waiting : queue.waiting.filter((n) => rank(n) > 0);
  return { current: queue.current, waiting: [...waiting, notice] };
}

/** The queue after the notice on screen has run its time or was dismissed. */
export function noticeEnded(queue: NoticeQueue): NoticeQueue {
  const [next = null, ...rest] = queue.waiting;
  return { current: next, waiting: rest };
}

let queue: NoticeQueue = { current: null, waiting: [] };
let failureTimer: ReturnType<typeof setTimeout> | null = null;

function endCurrent(): void {
  queue = noticeEnded(queue);
  render();
}

function render(): void {
  if (failureTimer) clearTimeout(failureTimer);
  failureTimer = null;
  const el = document.getElementById('toast');
  if (!el) return;
  const notice = queue.current;
  if (!notice) {
    el.classList.remove('show');
    return;
  }
  el.replaceChildren();
  const text = document.createElement('span');
  text.className = 'toast-text';
  text.textContent = notice.text;
  el.appendChild(text);
  el.classList.toggle('failure', notice.failure);
  el.classList.toggle('dismissable', notice.untilDismissed);
  el.setAttribute('role', notice.failure ? 'alert' : 'status');
  if (notice.untilDismissed) {
    const close = document.createElement('button');
    close.type = 'button';
    close.className = 'toast-close';
    close.setAttribute('aria-label', 'Dismiss');
    close.textContent = '×';
    close.addEventListener('click', () => {
      if (queue.current === notice) endCurrent();
    });
    el.appendChild(close);
  }
  el.classList.add('show');
  const ms = noticeDuration(notice);
  if (ms == null) return;
  if (notice.failure) {
    failureTimer = setTimeout(() => {
      if (queue.current === notice) endCurrent();
    }, ms);
    return;
  }
  // Each routine notice schedules its own hiding, which takes down whatever
  // routine notice is up then: a burst of them is gone 2.5 s after the first.
  // It never takes down a failure.
  setTimeout(() => {
    if (queue.current && !queue.current.failure) endCurrent();
  }, ms);
}

/** Shows a notice: a routine one for 2.5 s, a failure for as long as it takes to read or until dismissed. */
export function showToast(msg: string, options: NoticeOptions = {}): void {
  const shown = queue.current;
  queue = noticeArrived(queue, {
    text: String(msg),
    failure: !!options.failure || !!options.untilDismissed,
    untilDismissed: !!options.untilDismissed,
  });
  // A notice that only joined the queue leaves the one on screen, and its time, alone.
  if (queue.current !== shown) render();
}
