import { describe, expect, it } from 'vitest';
import { isTerminalReply } from './input-filter';

describe('typed data filter', () => {
  it.each([
    ['\x1b]11;rgb:0a0a/0a0a/0f0f\x07', true],
    ['\x1b]10;RGB:E8E8/E8E8/F0F0\x1b\\', true],
    ['\x1b]11;rgb:0a0a/0a0a/0f0f', false],
    ['\x1b[?1;2c', true],
    ['\x1b[?62;4;22c', true],
    ['\x1b[12;40R', true],
    ['\x1b[12;40Rx', false],
    ['x\x1b[12;40R', false],
    ['\x1b[12R', false],
    ['11;rgb:0a0a/0a0a/0f0f', true],
    ['11;rgb:0a0a/0a0a/0f0f\x07', true],
    ['ls -la\r', false],
    ['\x03', false],
    ['\x1b[A', false],
    ['echo 11;rgb:00', false],
  ])('%j is a terminal reply: %s', (data, dropped) => {
    expect(isTerminalReply(data)).toBe(dropped);
  });
});
