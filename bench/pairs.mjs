// What every benchmark here reports: runs of the measured side and its
// reference taken in pairs, in alternating order, so both meet the same moments
// of machine load; the figure is the median of the per-pair ratios, with their
// spread (the middle half, and the whole range).

export const median = (xs) => percentile(xs, 50);

export function percentile(xs, p) {
  const sorted = [...xs].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// Pairs whose either side failed (a negative or missing figure) are left out.
export function pairRatios(measured, reference) {
  const ratios = [];
  for (let i = 0; i < Math.min(measured.length, reference.length); i += 1) {
    if (measured[i] > 0 && reference[i] > 0) ratios.push(measured[i] / reference[i]);
  }
  return {
    median: median(ratios),
    q1: percentile(ratios, 25),
    q3: percentile(ratios, 75),
    min: Math.min(...ratios),
    max: Math.max(...ratios),
    n: ratios.length,
  };
}

// Runs `measure` and `reference` (async, each giving one figure) `pairs` times
// in alternating order after one warm-up of each.
export async function interleave(pairs, measure, reference, { warmup = true } = {}) {
  const measured = [];
  const referenced = [];
  if (warmup) {
    await reference();
    await measure();
  }
  for (let i = 0; i < pairs; i += 1) {
    if (i % 2 === 0) {
      referenced.push(await reference());
      measured.push(await measure());
    } else {
      measured.push(await measure());
      referenced.push(await reference());
    }
  }
  return { measured, referenced };
}

export const spread = (r) =>
  r.n > 1 ? `${r.q1.toFixed(2)}-${r.q3.toFixed(2)} (${r.min.toFixed(2)}-${r.max.toFixed(2)})` : '';

// rows: [name, reference figure, measured figure, ratio record, target text]
export function table(title, [refName, measuredName], rows) {
  const width = Math.max(title.length, ...rows.map((r) => r[0].length)) + 2;
  console.log(
    `${title.padEnd(width)}${refName.padStart(12)}${measuredName.padStart(12)}${'ratio'.padStart(8)}  ${'spread: mid half (all)'.padEnd(24)}  target`,
  );
  for (const [name, reference, measured, ratio, target] of rows) {
    console.log(
      `${name.padEnd(width)}${String(reference).padStart(12)}${String(measured).padStart(12)}${ratio.median
        .toFixed(2)
        .padStart(8)}  ${spread(ratio).padEnd(24)}  ${target}`,
    );
  }
}
