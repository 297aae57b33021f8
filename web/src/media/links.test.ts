import { describe, expect, it } from 'vitest';
import {
  classifyAddress,
  classifyPath,
  fileNameOf,
  findAll,
  findMedia,
  findWebLinks,
  IMAGE_REF_RE,
  localFileUrl,
  youtubeId,
} from './links';

describe('classification of addresses and paths', () => {
  it.each([
    ['https://x.test/a.png', 'image'],
    ['https://x.test/a.JPG', 'image'],
    ['https://x.test/a.svg?w=2', 'image'],
    ['https://x.test/doc.pdf', 'pdf'],
    ['https://x.test/doc.PDF?page=2', 'pdf'],
    ['https://x.test/song.mp3', 'audio'],
    ['https://x.test/song.M4A', 'audio'],
    ['https://x.test/clip.mp4', 'video'],
    ['https://x.test/clip.MoV', 'video'],
    ['https://x.test/clip.mp4?t=10', null],
    ['https://x.test/song.ogg?x=1', null],
    ['https://x.test/a.pdf.png', 'image'],
    ['https://x.test/page.html', null],
  ])('address %s is %s', (text, kind) => {
    expect(classifyAddress(text)).toBe(kind);
  });

  it.each([
    ['/tmp/report.pdf', 'pdf'],
    ['/tmp/report.pdf.png', 'pdf'],
    ['~/music/a.FLAC', 'audio'],
    ['./out/b.webm', 'video'],
    ['/tmp/shot.PNG', 'image'],
    ['/tmp/photo.heic', null],
    ['/tmp/photo.HEIF', null],
    ['/tmp/photo.avif', null],
  ])('path %s is %s', (text, kind) => {
    expect(classifyPath(text)).toBe(kind);
  });

  it.each([
    ['https://x.test/a/b/clip.mp4?t=1', 'clip.mp4'],
    ['/home/u/report.pdf', 'report.pdf'],
    ['https://x.test/', 'https://x.test/'],
  ])('file name of %s is %s', (text, name) => {
    expect(fileNameOf(text)).toBe(name);
  });

  it('encodes a local path for the companion server', () => {
    expect(localFileUrl('/tmp/a b&c#d.pdf')).toBe('/api/localfile?path=%2Ftmp%2Fa%20b%26c%23d.pdf');
  });
});

describe('media found in a line', () => {
  const kinds = (line: string) => findMedia(line).map((m) => [m.kind, m.text, m.local]);

  it.each([
    ['see https://cdn.test/v/clip.mp4 now', [['video', 'https://cdn.test/v/clip.mp4', false]]],
    ['http://cdn.test/pic.png', [['image', 'http://cdn.test/pic.png', false]]],
    ['saved /tmp/out/report.pdf.', [['pdf', '/tmp/out/report.pdf', true]]],
    ['play ~/a.mp3 and ./b.wav', [['audio', '~/a.mp3', true], ['audio', './b.wav', true]]],
    ['https://cdn.test/clip.mp4?t=3', []],
    ['https://cdn.test/pic.webp?size=2', [['image', 'https://cdn.test/pic.webp?size=2', false]]],
    ['/tmp/photo.heic /tmp/p.avif /tmp/q.HEIF', []],
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ.mp4', []],
    ['file /tmp/readme.md', []],
    ['open ../up.pdf or dir/b.png', []],
    ['"./q.mp3" (~/r.wav)', [['audio', './q.mp3', true], ['audio', '~/r.wav', true]]],
  ])('%s', (line, expected) => {
    expect(kinds(line)).toEqual(expected);
  });

  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', 'dQw4w9WgXcQ'],
    ['youtube.com/watch?list=x&v=dQw4w9WgXcQ&t=3', 'dQw4w9WgXcQ'],
    ['https://youtu.be/abcdefghijk', 'abcdefghijk'],
    ['www.youtube.com/shorts/A_b-C_d-E_f', 'A_b-C_d-E_f'],
    ['https://youtube.com/embed/01234567890?x', '01234567890'],
    ['https://youtube.com/watch?v=short', null],
  ])('video-service id of %s is %s', (text, id) => {
    expect(youtubeId(text)).toBe(id);
  });

  it.each([
    ['go to https://example.test/docs.', ['https://example.test/docs']],
    ['(https://example.test/a?b=1)', ['https://example.test/a?b=1']],
    ['"https://example.test/q" and https://two.test/x:', ['https://example.test/q', 'https://two.test/x']],
    ['https://cdn.test/pic.png and https://youtu.be/abcdefghijk', []],
    ['https://cdn.test/clip.mp4?t=3', []],
    ['ftp://old.test/file', []],
  ])('web addresses of %s', (line, expected) => {
    expect(findWebLinks(line).map((m) => m.text)).toEqual(expected);
  });

  it.each([
    ['[Image #3]', ['3']],
    ['[Image 12] and [Image#2] and [Image  #7]', ['12', '2', '7']],
    ['[image #3] [Image #]', []],
  ])('pasted-image references in %s', (line, numbers) => {
    expect(findAll(IMAGE_REF_RE, line).map((m) => /\d+/.exec(m.text)![0])).toEqual(numbers);
  });
});
