import { describe, expect, it } from 'vitest';
import { barsFromSamples, fallbackBars, formatTime } from './waveform';

describe('waveform bars', () => {
  it('takes the mean absolute sample of 60 equal steps, ignoring the remainder, scaled to the largest', () => {
    const samples = new Float32Array(60 * 4 + 3);
    for (let b = 0; b < 60; b += 1) for (let i = 0; i < 4; i += 1) samples[b * 4 + i] = (i % 2 ? -1 : 1) * (b + 1) / 120;
    samples.fill(1, 240);
    const bars = barsFromSamples(samples);
    expect(bars).toHaveLength(60);
    expect(bars[59]).toBeCloseTo(1);
    expect(bars[0]).toBeCloseTo(1 / 60);
  });

  it('keeps silence flat instead of dividing by zero', () => {
    expect(barsFromSamples(new Float32Array(600))).toEqual(new Array(60).fill(0));
    expect(barsFromSamples(new Float32Array(10))).toEqual(new Array(60).fill(0));
  });

  it('draws fallback bars between 0.2 and 1', () => {
    const bars = fallbackBars();
    expect(bars).toHaveLength(60);
    expect(bars.every((v) => v >= 0.2 && v <= 1)).toBe(true);
  });

  it.each([
    [0, '0:00'],
    [9.9, '0:09'],
    [61, '1:01'],
    [600, '10:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('shows %s s as %s', (s, text) => {
    expect(formatTime(s)).toBe(text);
  });
});
