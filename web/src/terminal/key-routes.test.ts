import { describe, expect, it } from 'vitest';
import { routeKey } from './key-routes';

type Keys = { key: string; code?: string; ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean };
const ev = (k: Keys) =>
  ({ key: k.key, code: k.code, ctrlKey: !!k.ctrl, metaKey: !!k.meta, shiftKey: !!k.shift, altKey: !!k.alt }) as KeyboardEvent;

describe('shortcut routing', () => {
  it.each([
    [{ key: 'c', ctrl: true }, false, false, 'terminal'],
    [{ key: 'c', ctrl: true }, true, false, 'browser'],
    [{ key: 'v', ctrl: true }, false, false, 'browser'],
    [{ key: 'v', meta: true }, false, false, 'terminal'],
    [{ key: 'v', meta: true }, false, true, 'browser'],
    [{ key: 'v', ctrl: true }, false, true, 'terminal'],
    [{ key: 'V', ctrl: true, shift: true }, false, false, 'terminal'],
    [{ key: 't', ctrl: true }, false, false, 'handled'],
    [{ key: 'T', meta: true }, false, false, 'handled'],
    [{ key: 't', ctrl: true, alt: true }, false, false, 'terminal'],
    [{ key: 'w', ctrl: true }, false, false, 'handled'],
    [{ key: 'k', meta: true }, false, false, 'handled'],
    [{ key: '{', ctrl: true, shift: true }, false, false, 'handled'],
    [{ key: ']', meta: true, shift: true }, false, false, 'handled'],
    [{ key: ']', ctrl: true }, false, false, 'terminal'],
    [{ key: '5', ctrl: true }, false, false, 'handled'],
    [{ key: '0', ctrl: true }, false, false, 'terminal'],
    [{ key: '5', ctrl: true, shift: true }, false, false, 'terminal'],
    [{ key: 't' }, false, false, 'terminal'],
    [{ key: 'a', ctrl: true }, false, false, 'terminal'],
    // A Cyrillic layout types other letters on the same keys.
    [{ key: 'с', code: 'KeyC', ctrl: true }, true, false, 'browser'],
    [{ key: 'с', code: 'KeyC', ctrl: true }, false, false, 'terminal'],
    [{ key: 'м', code: 'KeyV', ctrl: true }, false, false, 'browser'],
    [{ key: 'Е', code: 'KeyT', ctrl: true }, false, false, 'handled'],
    [{ key: 'л', code: 'KeyK', meta: true }, false, false, 'handled'],
    [{ key: 'ф', code: 'KeyA', ctrl: true }, false, false, 'terminal'],
    [{ key: 'ě', code: 'Digit2', ctrl: true }, false, false, 'terminal'],
    [{ key: 'ć', code: 'KeyC', ctrl: true, alt: true }, true, false, 'terminal'],
    // A Latin layout keeps the typed letter wherever the key sits.
    [{ key: 'c', code: 'KeyI', ctrl: true }, true, false, 'browser'],
    [{ key: 'z', code: 'KeyT', ctrl: true }, false, false, 'terminal'],
  ])('%j (selection %s, mac %s) goes to the %s', (keys, selection, mac, outcome) => {
    expect(routeKey(ev(keys), selection, mac)).toBe(outcome);
  });
});
