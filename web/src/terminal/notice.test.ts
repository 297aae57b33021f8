import { describe, expect, it } from 'vitest';
import { noticeArrived, noticeDuration, noticeEnded, type Notice, type NoticeQueue } from './notice';

const routine = (text: string): Notice => ({ text, failure: false, untilDismissed: false });
const failure = (text: string): Notice => ({ text, failure: true, untilDismissed: false });
const sticky = (text: string): Notice => ({ text, failure: true, untilDismissed: true });
const empty: NoticeQueue = { current: null, waiting: [] };

const run = (...notices: Notice[]) => notices.reduce(noticeArrived, empty);
const texts = (q: NoticeQueue) => [q.current?.text ?? null, ...q.waiting.map((n) => n.text)];

describe('the notice queue', () => {
  it.each([
    ['a routine notice replaces a routine one', [routine('a'), routine('b')], ['b']],
    ['a routine notice waits behind a failure', [failure('failed'), routine('New tab: A')], ['failed', 'New tab: A']],
    ['only the newest routine notice waits', [failure('failed'), routine('one'), routine('two')], ['failed', 'two']],
    ['a newer failure replaces an older one', [failure('first'), failure('second')], ['second']],
    ['a second notice to dismiss waits for the first', [sticky('first'), sticky('second')], ['first', 'second']],
    ['a failure after a routine notice shows at once', [routine('a'), failure('failed')], ['failed']],
    ['a notice to dismiss after a routine one shows at once', [routine('New tab: Shell'), sticky('prep failed'), routine('New tab: A')], ['prep failed', 'New tab: A']],
    ['a notice to dismiss replaces a failure', [failure('failed'), sticky('prep failed')], ['prep failed']],
    ['a notice to dismiss holds the screen', [sticky('prep failed'), routine('New tab: Arena · A'), failure('x')], ['prep failed', 'New tab: Arena · A', 'x']],
  ])('%s', (_name, notices, expected) => {
    expect(texts(run(...notices))).toEqual(expected);
  });

  it('shows what waited once the notice on screen ends, in the order it came', () => {
    let q = run(sticky('prep failed'), failure('second'), routine('New tab'));
    expect(texts(q)).toEqual(['prep failed', 'second', 'New tab']);
    q = noticeEnded(q);
    expect(texts(q)).toEqual(['second', 'New tab']);
    q = noticeEnded(noticeEnded(q));
    expect(texts(q)).toEqual([null]);
  });

  it('keeps a failure up long enough to read it, and a notice to dismiss until it is dismissed', () => {
    expect(noticeDuration(routine('Copied!'))).toBe(2500);
    expect(noticeDuration(failure('Error'))).toBe(6000);
    expect(noticeDuration(failure('x'.repeat(150)))).toBe(10000);
    expect(noticeDuration(sticky('Workspace prep failed'))).toBeNull();
  });
});
