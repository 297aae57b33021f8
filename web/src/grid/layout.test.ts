import { describe, expect, it } from 'vitest';
import { gridShape, layoutCapacity, placeholderCount } from './layout';
import { statusOf } from './status';

describe('grid layout', () => {
  it.each([
    ['auto', 0, 1, 1, 1],
    ['auto', 1, 1, 1, 0],
    ['auto', 2, 2, 1, 0],
    ['auto', 4, 2, 2, 0],
    ['auto', 5, 3, 2, 1],
    ['auto', 9, 3, 3, 0],
    ['auto', 10, 4, 3, 2],
    ['3', 2, 3, 3, 7],
    ['9', 3, 9, 9, 78],
    ['x', 1, 2, 2, 3],
  ])('layout %s with %i tabs is %i × %i with %i placeholders', (layout, n, cols, rows, empty) => {
    expect(gridShape(layout, n)).toEqual({ cols, rows });
    expect(placeholderCount(layout, n)).toBe(empty);
  });

  it.each([
    ['auto', null],
    ['2', 4],
    ['3', 9],
    ['5', 25],
    ['bad', 4],
  ])('layout %s holds %s tabs', (layout, capacity) => {
    expect(layoutCapacity(layout)).toBe(capacity);
  });
});

describe('tile status', () => {
  it.each([
    [0, undefined, 'done'],
    [130, Date.now(), 'err'],
    [undefined, 1000 - 1999, 'running'],
    [undefined, 1000 - 2000, 'idle'],
    [undefined, undefined, 'idle'],
  ] as const)('exit %s, last output at %s → %s', (code, last, expected) => {
    expect(statusOf(code, last, 1000)).toBe(expected);
  });
});
