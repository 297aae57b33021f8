import { describe, expect, it } from 'vitest';
import { artifactKind, isPreviewable, youtubeId } from './artifacts';
import { avatarKeyForVendor } from './avatars';

describe('artifact kinds', () => {
  it.each([
    ['page.HTML', '', 'html', true],
    ['x', 'text/html; charset=utf-8', 'html', true],
    ['report.MD', '', 'md', true],
    ['notes', 'text/markdown', 'md', true],
    ['shot.webp', '', 'image', true],
    ['x', 'image/png', 'image', true],
    ['clip.mov', '', 'video', false],
    ['data.json', '', 'json', true],
    ['x', 'application/ld+json', 'json', true],
    ['build.log', '', 'text', true],
    ['x', 'text/plain', 'text', true],
    ['x', 'text/csv', 'file', false],
    ['archive.zip', 'application/zip', 'file', false],
  ])('%s (%s) is %s, previewable: %s', (name, mime, kind, previewable) => {
    const k = artifactKind(name, mime);
    expect([k, isPreviewable(k)]).toEqual([kind, previewable]);
  });
});

describe('video ids and avatar keys', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1', 'dQw4w9WgXcQ'],
    ['https://youtu.be/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/embed/dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['https://www.youtube.com/watch?v=short', null],
    ['https://www.youtube.com/channel/abc', null],
  ])('%s has the id %s', (url, id) => {
    expect(youtubeId(url)).toBe(id);
  });

  it.each([
    ['', 'shell'],
    [null, 'shell'],
    ['Claude', 'claude'],
    ['claude-code reviewer', 'claude'],
    ['GitHub Copilot', 'copilot'],
    ['You', 'shell'],
  ])('%s gets the avatar %s', (label, key) => {
    expect(avatarKeyForVendor(label)).toBe(key);
  });
});
