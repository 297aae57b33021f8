import { describe, expect, it } from 'vitest';
import { outdatedKey, retryMethods, shouldNotify, updateOutput, updatesNotice, outdatedEntries, type VersionMap } from './updates-text';

const claudeOld: VersionMap = {
  claude: { available: true, installed: '1.0.0', latest: '1.2.0', outdated: true },
  codex: { available: true, installed: '0.5.0', latest: '0.5.0', outdated: false },
  gemini: { available: true, installed: '2.0.0', latest: '2.1.0', outdated: true },
};

describe('outdated key and notification', () => {
  it('is sorted and ignores tools that are current', () => {
    expect(outdatedKey(claudeOld)).toBe('claude@1.0.0→1.2.0,gemini@2.0.0→2.1.0');
    expect(outdatedKey({ gemini: claudeOld.gemini, claude: claudeOld.claude })).toBe(outdatedKey(claudeOld));
  });

  it.each([
    ['first set', null, 'a@1→2', true, true],
    ['same set again', 'a@1→2', 'a@1→2', true, false],
    ['a newer latest', 'a@1→2', 'a@1→3', true, true],
    ['nothing outdated', null, '', true, false],
    ['notify off', null, 'a@1→2', false, false],
  ])('%s', (_name, previous, key, notify, expected) => {
    expect(shouldNotify(previous, key, notify)).toBe(expected);
  });

  it('titles one and several updates', () => {
    expect(updatesNotice(outdatedEntries({ claude: claudeOld.claude }))).toEqual({
      title: '1 CLI update available',
      body: 'claude: 1.0.0 → 1.2.0',
    });
    expect(updatesNotice(outdatedEntries(claudeOld))).toEqual({
      title: '2 CLI updates available',
      body: 'claude: 1.0.0 → 1.2.0\ngemini: 2.0.0 → 2.1.0',
    });
  });
});

describe('update result blocks', () => {
  it.each([
    ['changed', { key: 'claude', ok: true, changed: true, before: '1.0.0', after: '1.2.0', method: 'npm' }, '── claude ── ✓ 1.0.0 → 1.2.0  [via npm]'],
    ['changed from unknown', { key: 'claude', ok: true, changed: true, after: '1.2.0' }, '── claude ── ✓ ? → 1.2.0  [via auto]'],
    ['already latest', { key: 'codex', ok: true, sameAsLatest: true, after: '0.5.0', method: 'npm' }, '── codex ── ✓ already latest (0.5.0)  [via npm]'],
    ['unchanged', { key: 'gemini', ok: true, before: '2.0.0', after: '2.0.0', method: 'npm' }, '── gemini ── ⚠ no version change  [via npm]'],
  ])('%s', (_name, result, head) => {
    expect(updateOutput({ results: [result] }).split('\n')[0]).toBe(head);
  });

  it('a failed result with a ten-line stderr shows its command, warning and last three lines', () => {
    const stderr = Array.from({ length: 10 }, (_, i) => `line ${i + 1}`).join('\n') + '\n';
    const text = updateOutput({
      results: [{ key: 'claude', ok: false, before: '1.0.0', after: '1.0.0', method: 'npm', cmd: 'npm install -g pkg@latest', warning: 'npm exited with 1', stderr }],
      note: 'one tool failed',
    });
    expect(text).toBe(
      [
        '── claude ── ⚠ no version change  [via npm]',
        '   $ npm install -g pkg@latest',
        '   ⚠ npm exited with 1',
        '   line 8',
        '   line 9',
        '   line 10',
        'one tool failed',
      ].join('\n'),
    );
  });

  it('a successful result keeps its stderr to itself', () => {
    expect(updateOutput({ results: [{ key: 'a', ok: true, changed: true, before: '1', after: '2', stderr: 'noise' }] })).not.toContain('noise');
  });
});

describe('retry methods', () => {
  const tool = { updaters: { npm: {}, brew: {} } };
  it('offers only brew after npm warned', () => {
    expect(retryMethods({ key: 'claude', method: 'npm', warning: 'no change' }, tool)).toEqual(['brew']);
  });
  it('offers nothing without a warning or without other methods', () => {
    expect(retryMethods({ key: 'claude', method: 'npm' }, tool)).toEqual([]);
    expect(retryMethods({ key: 'claude', method: 'npm', warning: 'x' }, { updaters: { npm: {} } })).toEqual([]);
    expect(retryMethods({ key: 'claude', method: 'npm', warning: 'x' }, undefined)).toEqual([]);
  });
});
