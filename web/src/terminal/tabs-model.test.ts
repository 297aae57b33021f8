import { describe, expect, it } from 'vitest';
import { firstUserTab, mergeTabList, neighbourAfterClose, parseStoredTabs, reconnectDelay, takesAttachedAnswer } from './tabs-model';

const t = (id: string, alive = true, title = id.toUpperCase()) => ({ id, title, alive });

describe('tab-list merge', () => {
  it.each([
    ['takes over alive and keeps the page order', [t('a'), t('b')], [t('b', false), t('a')], [t('a'), t('b', false)]],
    ['drops known tabs the list lacks', [t('a'), t('b'), t('c')], [t('c')], [t('c')]],
    ['appends unknown tabs with id, title and alive only', [t('a')], [{ ...t('a'), cols: 80, rows: 24 }, { ...t('n'), cols: 80, rows: 24 }], [t('a'), t('n')]],
    ['empties on an empty list', [t('a')], [], []],
  ])('%s', (_name, tabs, listed, expected) => {
    expect(mergeTabList(tabs, listed)).toEqual(expected);
  });
});

describe('probe tabs', () => {
  const probe = t('p', true, '__orvex_probe__claude-k3x');
  it('never become the first tab or the neighbour after a close', () => {
    expect(firstUserTab([probe, t('a')])).toEqual(t('a'));
    // Only a title that starts with the marker hides a tab.
    const named = t('n', true, 'notes __orvex_probe__');
    expect(firstUserTab([probe, named])).toEqual(named);
    expect(firstUserTab([probe])).toBeNull();
    expect(neighbourAfterClose([t('a'), probe, t('b')], 'a')).toBe('b');
    expect(neighbourAfterClose([t('a'), t('b'), probe], 'b')).toBe('a');
    expect(neighbourAfterClose([t('a'), probe], 'a')).toBeNull();
  });
});

describe('stored tabs', () => {
  it.each([
    [null, []],
    ['not json', []],
    ['{"id":"a"}', []],
    ['[{"id":"a","title":"A","alive":false},{"title":"no id"}]', [t('a', false)]],
  ])('%j reads as %j', (text, expected) => {
    expect(parseStoredTabs(text)).toEqual(expected);
  });
});

describe('reconnect delay', () => {
  it.each([
    [1, true, 800],
    [2, true, 1100],
    [4, true, 1700],
    [5, true, 2000],
    [40, true, 2000],
    [1, false, 3000],
    [7, false, 3000],
  ])('close %i with bridge %s waits %i ms', (count, native, ms) => {
    expect(reconnectDelay(count, native)).toBe(ms);
  });
});

describe('"attached" answers', () => {
  it.each([
    ['the answer for the tab the page last asked for', 'b', 'a', 'b', true],
    ['an answer for the tab already active', 'a', 'a', 'b', true],
    ['an answer nobody asked for', 'c', 'a', null, true],
    ['an answer overtaken by a later switch', 'a', 'b', 'b', false],
    ['an answer for a tab left before its reply came', 'a', 'c', 'b', false],
  ])('%s', (_name, id, active, asked, takes) => {
    expect(takesAttachedAnswer(id, active, asked)).toBe(takes);
  });
});
