// The line diff of two deliveries: a longest-common-subsequence table walked
// back from the end. Capped so the table stays under about 641,601 cells.

export const DIFF_MAX_LINES = 800;

export type DiffLine = { kind: 'same' | 'del' | 'add'; text: string };

export type DiffResult = { skipped: string } | { lines: DiffLine[] };

export function lineDiff(own: string, other: string): DiffResult {
  const a = String(own).split('\n');
  const b = String(other).split('\n');
  if (a.length > DIFF_MAX_LINES || b.length > DIFF_MAX_LINES) {
    return { skipped: `diff skipped — file > ${DIFF_MAX_LINES} lines (${a.length} vs ${b.length})` };
  }
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  // table[i][j]: the common subsequence length of the first i and first j lines.
  const table = new Int32Array((n + 1) * width);
  for (let i = 1; i <= n; i += 1) {
    for (let j = 1; j <= m; j += 1) {
      table[i * width + j] = a[i - 1] === b[j - 1] ? table[(i - 1) * width + j - 1] + 1 : Math.max(table[(i - 1) * width + j], table[i * width + j - 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = n;
  let j = m;
  while (i > 0 && j > 0) {
    if (a[i - 1] === b[j - 1]) {
      out.push({ kind: 'same', text: a[i - 1] });
      i -= 1;
      j -= 1;
    } else if (table[(i - 1) * width + j] >= table[i * width + j - 1]) {
      out.push({ kind: 'del', text: a[i - 1] });
      i -= 1;
    } else {
      out.push({ kind: 'add', text: b[j - 1] });
      j -= 1;
    }
  }
  while (i > 0) out.push({ kind: 'del', text: a[--i] });
  while (j > 0) out.push({ kind: 'add', text: b[--j] });
  return { lines: out.reverse() };
}

export function diffLineText(line: DiffLine): string {
  return `${line.kind === 'same' ? '  ' : line.kind === 'del' ? '- ' : '+ '}${line.text}`;
}
