import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { nativeSavedImage } from '../terminal/transport';
import { atPath, cleanLog, droppedKind, formatElapsed, imageRequestId, logHeader, shellQuotePath } from './formats';

describe('session log', () => {
  it('has the four header lines and an empty line', () => {
    const started = Date.UTC(2026, 3, 21, 16, 53, 20, 123);
    expect(logHeader(started, started + 61_005, '1b4e28ba-2fa1-41d2-883f-0016d3cca427')).toBe(
      '# OrvexLine session log\n' +
        '# started: 2026-04-21T16:53:20.123Z\n' +
        '# ended:   2026-04-21T16:54:21.128Z\n' +
        '# tab:     1b4e28ba-2fa1-41d2-883f-0016d3cca427\n' +
        '\n',
    );
    expect(logHeader(0, 0, null).split('\n')[3]).toBe('# tab:     ?');
  });

  it.each([
    ['colours and cursor moves', '\x1b[1;32mok\x1b[0m \x1b[2K\x1b[?25lnext\x1b[?25h', 'ok next'],
    ['a window title', '\x1b]0;user@host: ~\x07$ ls', '$ ls'],
    ['character-set selections', '\x1b(Bplain\x1b)0', 'plain'],
    ['a progress line redrawn with lone carriage returns', '10%\r50%\r100%\r\ndone\r\n', '10%50%100%\r\ndone\r\n'],
    ['other escape sequences stay', '\x1b]8;;http://x\x07link\x1bM', '\x1b]8;;http://x\x07link\x1bM'],
    ['an empty recording', '', ''],
  ])('cleaning removes %s', (_, raw, cleaned) => {
    expect(cleanLog(raw)).toBe(cleaned);
  });
});

describe('dropped paths typed into a shell', () => {
  it.each([
    ['a plain path', '/home/u/shot.png', '/home/u/shot.png'],
    ['a blank', '/home/u/shot one.png', "'/home/u/shot one.png'"],
    ['a single quote', "/tmp/it's.txt", `'/tmp/it'\\''s.txt'`],
    ['a dollar sign', '/tmp/$HOME.txt', "'/tmp/$HOME.txt'"],
    ['a backtick', '/tmp/`id`.txt', "'/tmp/`id`.txt'"],
    ['a semicolon and an ampersand', '/tmp/a;b&c', "'/tmp/a;b&c'"],
    ['a leading tilde', '~/notes.txt', "'~/notes.txt'"],
    ['a glob', '/tmp/*.png', "'/tmp/*.png'"],
    ['non-ASCII letters', '/tmp/café ünï.png', "'/tmp/café ünï.png'"],
    ['a line feed', "/tmp/a\nb's", "$'/tmp/a\\nb\\'s'"],
  ])('%s', (_, path, typed) => {
    expect(shellQuotePath(path)).toBe(typed);
  });

  // The real shell reads every quoted form back as the one path.
  it('reads back as the same word in a real shell', () => {
    for (const path of ['/a b', "/it's", '/$x`y`', '/tmp/café', "/a\nb'c\\d\te"]) {
      const echoed = execFileSync('/bin/bash', ['-c', `printf %s ${shellQuotePath(path)}`], { encoding: 'utf8' });
      expect(echoed).toBe(path);
    }
  });

  it('inserts a log path after "@", in double quotes only with white space', () => {
    expect(atPath('/home/u/.orvexline/sessions/session-1.log')).toBe('@/home/u/.orvexline/sessions/session-1.log ');
    expect(atPath('/home/my user/session-1.log')).toBe('@"/home/my user/session-1.log" ');
  });

  it.each([
    ['/x/Clip.MP4', undefined, 'video'],
    ['/x/a.b/noext', undefined, null],
    ['C:fake', 'photo.JPEG', 'image'],
    ['/x/song.m4a', 'song.m4a', 'audio'],
    ['/x/doc.pdf', undefined, 'pdf'],
    ['/x/notes.txt', undefined, null],
  ])('%s (%s) is dropped as %s', (path, name, kind) => {
    expect(droppedKind(path, name)).toBe(kind);
  });
});

describe('request ids, sizes and the voice timer', () => {
  it('makes "img-" ids from the time and the count', () => {
    expect(imageRequestId(1776790400123, 1)).toBe('img-1776790400123-1');
    expect(imageRequestId(1776790400123, 12)).toBe('img-1776790400123-12');
  });

  it.each([
    ['', 'image/png', 0, 'paste-7.png'],
    ['AAAA', 'image/png', 3, 'paste-7.png'],
    ['AAAAA', 'image/jpeg', 4, 'paste-7.jpeg'],
    ['iVBORw0KGgo=', '', 9, 'paste-7.png'],
  ])('a native save of Base64 %j (%s) reports %i bytes as %s', (data, mimeType, size, filename) => {
    const saved = nativeSavedImage({ type: 'save-image', requestId: 'img-7-1', data, mimeType }, 7);
    expect(saved).toMatchObject({ type: 'image-saved', requestId: 'img-7-1', size, filename, filepath: filename });
    expect(saved.url).toBe(`data:${mimeType || 'image/png'};base64,${data}`);
  });

  it.each([
    [0, '0:00'],
    [9_999, '0:09'],
    [65_000, '1:05'],
    [600_000, '10:00'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});
